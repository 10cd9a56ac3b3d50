#pragma once

#include "../auth_ui/screen_fixture.h"
#include "core/services/file_logger.h"
#include "core/state/async_value.h"
#include "core/state/provider_reload.h"
#include "core/storage/settings_store.h"
#include "core/utils/log.h"
#include "features/settings/audio_devices.h"
#include "features/settings/state/section_anchors.h"
#include "shared/theme/theme_qml.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace marlune::testing {

// No beta nominations for the views over the fake sign-in state.
inline const state::Provider<state::AsyncNotifier<QVariant>> noNominationsProvider =
    state::futureProvider<QVariant>(
        QStringLiteral("nominationStatus"),
        [](state::Ref&) -> QCoro::Task<QVariant> { co_return QVariant::fromValue(nullptr); });

// The settings views over the fake sign-in state and the real preference
// notifiers, on a settings file emptied for each test.
class SettingsViewTest : public ScreenTest {
 protected:
  void SetUp() override {
    QFile::remove(SettingsStore().filePath());
    ScreenTest::SetUp();
    state::exposeToQml(sectionAnchorsProvider);
    state::exposeToQml(noNominationsProvider);
    state::exposeToQml(audioDevicesProvider);
    exposeReload(audioDevicesProvider);
    auth().set(QStringLiteral("user"), QVariantMap{{"id", "u1"},
                                                   {"username", "ada"},
                                                   {"email", "ada@example.com"},
                                                   {"discriminator", "0042"}});
  }

  // What the settings file holds now, read afresh from disk.
  static QVariant stored(const QString& key) {
    QSettings file(SettingsStore().filePath(), QSettings::IniFormat);
    return file.value(key);
  }

  void key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           QEvent::Type type = QEvent::KeyPress, bool autoRepeat = false) {
    QKeyEvent event(type, code, modifiers, QString(), autoRepeat);
    QGuiApplication::sendEvent(window, &event);
    spin();
  }
  void press(int code) {
    key(code);
    key(code, Qt::NoModifier, QEvent::KeyRelease);
  }

  bool checked(const char* toggleRow) const {
    const QByteArray name = QByteArray(toggleRow) + "Switch";
    QQuickItem* toggle = item(name.constData());
    return toggle != nullptr && toggle->property("checked").toBool();
  }
  bool enabledItem(const char* name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isEnabled();
  }
  // A real click at a point of the window.
  void tapAt(QPointF at) {
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    spin();
  }
  // Taps a toggle row (anywhere on it) through its own handler.
  void toggle(const char* row) {
    QObject* found = item(row);
    ASSERT_NE(found, nullptr) << row;
    QMetaObject::invokeMethod(found, "clicked");
    spin();
  }
};

// The log file of this process, opened once; a capture reads what was added after it.
class LogCapture {
 public:
  LogCapture() {
    static QTemporaryDir* dir = [] {
      auto* d = new QTemporaryDir();
      FileLogger::initWithDir(d->path(), LogLevel::debug);
      return d;
    }();
    (void)dir;
    start_ = readAll().size();
  }
  QString text() const { return readAll().mid(start_); }

 private:
  static QString readAll() {
    QFile file(FileLogger::instance()->logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  qsizetype start_ = 0;
};

}  // namespace marlune::testing
