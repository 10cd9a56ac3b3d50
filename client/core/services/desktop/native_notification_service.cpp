/*
 * Sends desktop notifications over D-Bus and leads an activation back to the tap handler. init
 * must succeed first: it asks the server for its capabilities, follows its signals and keeps its
 * unique bus name in owner_. The other show functions end in the one with four strings, which
 * sends Notify and records the answer in two maps: desktopIds_ leads from a key's id to the
 * server's id, payloads_ from there to the payload. Signals read or prune these maps, and a change
 * of server empties them.
 */
#include "core/services/desktop/native_notification_service.h"

#include "core/async/task.h"
#include "core/services/desktop/notification_payloads.h"
#include "core/utils/log.h"

#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>

namespace marlune {
namespace {

const QString kNativeNotificationServiceTag = QStringLiteral("NativeNotificationService");
constexpr int kCallTimeoutMs = 4000;

// Bus and message are taken by value, so they stay in the coroutine frame during the wait. A call
// unanswered after kCallTimeoutMs ends with an error reply, so callers test the reply type and
// need no timeout of their own.
QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage message) {
  QDBusPendingCallWatcher watcher(bus.asyncCall(message, kCallTimeoutMs));
  if (!watcher.isFinished()) {
    auto finished = qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_await finished;
  }
  co_return watcher.reply();
}

}  // namespace

// Created on first use and not deleted, so no destructor of it runs during static teardown.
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
  // Set before the first co_await, so a second init during the wait returns at once and cannot
  // replace the handler or connect the signals twice. It stays set after a failure, so a later
  // init does not try again.
  started_ = true;
  onTap_ = std::move(onTap);
  QString failure;
  if (!bus_.isConnected()) {
    failure = QStringLiteral("no session bus: ") + bus_.lastError().message();
  } else {
    const QDBusMessage request = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                                QStringLiteral("GetCapabilities"));
    // The object may be destroyed while the reply is pending. The QPointer lives in the coroutine
    // frame and is null then, so no member is touched after the wait.
    QPointer<NativeNotificationService> self(this);
    auto pending = callAsync(bus_, request);
    const QDBusMessage reply = co_await pending;
    if (!self) {
      co_return;
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
      failure = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    } else if (!bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                             SLOT(onActionInvoked(QDBusMessage))) ||
               !bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                             this, SLOT(onNotificationClosed(QDBusMessage)))) {
      failure = QStringLiteral("could not follow the notification signals: ") +
                bus_.lastError().message();
    } else {
      // The sender of the reply is the server's unique name, such as ":1.42", not the well-known
      // kService. Signals carry the unique name as well, which is what fromServer compares.
      owner_ = reply.service();
      capabilities_ = reply.arguments().value(0).toStringList();
      // A restarted server owns kService under a new unique name. Without this watcher owner_
      // would keep the old one and the new server's signals would be ignored.
      watcher_ =
          new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
      connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
              [this](const QString&, const QString&, const QString& newOwner) {
                ownerChanged(newOwner);
              });
    }
  }
  if (!failure.isEmpty()) {
    log(QStringLiteral("Notification initialization failed: ") + failure,
        kNativeNotificationServiceTag, {.level = LogLevels::kError});
    co_return;
  }
  initialized_ = true;
  log(QStringLiteral("Notification service initialized"), kNativeNotificationServiceTag);
}

// Each byte is xored in before the multiplication, which wraps at 32 bits. The key "a" hashes to
// 0xE40C292C; clearing the top bit gives the id 0x640C292C.
quint32 NativeNotificationService::notificationId(const QString& key) {
  // FNV-1a over the UTF-8 bytes, folded below 2^31.
  quint32 hash = 2166136261U;
  for (const char byte : key.toUtf8()) {
    // char may be signed: without the cast a byte such as 0xC3 would widen to 0xFFFFFFC3 and
    // disturb the upper bits of the hash.
    hash ^= static_cast<quint8>(byte);
    hash *= 16777619U;
  }
  return hash & 0x7FFFFFFFU;
}

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again.
QString NativeNotificationService::escapeMarkup(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == QLatin1Char('&')) {
      out += QStringLiteral("&amp;");
    } else if (c == QLatin1Char('<')) {
      out += QStringLiteral("&lt;");
    } else if (c == QLatin1Char('>')) {
      out += QStringLiteral("&gt;");
    } else {
      out += c;
    }
  }
  return out;
}

void NativeNotificationService::ownerChanged(const QString& newOwner) {
  // Another server (or none): the ids the old one gave mean nothing now.
  owner_ = newOwner;
  desktopIds_.clear();
  payloads_.clear();
  capabilities_.clear();
  // readCapabilities notes owner_ as it starts, so owner_ has to hold the new name by now. An
  // empty name means no server is left to ask.
  if (!newOwner.isEmpty()) {
    spawn(readCapabilities());
  }
}

QCoro::Task<> NativeNotificationService::readCapabilities() {
  QPointer<NativeNotificationService> self(this);
  const QString asked = owner_;
  auto pending = callAsync(bus_, QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                                QStringLiteral("GetCapabilities")));
  const QDBusMessage reply = co_await pending;
  // The owner may have changed again during the wait; a late answer from the earlier server must
  // not become the capabilities of the current one.
  if (self && owner_ == asked && reply.type() == QDBusMessage::ReplyMessage) {
    capabilities_ = reply.arguments().value(0).toStringList();
  }
}

bool NativeNotificationService::fromServer(const QDBusMessage& message) const {
  return !owner_.isEmpty() && message.service() == owner_;
}

// Not a coroutine itself: the strings are copied into the by-value parameters of the other show
// before this returns, so callers may pass a temporary text.
QCoro::Task<> NativeNotificationService::show(const NotificationText& text) {
  return show(text.key, text.title, text.body, text.payload);
}

QCoro::Task<> NativeNotificationService::showMessage(const MessageNotification& n) {
  return show(messageNotificationText(n));
}

QCoro::Task<> NativeNotificationService::showMessageNotification(
    const QString& channelId, const QString& channelName, bool isDm, const QString& messageId,
    const QString& preview, const QString& authorName, const std::optional<QString>& serverId) {
  return showMessage({MessageNotification::Kind::message, channelId, channelName, isDm, messageId,
                      preview, authorName, serverId});
}

// isDm is passed as false because the struct needs a value; messageNotificationText does not read
// it for mentions or replies.
QCoro::Task<> NativeNotificationService::showMentionNotification(
    const QString& channelId, const QString& channelName, const QString& messageId,
    const QString& preview, const QString& authorName, const std::optional<QString>& serverId) {
  return showMessage({MessageNotification::Kind::mention, channelId, channelName, false, messageId,
                      preview, authorName, serverId});
}

QCoro::Task<> NativeNotificationService::showReplyNotification(
    const QString& channelId, const QString& channelName, const QString& messageId,
    const QString& preview, const QString& authorName, const std::optional<QString>& serverId) {
  return showMessage({MessageNotification::Kind::reply, channelId, channelName, false, messageId,
                      preview, authorName, serverId});
}

QCoro::Task<> NativeNotificationService::showCallNotification(const QString& callId,
                                                              const QString& callerName,
                                                              const QString& callerId) {
  return show(NotificationTexts::call(callId, callerName, callerId));
}

QCoro::Task<> NativeNotificationService::showFriendRequestNotification(const QString& senderName) {
  return show(NotificationTexts::friendRequest(senderName));
}

QCoro::Task<> NativeNotificationService::showFriendAcceptedNotification(const QString& dmChannelId,
                                                                        const QString& friendName) {
  return show(NotificationTexts::friendAccepted(dmChannelId, friendName));
}

QCoro::Task<> NativeNotificationService::showFriendOnlineNotification(const QString& payload,
                                                                      const QString& friendName) {
  return show(NotificationTexts::friendOnline(payload, friendName));
}

QCoro::Task<> NativeNotificationService::showUpdateNotification(const QString& version) {
  return show(NotificationTexts::update(version));
}

// The parameters are values because the coroutine uses payload after the wait, when the caller's
// strings may be gone.
QCoro::Task<> NativeNotificationService::show(QString key, QString title, QString body,
                                              QString payload) {
  if (!initialized_) {
    co_return;
  }
  QPointer<NativeNotificationService> self(this);
  const QString shownBody =
      capabilities_.contains(QLatin1String("body-markup")) ? escapeMarkup(body) : body;
  const quint32 id = notificationId(key);
  const auto previous = desktopIds_.find(id);
  // A replaces id of 0 asks the server for a new notification.
  const uint replaces = previous != desktopIds_.end() ? previous->second : 0;
  QDBusMessage request =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // The order and the exact types form the signature of Notify, hence the uint and qint32. Actions
  // are pairs of key and label; "default" is the key that onActionInvoked accepts. The final -1
  // leaves the expiry to the server.
  request << QStringLiteral("Marlune") << replaces << QString() << title << shownBody
          << QStringList{QStringLiteral("default"), kDefaultActionLabel} << QVariantMap()
          << qint32(-1);
  auto pending = callAsync(bus_, request);
  const QDBusMessage reply = co_await pending;
  if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
      reply.service() != owner_) {
    co_return;  // swallowed (or an answer from a server that has since gone)
  }
  const uint desktopId = reply.arguments().first().toUInt();
  // The server may answer with another id than the one to replace. If 7 was replaced and 9 comes
  // back, the payload of 7 is dropped and the key now leads to 9.
  if (replaces != 0 && replaces != desktopId) {
    payloads_.erase(replaces);
  }
  desktopIds_[id] = desktopId;
  // An updated notification can keep its id, so an empty payload has to remove the earlier one, or
  // a tap would still open the old target.
  if (payload.isEmpty()) {
    payloads_.erase(desktopId);
  } else {
    payloads_[desktopId] = payload;
  }
}

void NativeNotificationService::onActionInvoked(const QDBusMessage& message) {
  const QVariantList args = message.arguments();
  if (!fromServer(message) || args.size() < 2 ||
      args.at(1).toString() != QLatin1String("default")) {
    return;
  }
  const uint desktopId = args.at(0).toUInt();
  // The server may also report activations of other programs' notifications; their ids are not in
  // payloads_ and are ignored.
  const auto found = payloads_.find(desktopId);
  if (found != payloads_.end()) {
    handleNotificationResponse(found->second);
  }
}

void NativeNotificationService::onNotificationClosed(const QDBusMessage& message) {
  const QVariantList args = message.arguments();
  if (!fromServer(message) || args.isEmpty()) {
    return;
  }
  const uint desktopId = args.at(0).toUInt();
  payloads_.erase(desktopId);
  // desktopIds_ is keyed by the key's id, so the closed one is searched by value. The next show of
  // that key then sends 0 and gets a fresh notification.
  std::erase_if(desktopIds_, [desktopId](const auto& entry) { return entry.second == desktopId; });
}

void NativeNotificationService::handleNotificationResponse(const QString& payload) {
  if (!payload.isEmpty() && onTap_) {
    onTap_(payload);
  }
}

}  // namespace marlune
