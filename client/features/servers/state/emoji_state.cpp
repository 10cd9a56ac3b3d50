/*
 * Keeps custom emoji in one published state, fed by server listings, a live event stream and
 * batched lookups of single ids. Subscribing opens the stream for one server; when it ends, the
 * reconnector subscribes again, and resync() reloads the list before reopening it. queueResolve()
 * gathers ids until a timer runs flushResolve(), whose results go to a separate cache that
 * findById() asks after the list. The provider at the end builds the notifier for the signed-in
 * user and disposes of it when that user changes.
 */
#include "features/servers/state/emoji_state.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"

#include <random>
#include <utility>

namespace marlune {
namespace {
const QString kEmojiStateTag = QStringLiteral("EmojiProvider");
}

// The listed emoji win over the lookup cache when both hold the id; nullopt means that neither
// does.
std::optional<models::CustomEmojiInfo> EmojiState::findById(const QString& id) const {
  for (const auto& emoji : emojis) {
    if (emoji.id == id) {
      return emoji;
    }
  }
  if (auto it = resolvedCache.constFind(id); it != resolvedCache.constEnd()) {
    return *it;
  }
  return std::nullopt;
}

EmojiNotifier::EmojiNotifier(api::GrpcClient& client, Scheduler& scheduler, QObject* parent)
    : Notifier(EmojiState{}, parent),
      client_(client),
      scheduler_(scheduler),
      reconnector_(scheduler, std::mt19937(std::random_device{}())) {}

EmojiNotifier::~EmojiNotifier() {
  dispose();
}

// May run twice, from the provider's teardown and from the destructor: the timer id is swapped for
// 0, which stands for no timer, and an empty stream_ resets without effect. disposed_ is set first
// so that later calls to subscribe, queue or reconnect return early.
void EmojiNotifier::dispose() {
  disposed_ = true;
  stream_.reset();
  if (resolveTimer_ != 0) {
    scheduler_.cancel(std::exchange(resolveTimer_, 0));
  }
  reconnector_.cancel();
}

void EmojiNotifier::logFailure(const QString& prefix, const std::exception_ptr& error) {
  log(prefix + errorText(error), kEmojiStateTag);
}

// Ends the loading state with an error but leaves the emoji already listed in place.
void EmojiNotifier::failLoad(const QString& prefix, const std::exception_ptr& error) {
  logFailure(prefix, error);
  auto next = state();
  next.isLoading = false;
  next.error = errorText(error);
  setState(std::move(next));
}

QCoro::Task<> EmojiNotifier::loadEmojis(QString serverId) {
  auto start = state();
  start.isLoading = true;
  start.error.reset();
  setState(std::move(start));
  try {
    auto call = client_.listEmojis(serverId);
    const QList<models::CustomEmojiInfo> loaded = co_await tasks_.guard(call);
    // Taken afresh after the wait, since events may have changed the state meanwhile. Only this
    // server's entries are replaced; those of other servers keep their place ahead of the new
    // ones.
    auto next = state();
    QList<models::CustomEmojiInfo> emojis;
    for (const auto& emoji : next.emojis) {
      if (emoji.serverId != serverId) {
        emojis.append(emoji);
      }
    }
    emojis.append(loaded);
    next.emojis = std::move(emojis);
    next.isLoading = false;
    next.error.reset();
    setState(std::move(next));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    failLoad(QStringLiteral("Failed to load emojis: "), std::current_exception());
  }
}

// Replaces the whole list, unlike loadEmojis(), so emoji of servers not named in serverIds drop
// out.
QCoro::Task<> EmojiNotifier::loadAllServerEmojis(QStringList serverIds) {
  auto start = state();
  start.isLoading = true;
  start.error.reset();
  setState(std::move(start));
  try {
    // Every request starts before the first answer is awaited.
    std::vector<QCoro::Task<QList<models::CustomEmojiInfo>>> calls;
    calls.reserve(static_cast<std::size_t>(serverIds.size()));
    for (const auto& id : serverIds) {
      calls.push_back(client_.listEmojis(id));
    }
    QList<models::CustomEmojiInfo> emojis;
    // Awaited in the order of serverIds, so the resulting list follows that order and not the
    // order in which replies arrive.
    for (auto& call : calls) {
      try {
        emojis.append(co_await tasks_.guard(call));
      } catch (const TaskCancelled&) {
        // Cancellation has to leave the loop; the catch-all below would otherwise take it for one
        // failing server and go on.
        throw;
      } catch (...) {
        // A server whose emoji cannot be listed contributes none.
      }
    }
    auto next = state();
    next.emojis = std::move(emojis);
    next.isLoading = false;
    next.error.reset();
    setState(std::move(next));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    failLoad(QStringLiteral("Failed to load all emojis: "), std::current_exception());
  }
}

void EmojiNotifier::subscribeToServer(const QString& serverId) {
  // Subscribing again to the same server does nothing, which is why code that wants to reopen the
  // stream resets subscribedServerId_ first.
  if (disposed_ || subscribedServerId_ == serverId) {
    return;
  }
  stream_.reset();
  // A reconnect still waiting for the previous server would otherwise switch the subscription back
  // to it.
  reconnector_.cancelPending();
  subscribedServerId_ = serverId;
  auto next = state();
  next.resolvedCache.clear();
  next.error.reset();
  setState(std::move(next));
  // The stream belongs to this notifier and drops its callbacks when it goes.
  stream_ = std::shared_ptr<void>(client_.streamEmojiEvents(
      serverId,
      [this](const models::EmojiEventInfo& event) {
        // An event, rather than the opening of the stream, is what counts as being connected.
        reconnector_.markConnected();
        applyEvent(event);
      },
      [this](const std::optional<api::GrpcError>& error) {
        if (error) {
          log(QStringLiteral("Emoji stream error: ") + errorText(*error), kEmojiStateTag);
        } else {
          log(QStringLiteral("Emoji stream closed, reconnecting"), kEmojiStateTag);
        }
        // A plain close is treated like an error here: both lead to a new attempt.
        scheduleReconnect();
      }));
}

// Publishes only when the list really changes: deleting an id that is not listed, or adding one
// that is, returns before setState(). An added emoji whose id is already present leaves the stored
// entry as it is.
void EmojiNotifier::applyEvent(const models::EmojiEventInfo& event) {
  auto next = state();
  if (event.deleted) {
    if (!event.emoji || event.emoji->id.isEmpty()) {
      return;
    }
    const QString id = event.emoji->id;
    if (next.emojis.removeIf([&](const models::CustomEmojiInfo& e) { return e.id == id; }) == 0) {
      return;
    }
  } else {
    if (!event.emoji) {
      return;
    }
    for (const auto& emoji : next.emojis) {
      if (emoji.id == event.emoji->id) {
        return;
      }
    }
    next.emojis.append(*event.emoji);
  }
  next.error.reset();
  setState(std::move(next));
}

void EmojiNotifier::scheduleReconnect() {
  if (disposed_ || !subscribedServerId_) {
    return;
  }
  // The server id is copied into the callback because the member is reset before
  // subscribeToServer() receives the id by reference.
  reconnector_.scheduleReconnect([this, server = *subscribedServerId_] {
    if (disposed_) {
      return;
    }
    // Without this, subscribeToServer() would see the same server and return without opening a
    // stream.
    subscribedServerId_.reset();
    subscribeToServer(server);
  });
}

QCoro::Task<> EmojiNotifier::resync() {
  if (!subscribedServerId_) {
    co_return;
  }
  const QString server = *subscribedServerId_;
  try {
    // loadEmojis() turns its own failures into the state's error, so the stream is reopened even
    // when the listing fails.
    auto load = loadEmojis(server);
    co_await tasks_.guard(load);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFailure(QStringLiteral("resync loadEmojis failed: "), std::current_exception());
  }
  subscribedServerId_.reset();
  subscribeToServer(server);
}

// Success does not touch the state; the new emoji enters the list through an event or a reload. A
// failure is logged and rethrown to the caller, and the state's error stays unset by it.
QCoro::Task<> EmojiNotifier::uploadEmoji(QString serverId, QString name, QByteArray imageData,
                                         QString contentType) {
  try {
    auto call = client_.uploadEmoji(serverId, name, imageData, contentType);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFailure(QStringLiteral("Failed to upload emoji: "), std::current_exception());
    throw;
  }
}

// Like uploadEmoji(), leaves the list alone on success and rethrows a failure after logging it.
QCoro::Task<> EmojiNotifier::deleteEmoji(QString serverId, QString emojiId) {
  try {
    auto call = client_.deleteEmoji(serverId, emojiId);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFailure(QStringLiteral("Failed to delete emoji: "), std::current_exception());
    throw;
  }
}

// Collects unknown ids for one shared request; a call with "a", "a", "b" queues "a" and "b". Each
// call that adds an id restarts the delay, while a call with only known or queued ids leaves the
// running timer as it is.
void EmojiNotifier::queueResolve(const QStringList& emojiIds) {
  if (disposed_) {
    return;
  }
  bool added = false;
  for (const auto& id : emojiIds) {
    if (pendingResolveSet_.contains(id) || state().findById(id)) {
      continue;
    }
    pendingResolveIds_.append(id);
    pendingResolveSet_.insert(id);
    added = true;
  }
  if (!added) {
    return;
  }
  if (resolveTimer_ != 0) {
    scheduler_.cancel(resolveTimer_);
  }
  resolveTimer_ = scheduler_.schedule(kResolveDelayMs, [this] {
    // The timer has fired, so its id is forgotten before anything could try to cancel it.
    resolveTimer_ = 0;
    spawn(flushResolve());
  });
}

QCoro::Task<> EmojiNotifier::flushResolve() {
  if (pendingResolveIds_.isEmpty()) {
    co_return;
  }
  // Emptied before the wait, so ids queued meanwhile form the next batch. Ids that fail or are not
  // found are no longer pending and can be queued again later.
  const QStringList ids = std::exchange(pendingResolveIds_, {});
  pendingResolveSet_.clear();
  try {
    auto call = client_.getEmojis(ids);
    const QList<models::CustomEmojiInfo> found = co_await tasks_.guard(call);
    if (found.isEmpty()) {
      co_return;
    }
    auto next = state();
    for (const auto& emoji : found) {
      next.resolvedCache.insert(emoji.id, emoji);
    }
    next.error.reset();
    setState(std::move(next));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFailure(QStringLiteral("Failed to resolve emojis: "), std::current_exception());
  }
}

const state::Provider<EmojiNotifier> emojiProvider(QStringLiteral("emoji"), [](state::Ref& ref) {
  auto& client = ref.read(grpcClientProvider);
  auto& scheduler = ref.read(schedulerProvider).get();
  auto& recovery = ref.read(connectionRecoveryServiceProvider);
  AuthNotifier& auth = ref.read(authStateProvider);
  auto notifier = std::make_unique<EmojiNotifier>(client, scheduler);
  recovery.registerResyncable(notifier.get());
  // Another signed-in user (or none) gets a fresh notifier: no emoji, no
  // lookups and no stream of the previous account.
  const auto userOf = [](const AuthState& s) {
    return s.isAuthenticated && s.user ? std::optional(s.user->id) : std::nullopt;
  };
  // Compares user ids only, so an auth change that keeps the same user leaves the notifier and its
  // stream running.
  auto accountChange = std::make_shared<state::Subscription>(auth.listen(
      [&ref, user = userOf(auth.state()), userOf](const AuthState&, const AuthState& next) {
        if (userOf(next) != user) {
          ref.invalidateSelf();
        }
      }));
  // The auth listener and the resync registration go first, so neither can reach the notifier once
  // it is disposed.
  ref.onDispose([accountChange, &recovery, raw = notifier.get()] {
    accountChange->reset();
    recovery.unregisterResyncable(raw);
    raw->dispose();
  });
  return notifier;
});

}  // namespace marlune
