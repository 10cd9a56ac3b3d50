/*
 * Tracks who is typing in a channel and reports the user's own typing. Each stream event adds or
 * renames a typist and restarts that user's expiry timer, which takes the typist out again when no
 * further event comes. A stream that ends, fails or cannot be opened is opened again through the
 * reconnector. Outgoing reports are limited by a separate throttle timer. The timers and the
 * stream call back into the notifier, so dispose has to stop them before it goes away.
 */
#include "features/chat/state/typing_state.h"

#include "core/async/task.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"

#include <random>
#include <utility>

namespace marlune {

bool TypingState::contains(const QString& userId) const {
  for (const auto& t : typists) {
    if (t.userId == userId) {
      return true;
    }
  }
  return false;
}

QStringList visibleTypistNames(const TypingState& state, const QString& ownUserId) {
  QStringList names;
  for (const auto& t : state.typists) {
    if (t.userId != ownUserId) {
      names.append(t.username);
    }
  }
  return names;
}

// The default case starts at four names, so the remainder is at least 2 and the plural fits: five
// names give "A, B, and 3 others are typing". It reads the first two names, so shorter lists need
// their own cases.
QString typingLine(const QStringList& names) {
  switch (names.size()) {
    case 0:
      return {};
    case 1:
      return names[0] + QStringLiteral(" is typing");
    case 2:
      return names[0] + QStringLiteral(" and ") + names[1] + QStringLiteral(" are typing");
    case 3:
      return names[0] + QStringLiteral(", ") + names[1] + QStringLiteral(", and ") + names[2] +
             QStringLiteral(" are typing");
    default:
      return names[0] + QStringLiteral(", ") + names[1] + QStringLiteral(", and ") +
             QString::number(names.size() - 2) + QStringLiteral(" others are typing");
  }
}

// Subscribes at once, so the reconnector has to exist by then: one is built here when the services
// bring none.
TypingNotifier::TypingNotifier(QString channelId, Services services, QObject* parent)
    : Notifier(TypingState{}, parent),
      channelId_(std::move(channelId)),
      client_(services.client),
      scheduler_(*services.scheduler),
      reconnector_(std::move(services.reconnector)),
      ownUserId_(std::move(services.ownUserId)) {
  if (!reconnector_) {
    reconnector_ =
        std::make_unique<ReconnectionHelper>(scheduler_, std::mt19937(std::random_device{}()));
  }
  subscribe();
}

TypingNotifier::~TypingNotifier() {
  dispose();
}

void TypingNotifier::dispose() {
  if (disposed_) {
    return;
  }
  disposed_ = true;
  stream_.reset();
  // A throttle handle of 0 means that no timer is running.
  if (throttle_ != 0) {
    scheduler_.cancel(throttle_);
    throttle_ = 0;
  }
  reconnector_->cancel();
  for (auto it = expiry_.cbegin(); it != expiry_.cend(); ++it) {
    scheduler_.cancel(it.value());
  }
  expiry_.clear();
}

// Asks the stream itself, because the handle is kept after the stream has ended.
bool TypingNotifier::streamOpen() const {
  return stream_ && stream_->isOpen();
}

void TypingNotifier::subscribe() {
  if (disposed_) {
    return;
  }
  stream_.reset();
  reconnector_->cancelPending();
  try {
    stream_ = client_->streamTyping(
        channelId_,
        [this](const models::TypingIndicator& item) {
          if (!disposed_) {
            onTypingEvent(item);
          }
        },
        [this](const std::optional<api::GrpcError>&) { scheduleResubscribe(); });
  } catch (...) {
    log(QStringLiteral("Typing stream failed to open for ") + channelId_,
        QStringLiteral("TypingProvider"), {.error = errorText(std::current_exception())});
    // A stream that cannot be opened takes the same path as one that ends later.
    scheduleResubscribe();
  }
}

void TypingNotifier::scheduleResubscribe() {
  if (disposed_) {
    return;
  }
  reconnector_->scheduleReconnect([this] { subscribe(); });
}

void TypingNotifier::onTypingEvent(const models::TypingIndicator& item) {
  // The earlier timer is cancelled first, or it would remove a user who is still typing.
  if (const auto it = expiry_.constFind(item.userId); it != expiry_.cend()) {
    scheduler_.cancel(it.value());
  }
  // The timer runs long after this call, so it captures a copy of the id instead of the event.
  const QString userId = item.userId;
  expiry_.insert(userId, scheduler_.schedule(kExpiryMs, [this, userId] {
    // The entry goes first, so that removeUser does not find and cancel the timer that is just
    // firing.
    expiry_.remove(userId);
    removeUser(userId);
  }));
  QList<Typist> typists = state().typists;
  for (auto& t : typists) {
    if (t.userId == item.userId) {
      if (t.username == item.username) {
        // Nothing visible changed, and the restarted timer was all this event had to do.
        return;
      }
      t.username = item.username;
      setState(TypingState{std::move(typists)});
      return;
    }
  }
  typists.append({item.userId, item.username});
  setState(TypingState{std::move(typists)});
}

void TypingNotifier::removeUser(const QString& userId) {
  if (const auto it = expiry_.constFind(userId); it != expiry_.cend()) {
    scheduler_.cancel(it.value());
    expiry_.erase(it);
  }
  QList<Typist> typists = state().typists;
  typists.removeIf([&](const Typist& t) { return t.userId == userId; });
  setState(TypingState{std::move(typists)});
}

void TypingNotifier::sendTyping() {
  if (disposed_ || throttle_ != 0) {
    return;
  }
  // The window opens before the request is sent, so calls within kThrottleMs are dropped even if
  // this one fails.
  throttle_ = scheduler_.schedule(kThrottleMs, [this] { throttle_ = 0; });
  // Client and channel id are parameters, not captures: parameters live in the coroutine's frame,
  // while captures would die with the lambda at the end of this function. The coroutine therefore
  // does not touch the notifier, but the client must outlive it.
  auto run = [](api::GrpcClient* client, QString channelId) -> QCoro::Task<> {
    try {
      auto call = client->sendTypingIndicator(channelId);
      co_await call;
    } catch (...) {
      log(QStringLiteral("sendTypingIndicator failed: ") + errorText(std::current_exception()),
          QStringLiteral("TypingProvider"));
    }
  };
  spawn(run(client_, channelId_));
}

// The own user id is asked for on each call, so a change shows up the next time the line is read.
QString TypingNotifier::line() const {
  return typingLine(
      visibleTypistNames(state(), ownUserId_ ? ownUserId_().value_or(QString()) : QString()));
}

}  // namespace marlune
