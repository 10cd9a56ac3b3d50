#include "core/services/desktop/link_handoff.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>

namespace marlune {

LinkHandoff::LinkHandoff(Receiver receiver, QDBusConnection bus)
    : receiver_(std::move(receiver)), bus_(std::move(bus)) {}

LinkHandoff::~LinkHandoff() {
  if (active_) {
    bus_.unregisterObject(kPath);
    bus_.unregisterService(kService);
  }
}

bool LinkHandoff::start() {
  if (active_) {
    return true;
  }
  if (!bus_.isConnected()) {
    return false;
  }
  if (!bus_.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots)) {
    return false;
  }
  if (!bus_.registerService(kService)) {  // another client holds the name
    bus_.unregisterObject(kPath);
    return false;
  }
  active_ = true;
  return true;
}

bool LinkHandoff::handOver(const QUrl& link, QDBusConnection bus) {
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(kService).value()) {
    return false;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("OpenLink"));
  call << link.toString(QUrl::FullyEncoded);
  // Through the bus even when the running client shares this thread.
  QDBusPendingCallWatcher watcher(bus.asyncCall(call, kHandOverTimeoutMs));
  if (!watcher.isFinished()) {
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  return watcher.reply().type() == QDBusMessage::ReplyMessage;
}

void LinkHandoff::OpenLink(const QString& link) {
  if (link.size() > kMaxLinkLength) {
    return;
  }
  const QUrl url(link, QUrl::StrictMode);
  if (url.isValid() && receiver_) {
    receiver_(url);
  }
}

}  // namespace marlune
