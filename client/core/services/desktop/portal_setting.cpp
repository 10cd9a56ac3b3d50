/*
 * Follows one desktop setting over D-Bus. The constructor subscribes to changes and then sends an
 * asynchronous read; both paths pass through unwrap to onValue_. The flag changedBeforeRead_ links
 * them, so that a late read answer cannot overwrite a newer change.
 */
#include "core/services/desktop/portal_setting.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace marlune {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kSettingChanged = QStringLiteral("SettingChanged");

}  // namespace

PortalSetting::PortalSetting(QDBusConnection bus, QString group, QString key, OnValue onValue,
                             QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      group_(std::move(group)),
      key_(std::move(key)),
      onValue_(std::move(onValue)) {
  if (!bus_.isConnected()) {
    return;
  }
  // Subscribing before the read leaves no gap in which a change could be missed. The subscription
  // covers every setting of the portal, so onSettingChanged has to filter by group and key.
  subscribed_ = bus_.connect(kPortalService, kPortalPath, kSettingsInterface, kSettingChanged, this,
                             SLOT(onSettingChanged(QDBusMessage)));
  QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                     kSettingsInterface, QStringLiteral("Read"));
  read << group_ << key_;
  // The watcher is a child of this object, so destroying the object also drops a pending answer.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    if (changedBeforeRead_ || reply.type() != QDBusMessage::ReplyMessage ||
        reply.arguments().isEmpty()) {
      return;  // newer news, an error or an empty reply: nothing to deliver
    }
    onValue_(unwrap(reply.arguments().first()));
  });
}

PortalSetting::~PortalSetting() {
  if (subscribed_) {
    bus_.disconnect(kPortalService, kPortalPath, kSettingsInterface, kSettingChanged, this,
                    SLOT(onSettingChanged(QDBusMessage)));
  }
}

QVariant PortalSetting::unwrap(const QVariant& value) {
  QVariant v = value;
  // Takes off up to three wrappings: a QDBusVariant holding a QDBusVariant holding 1 needs two
  // turns and gives 1. A plain value passes through unchanged.
  for (int depth = 0; depth < 3 && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
    v = v.value<QDBusVariant>().variant();
  }
  if (v.userType() == qMetaTypeId<QDBusArgument>()) {  // a variant inside a variant
    QDBusVariant inner;
    v.value<QDBusArgument>() >> inner;
    v = inner.variant();
  }
  return v;
}

void PortalSetting::onSettingChanged(const QDBusMessage& message) {
  const QVariantList args = message.arguments();
  if (args.size() < 3 || args.at(0).toString() != group_ || args.at(1).toString() != key_) {
    return;
  }
  // Set only after the filter, since a change to another setting must not suppress this one's read
  // answer.
  changedBeforeRead_ = true;
  onValue_(unwrap(args.at(2)));
}

}  // namespace marlune
