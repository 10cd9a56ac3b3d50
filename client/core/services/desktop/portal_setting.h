#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace marlune {

// One value of the desktop's settings portal (org.freedesktop.portal.Settings):
// read once without waiting, then followed through its SettingChanged signal.
// `onValue` gets each value with its D-Bus variant wrappings taken off; a
// change announced before the first answer arrives wins over that answer.
// Without a session bus nothing is ever delivered.
class PortalSetting : public QObject {
  Q_OBJECT
 public:
  using OnValue = std::function<void(const QVariant& value)>;

  PortalSetting(QDBusConnection bus, QString group, QString key, OnValue onValue,
                QObject* parent = nullptr);
  ~PortalSetting() override;

  // A portal value (possibly a variant in a variant) as its plain value.
  static QVariant unwrap(const QVariant& value);

 private slots:
  void onSettingChanged(const QDBusMessage& message);

 private:
  QDBusConnection bus_;
  QString group_;
  QString key_;
  OnValue onValue_;
  bool subscribed_ = false;
  bool changedBeforeRead_ = false;
};

}  // namespace marlune
