/*
 * Carries a link, or a request to raise the window, from a later start to the running client over
 * D-Bus. The running client calls start to export its slots and own the name. The later one calls
 * handOver or askToActivate, which both go through callRunningClient and wait there for a reply or
 * the timeout. In the running client the call arrives at OpenLink or Activate, which use the
 * functions given to the constructor.
 */
#include "core/services/desktop/link_handoff.h"

#include "core/services/desktop/notification_router.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>

namespace marlune {

namespace {

// Calls `method` (with `arguments`) on the running client; true when it answered.
bool callRunningClient(QDBusConnection& bus, const QString& method, const QVariantList& arguments) {
  // With no owner of the name there is nobody to ask, so a first start goes on without waiting for
  // a call.
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(LinkHandoff::kService).value()) {
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(LinkHandoff::kService, LinkHandoff::kPath,
                                                     LinkHandoff::kInterface, method);
  call.setArguments(arguments);
  // Through the bus even when the running client shares this thread.
  QDBusPendingCallWatcher watcher(bus.asyncCall(call, LinkHandoff::kHandOverTimeoutMs));
  if (!watcher.isFinished()) {
    // The local loop keeps D-Bus traffic moving while this function waits; user input stays queued
    // so that it cannot re-enter the caller.
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  // A timeout arrives as an error message, so it gives false like a refused call.
  return watcher.reply().type() == QDBusMessage::ReplyMessage;
}

}  // namespace

LinkHandoff::LinkHandoff(Receiver receiver, QDBusConnection bus, Activator activate)
    : receiver_(std::move(receiver)), bus_(std::move(bus)), activate_(std::move(activate)) {}

LinkHandoff::~LinkHandoff() {
  // Only the instance that took the name may release it; one whose start failed has nothing
  // registered.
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
  // The object is exported before the name is taken: a caller that sees the name can then already
  // reach the slots.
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
  return callRunningClient(bus, QStringLiteral("OpenLink"), {link.toString(QUrl::FullyEncoded)});
}

bool LinkHandoff::askToActivate(QDBusConnection bus) {
  return callRunningClient(bus, QStringLiteral("Activate"), {});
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

void LinkHandoff::Activate() {
  if (activate_) {
    activate_();
  } else {
    NotificationRouter::focusWindow();
  }
}

}  // namespace marlune
