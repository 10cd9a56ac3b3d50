/*
 * Keeps each message's reactions and publishes every change by copying the state, editing the copy
 * and handing it to setState. Stream events and the user's own calls both end in insertReaction or
 * removeReactionOf, which do nothing when the pair is already there or already gone, so the two
 * sources may report the same change in either order. An ended stream goes through
 * scheduleReconnect back into subscribeToChannel, the same path a channel switch and a resync
 * take. Once disposed_ is set, openStream and scheduleReconnect return at once.
 */
#include "features/chat/state/reaction_state.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/grpc_error.h"
#include "core/state/sending.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace marlune {
namespace {

const QString kReactionStateTag = QStringLiteral("ReactionProvider");

QString flag(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Identity of a reaction as one string for the set in seedReactions: user "u1" with emoji "x"
// gives "u1|x".
QString pairKey(const models::Reaction& r) {
  return r.userId + QLatin1Char('|') + r.emoji;
}

}  // namespace

// Single pass, with `at` mapping an emoji to its index in groups. Indexes stay valid when an
// append reallocates the list, which pointers would not. Reactions (u1,x), (u2,y), (u3,x) give x
// with u1 and u3, then y with u2.
QList<EmojiReactors> groupReactionsByEmoji(const QList<models::Reaction>& reactions) {
  QList<EmojiReactors> groups;
  QHash<QString, qsizetype> at;
  for (const auto& r : reactions) {
    auto it = at.constFind(r.emoji);
    if (it == at.constEnd()) {
      // Taken before the append, so the size is the index the new group is about to get.
      at.insert(r.emoji, groups.size());
      groups.append(EmojiReactors{r.emoji, {r.userId}});
    } else {
      groups[*it].userIds.append(r.userId);
    }
  }
  return groups;
}

// The helper is built from services_, not from the parameter, which has been moved from by then;
// this needs services_ declared before reconnector_. The scheduler is dereferenced here and must
// not be null.
ReactionNotifier::ReactionNotifier(Services services, QObject* parent)
    : Notifier(ReactionState{}, parent),
      services_(std::move(services)),
      reconnector_(*services_.scheduler, std::mt19937(services_.reconnectSeed)) {
  if (services_.recovery != nullptr) {
    services_.recovery->registerResyncable(this);
    registered_ = true;
  }
}

ReactionNotifier::~ReactionNotifier() {
  dispose();
}

// Runs twice in the normal case, from the provider's dispose hook and again from the destructor;
// registered_ keeps the second run from unregistering again.
void ReactionNotifier::dispose() {
  // Set before the stream is released, so an end reported during the release could not schedule a
  // reconnect.
  disposed_ = true;
  if (registered_ && services_.recovery != nullptr) {
    services_.recovery->unregisterResyncable(this);
  }
  registered_ = false;
  stream_.reset();
  reconnector_.cancel();
}

// An unset callback and an empty id both become nullopt, leaving callers one case to test.
std::optional<QString> ReactionNotifier::currentUserId() const {
  auto id = services_.currentUserId ? services_.currentUserId() : std::nullopt;
  if (!id || id->isEmpty()) {
    return std::nullopt;
  }
  return id;
}

// ----- the two primitives -----

bool ReactionNotifier::insertReaction(const QString& messageId, const models::Reaction& reaction) {
  // A copy, empty for an unknown message, so the first reaction creates the message's entry.
  QList<models::Reaction> list = state().reactionsOf(messageId);
  const bool dup = std::any_of(list.cbegin(), list.cend(), [&](const models::Reaction& r) {
    return r.userId == reaction.userId && r.emoji == reaction.emoji;
  });
  log(QStringLiteral("_insertReaction msg=%1 user=%2 emoji=%3 dup=%4 before=%5")
          .arg(messageId, reaction.userId, reaction.emoji, flag(dup))
          .arg(list.size()),
      kReactionStateTag);
  // Nothing is published for a duplicate. The false also tells addReaction that the reaction was
  // there before its call and is not its to undo.
  if (dup) {
    return false;
  }
  list.append(reaction);
  auto next = state();
  next.reactionsByMessage.insert(messageId, std::move(list));
  setState(std::move(next));
  return true;
}

// Hands back what it took out so that removeReaction can restore it after a refusal; nullopt means
// nothing changed and nothing was published.
std::optional<models::Reaction> ReactionNotifier::removeReactionOf(const QString& messageId,
                                                                   const QString& userId,
                                                                   const QString& emoji) {
  const QString head =
      QStringLiteral("_removeReaction msg=%1 user=%2 emoji=%3 idx=").arg(messageId, userId, emoji);
  auto found = state().reactionsByMessage.constFind(messageId);
  if (found == state().reactionsByMessage.constEnd()) {
    log(head + QStringLiteral("-1 (no list)"), kReactionStateTag);
    return std::nullopt;
  }
  QList<models::Reaction> list = *found;
  // The first match is enough, because insertReaction and seedReactions admit a pair only once per
  // message.
  qsizetype index = -1;
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (list[i].userId == userId && list[i].emoji == emoji) {
      index = i;
      break;
    }
  }
  log(head + QString::number(index), kReactionStateTag);
  if (index < 0) {
    return std::nullopt;
  }
  models::Reaction removed = list.takeAt(index);
  auto next = state();
  next.reactionsByMessage.insert(messageId, std::move(list));
  setState(std::move(next));
  return removed;
}

// ----- seeding and pruning -----

void ReactionNotifier::seedReactions(const QHash<QString, QList<models::Reaction>>& byMessage) {
  if (byMessage.isEmpty()) {
    return;
  }
  // All messages are merged into one copy and published once, however many were fetched.
  auto next = state();
  for (auto it = byMessage.constBegin(); it != byMessage.constEnd(); ++it) {
    QList<models::Reaction> merged;
    QSet<QString> seen;
    const auto take = [&](const QList<models::Reaction>& from) {
      for (const auto& r : from) {
        if (!seen.contains(pairKey(r))) {
          seen.insert(pairKey(r));
          merged.append(r);
        }
      }
    };
    // The order decides both position and which copy of a pair survives: fetched [A, B] over held
    // [B, C] gives [A, B, C] with the fetched B. Held reactions missing from the fetch stay, so
    // seeding never removes one.
    take(it.value());
    take(next.reactionsByMessage.value(it.key()));
    next.reactionsByMessage.insert(it.key(), std::move(merged));
  }
  setState(std::move(next));
}

void ReactionNotifier::pruneMessages(const QStringList& messageIds) {
  const QSet<QString> ids(messageIds.cbegin(), messageIds.cend());
  if (ids.isEmpty()) {
    return;
  }
  // Without a match the state is left alone, which spares listeners a change that changed nothing.
  const bool any = std::any_of(ids.cbegin(), ids.cend(), [&](const QString& id) {
    return state().reactionsByMessage.contains(id);
  });
  if (!any) {
    return;
  }
  auto next = state();
  for (const QString& id : ids) {
    next.reactionsByMessage.remove(id);
  }
  setState(std::move(next));
}

// ----- the stream -----

void ReactionNotifier::subscribeToChannel(const QString& channelId) {
  log(QStringLiteral("subscribeToChannel(%1) — cancelling=%2 previousChannel=%3")
          .arg(channelId, flag(static_cast<bool>(stream_)), channelId_.value_or(QString())),
      kReactionStateTag);
  stream_.reset();
  // A waiting reconnect carries the channel it was scheduled for. Left pending across a switch
  // from A to B, it would later fire and move the stream back to A.
  reconnector_.cancelPending();
  channelId_ = channelId;
  openStream(channelId);
}

void ReactionNotifier::openStream(const QString& channelId) {
  if (disposed_) {
    return;
  }
  // Held only for ownership: resetting or replacing stream_ lets go of the call.
  stream_ = std::shared_ptr<void>(services_.client->streamReactions(
      channelId,
      [this](const models::ReactionEvent& event) {
        // The connection counts as established on the first event, not when the stream is opened.
        reconnector_.markConnected();
        handleReactionEvent(event);
      },
      [this](const std::optional<api::GrpcError>& error) {
        if (error) {
          log(QStringLiteral("Reaction stream error: ") + errorText(*error), kReactionStateTag);
        } else {
          log(QStringLiteral("Reaction stream closed, reconnecting"), kReactionStateTag);
        }
        // A clean close is retried just like an error, since the channel is still being followed.
        scheduleReconnect();
      }));
}

void ReactionNotifier::scheduleReconnect() {
  if (disposed_ || !channelId_) {
    return;
  }
  // The channel is captured by value, and disposed_ is tested again when the retry fires because
  // dispose may have run during the wait.
  reconnector_.scheduleReconnect([this, channelId = *channelId_] {
    if (!disposed_) {
      subscribeToChannel(channelId);
    }
  });
}

void ReactionNotifier::handleReactionEvent(const models::ReactionEvent& event) {
  if (!event.reaction) {
    log(QStringLiteral("_handleReactionEvent dropped: reaction is null msg=%1 added=%2")
            .arg(event.messageId, flag(event.added)),
        kReactionStateTag);
    return;
  }
  const models::Reaction& r = *event.reaction;
  log(QStringLiteral("_handleReactionEvent added=%1 msg=%2 user=%3 emoji=%4")
          .arg(flag(event.added), event.messageId, r.userId, r.emoji),
      kReactionStateTag);
  // The event for a reaction the user has just added finds the pair present and changes nothing;
  // likewise a removal already applied locally.
  if (event.added) {
    insertReaction(event.messageId, r);
  } else {
    removeReactionOf(event.messageId, r.userId, r.emoji);
  }
}

// ----- the user's own reactions -----

QCoro::Task<> ReactionNotifier::addReaction(QString messageId, QString emoji) {
  const auto userId = currentUserId();
  if (!userId) {
    co_return;
  }
  log(QStringLiteral("addReaction enter msg=%1 user=%2 emoji=%3").arg(messageId, *userId, emoji),
      kReactionStateTag);
  // Remembered for the undo below. The request is sent even when the pair was already held.
  const bool inserted = insertReaction(messageId, models::Reaction{*userId, emoji});
  auto sending = state::sendOrUndo(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->addReaction(messageId, emoji);
        co_await tasks_.guard(call);
        log(QStringLiteral("addReaction RPC ok msg=%1 emoji=%2").arg(messageId, emoji),
            kReactionStateTag);
      },
      [](const std::exception_ptr& error) {
        // Rethrown so that the catch clauses can sort the failure by type; whatever is not a gRPC
        // error is undone.
        try {
          std::rethrow_exception(error);
        } catch (const api::GrpcError& e) {
          log(QStringLiteral("addReaction RPC error: code=%1 msg=%2")
                  .arg(e.code())
                  .arg(QString::fromStdString(e.message())),
              kReactionStateTag);
          if (e.code() == grpc::StatusCode::ALREADY_EXISTS) {
            return state::Refusal::Keep;
          }
          return e.code() == grpc::StatusCode::NOT_FOUND ? state::Refusal::UndoQuietly
                                                         : state::Refusal::Undo;
        } catch (...) {
          log(QStringLiteral("addReaction non-grpc error: ") + errorText(error), kReactionStateTag);
          return state::Refusal::Undo;
        }
      },
      [&] {
        // If the user held this reaction before the call, a failed request must not take it away.
        if (inserted) {
          removeReactionOf(messageId, *userId, emoji);
        }
      },
      [](const std::exception_ptr& error) {
        log(QStringLiteral("Failed to add reaction: ") + errorText(error), kReactionStateTag);
      });
  co_await tasks_.guard(sending);
}

QCoro::Task<> ReactionNotifier::removeReaction(QString messageId, QString emoji) {
  const auto userId = currentUserId();
  if (!userId) {
    co_return;
  }
  // Empty when the pair was not held; the request still goes out, but a refusal then has nothing
  // to restore.
  const std::optional<models::Reaction> removed = removeReactionOf(messageId, *userId, emoji);
  auto sending = state::sendOrUndo(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->removeReaction(messageId, emoji);
        co_await tasks_.guard(call);
      },
      [](const std::exception_ptr& error) {
        return api::grpcCodeOf(error) == grpc::StatusCode::NOT_FOUND ? state::Refusal::Keep
                                                                     : state::Refusal::Undo;
      },
      [&] {
        if (removed) {
          // Goes through insertReaction, so a pair the stream brought back in the meantime is not
          // doubled.
          insertReaction(messageId, *removed);
        }
      },
      [](const std::exception_ptr& error) {
        log(QStringLiteral("Failed to remove reaction: ") + errorText(error), kReactionStateTag);
      });
  co_await tasks_.guard(sending);
}

QCoro::Task<> ReactionNotifier::resync() {
  // Cleared before the stream reopens, so events from the new stream land in the empty state and
  // are not wiped.
  setState(ReactionState{});
  if (channelId_) {
    subscribeToChannel(*channelId_);
  }
  co_return;
}

const state::Provider<ReactionNotifier> reactionProvider(
    QStringLiteral("reaction"), [](state::Ref& ref) {
      // The user lookup below runs long after this builder has returned, so it captures the
      // container rather than the ref parameter.
      state::ProviderContainer* container = &ref.container();
      ReactionNotifier::Services services;
      services.client = &ref.read(grpcClientProvider);
      services.recovery = &ref.read(connectionRecoveryServiceProvider);
      services.scheduler = &ref.read(schedulerProvider).get();
      // Read when used: the sign-in state is no dependency, so its changes
      // leave this notifier alive (the account reset replaces it).
      services.currentUserId = [container]() -> std::optional<QString> {
        const auto& user = container->read(currentUserProvider).state();
        return user ? std::optional<QString>(user->id) : std::nullopt;
      };
      auto notifier = std::make_unique<ReactionNotifier>(std::move(services));
      // The raw pointer is taken while notifier still owns the object, before the return moves it
      // out.
      ref.onDispose([raw = notifier.get()] { raw->dispose(); });
      return notifier;
    });

}  // namespace marlune
