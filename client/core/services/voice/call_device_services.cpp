/*
 * Keeps a flag for call audio mode and holds one screen inhibition on the session bus while a
 * video call runs; the ongoing-call notice does nothing here. enterVideoCall sends Inhibit and
 * stores the returned cookie, and leaveCall spends that cookie on UnInhibit. Since the reply
 * arrives later, wanted_ records what the caller last asked for and asking_ marks an open request,
 * so leaving during the wait still ends in a release.
 */
#include "core/services/voice/call_device_services.h"

#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace marlune::voice {
namespace {

constexpr int kCallTimeoutMs = 4000;
const QString kApplication = QStringLiteral("Marlune");
const QString kReason = QStringLiteral("Video call");

// Bus and message are taken by value so that they live in the coroutine frame across the wait. A
// time-out comes back as an error message, not as an exception.
QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage message) {
  QDBusPendingCallWatcher watcher(bus.asyncCall(message, kCallTimeoutMs));
  if (!watcher.isFinished()) {
    auto finished = qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_await finished;
  }
  co_return watcher.reply();
}

}  // namespace

AudioRoutingService& AudioRoutingService::instance() {
  static AudioRoutingService service;
  return service;
}

QCoro::Task<> AudioRoutingService::enterCallMode() {
  callMode_ = true;
  co_return;
}

QCoro::Task<> AudioRoutingService::leaveCallMode() {
  callMode_ = false;
  co_return;
}

ScreenManagementService& ScreenManagementService::instance() {
  // Allocated once and left alive until the process ends, so no destructor runs during static
  // destruction.
  static auto* service = new ScreenManagementService(QDBusConnection::sessionBus());
  return *service;
}

ScreenManagementService::ScreenManagementService(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

QCoro::Task<> ScreenManagementService::enterVideoCall() {
  // Set before the early return: entering again while a request is open marks the lock as wanted
  // once more, and the pending reply then keeps it.
  wanted_ = true;
  if (wakeLock_ || asking_ || !bus_.isConnected()) {
    co_return;
  }
  asking_ = true;
  QDBusMessage request =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
  request << kApplication << kReason;
  auto pending = callAsync(bus_, request);
  const QDBusMessage reply = co_await tasks_.guard(pending);
  // Cleared before the reply is judged, so that after a refusal a later call can ask again.
  asking_ = false;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    co_return;
  }
  const uint cookie = reply.arguments().constFirst().toUInt();
  if (!wanted_) {
    // The call ended while the lock was being taken.
    auto release = releaseCookie(cookie);
    co_await tasks_.guard(release);
    co_return;
  }
  cookie_ = cookie;
  wakeLock_ = true;
}

QCoro::Task<> ScreenManagementService::enterVoiceCall() {
  co_return;
}

QCoro::Task<> ScreenManagementService::leaveCall() {
  wanted_ = false;
  if (!wakeLock_) {
    co_return;
  }
  // The state is cleared before the wait. A second leaveCall meanwhile finds no lock and releases
  // nothing twice, and a new enterVideoCall can store its own cookie undisturbed.
  const uint cookie = cookie_;
  wakeLock_ = false;
  cookie_ = 0;
  auto release = releaseCookie(cookie);
  co_await tasks_.guard(release);
}

QCoro::Task<> ScreenManagementService::releaseCookie(uint cookie) {
  QDBusMessage request =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
  request << cookie;
  // A failed release is swallowed: the flag is already clear.
  auto pending = callAsync(bus_, request);
  co_await pending;
}

AndroidCallService& AndroidCallService::instance() {
  static AndroidCallService service;
  return service;
}

QCoro::Task<> AndroidCallService::startOngoingCall(QString, QString) {
  co_return;
}

QCoro::Task<> AndroidCallService::stopOngoingCall(QString) {
  co_return;
}

}  // namespace marlune::voice
