#include "core/services/desktop/native_notification_service.h"

#include "core/utils/log.h"

#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace marlune {
namespace {

const QString kTag = QStringLiteral("NativeNotificationService");
constexpr int kCallTimeoutMs = 4000;

QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage message) {
  QDBusPendingCallWatcher watcher(bus.asyncCall(message, kCallTimeoutMs));
  if (!watcher.isFinished()) {
    auto finished = qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_await finished;
  }
  co_return watcher.reply();
}

}  // namespace

NativeNotificationService& NativeNotificationService::instance() {
  static auto* service = new NativeNotificationService(QDBusConnection::sessionBus());
  return *service;
}

NativeNotificationService::NativeNotificationService(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

QCoro::Task<> NativeNotificationService::init(TapHandler onTap) {
  if (started_) {
    co_return;
  }
  started_ = true;
  onTap_ = std::move(onTap);
  QString failure;
  if (!bus_.isConnected()) {
    failure = QStringLiteral("no session bus: ") + bus_.lastError().message();
  } else {
    const QDBusMessage request = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                                QStringLiteral("GetCapabilities"));
    auto pending = callAsync(bus_, request);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage) {
      failure = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    } else if (!bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                             SLOT(onActionInvoked(uint, QString))) ||
               !bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                             this, SLOT(onNotificationClosed(uint, uint)))) {
      failure = QStringLiteral("could not follow the notification signals: ") +
                bus_.lastError().message();
    }
  }
  if (!failure.isEmpty()) {
    log(QStringLiteral("Notification initialization failed: ") + failure, kTag,
        {.level = LogLevels::kError});
    co_return;
  }
  initialized_ = true;
  log(QStringLiteral("Notification service initialized"), kTag);
}

quint32 NativeNotificationService::notificationId(const QString& key) {
  // FNV-1a over the UTF-8 bytes, folded below 2^31.
  quint32 hash = 2166136261U;
  for (const char byte : key.toUtf8()) {
    hash ^= static_cast<quint8>(byte);
    hash *= 16777619U;
  }
  return hash & 0x7FFFFFFFU;
}

QCoro::Task<> NativeNotificationService::show(const QString& key, const QString& title,
                                              const QString& body, const QString& payload) {
  if (!initialized_) {
    co_return;
  }
  const quint32 id = notificationId(key);
  const auto previous = desktopIds_.find(id);
  const uint replaces = previous != desktopIds_.end() ? previous->second : 0;
  QDBusMessage request =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  request << QStringLiteral("Marlune") << replaces << QString() << title << body
          << QStringList{QStringLiteral("default"), kDefaultActionLabel} << QVariantMap()
          << qint32(-1);
  auto pending = callAsync(bus_, request);
  const QDBusMessage reply = co_await pending;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    co_return;  // swallowed
  }
  const uint desktopId = reply.arguments().first().toUInt();
  if (replaces != 0 && replaces != desktopId) {
    payloads_.erase(replaces);
  }
  desktopIds_[id] = desktopId;
  if (payload.isEmpty()) {
    payloads_.erase(desktopId);
  } else {
    payloads_[desktopId] = payload;
  }
}

void NativeNotificationService::onActionInvoked(uint desktopId, const QString& action) {
  if (action != QLatin1String("default")) {
    return;
  }
  const auto found = payloads_.find(desktopId);
  if (found != payloads_.end()) {
    handleNotificationResponse(found->second);
  }
}

void NativeNotificationService::onNotificationClosed(uint desktopId, uint) {
  payloads_.erase(desktopId);
  std::erase_if(desktopIds_, [desktopId](const auto& entry) { return entry.second == desktopId; });
}

void NativeNotificationService::handleNotificationResponse(const QString& payload) {
  if (!payload.isEmpty() && onTap_) {
    onTap_(payload);
  }
}

}  // namespace marlune
