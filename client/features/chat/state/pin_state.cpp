/*
 * Keeps pinned messages per channel, newest first, beside a flat set of pinned message ids, and
 * follows one channel at a time on the server. Following loads the whole list, prepares keys if a
 * pin is encrypted, decrypts and stores the pins, then opens an event stream; when that ends, a
 * scheduled reconnect repeats it all. Stream events and the user's own changes share insertPin and
 * removePin, which update list and id set in one state. The user's changes show before the server
 * answers and are undone unless it already holds the wanted result.
 */
#include "features/chat/state/pin_state.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/grpc_error.h"
#include "core/services/crypto/crypto_service.h"
#include "core/state/sending.h"
#include "core/utils/log.h"
#include "features/channels/state/channels_state.h"
#include "features/crypto/state/crypto_state.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace marlune {
namespace {

const QString kPinStateTag = QStringLiteral("PinProvider");

bool isEncrypted(const std::optional<models::ChatMessage>& message) {
  return message && !message->encryptedContent.isEmpty();
}

}  // namespace

PinState PinState::copyWith(Changes changes) const {
  PinState next = *this;
  if (changes.pinsByChannel) next.pinsByChannel = std::move(*changes.pinsByChannel);
  if (changes.pinnedMessageIds) next.pinnedMessageIds = std::move(*changes.pinnedMessageIds);
  if (changes.isLoading) next.isLoading = *changes.isLoading;
  // Unlike the other fields, error is assigned even when none was given, so a copyWith that leaves
  // it out clears it: {.isLoading = true} at the start of a load drops the last failure.
  next.error = std::move(changes.error);
  return next;
}

// The sort is stable: pins with equal times keep the order they came in.
QList<models::PinnedMessageInfo> sortPinsNewestFirst(QList<models::PinnedMessageInfo> pins) {
  std::stable_sort(pins.begin(), pins.end(),
                   [](const models::PinnedMessageInfo& a, const models::PinnedMessageInfo& b) {
                     return a.pinnedAt > b.pinnedAt;
                   });
  return pins;
}

// The error must hold an exception, as rethrowing a null pointer is undefined. A GrpcError with
// another code falls through to the general text.
QString unpinFailureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const api::GrpcError& e) {
    if (e.code() == grpc::StatusCode::PERMISSION_DENIED) {
      return QStringLiteral("You don't have permission to unpin in this channel.");
    }
  } catch (...) {
  }
  return QStringLiteral("Failed to unpin message.");
}

// The scheduler is dereferenced here and must be set, while recovery may be null. The reconnector
// is built from services_, since the parameter has been moved from, so services_ must stay
// declared before it.
PinNotifier::PinNotifier(Services services, QObject* parent)
    : Notifier(PinState{}, parent),
      services_(std::move(services)),
      reconnector_(*services_.scheduler, std::mt19937(services_.reconnectSeed)) {
  if (services_.recovery != nullptr) {
    services_.recovery->registerResyncable(this);
    registered_ = true;
  }
}

PinNotifier::~PinNotifier() {
  dispose();
}

// Runs from the provider's dispose hook and again from the destructor; registered_ keeps the
// second run from unregistering twice. disposed_ is set before the stream is dropped, so a late
// stream end or timer starts nothing new.
void PinNotifier::dispose() {
  disposed_ = true;
  if (registered_ && services_.recovery != nullptr) {
    services_.recovery->unregisterResyncable(this);
  }
  registered_ = false;
  stream_.reset();
  reconnector_.cancel();
}

QDateTime PinNotifier::now() const {
  return services_.now ? services_.now() : QDateTime::currentDateTime();
}

// ----- the three primitives -----

void PinNotifier::insertPin(const QString& channelId, models::PinnedMessageInfo pin) {
  QList<models::PinnedMessageInfo> list = state().pinsOf(channelId);
  const QString messageId = pin.messageId;
  // Dropping an entry with the same message id first keeps one pin per message, so the server's
  // answer or a stream event replaces the optimistic copy instead of standing beside it.
  list.removeIf([&](const models::PinnedMessageInfo& p) { return p.messageId == messageId; });
  list.append(std::move(pin));
  auto pins = state().pinsByChannel;
  pins.insert(channelId, sortPinsNewestFirst(std::move(list)));
  auto ids = state().pinnedMessageIds;
  ids.insert(messageId);
  setState(
      state().copyWith({.pinsByChannel = std::move(pins), .pinnedMessageIds = std::move(ids)}));
}

// Returns the pin it took out so that unpinMessage can put it back. An unknown channel or message
// gives none and sets no state, so a repeated unpin event changes nothing.
std::optional<models::PinnedMessageInfo> PinNotifier::removePin(const QString& channelId,
                                                                const QString& messageId) {
  auto found = state().pinsByChannel.constFind(channelId);
  if (found == state().pinsByChannel.constEnd()) {
    return std::nullopt;
  }
  QList<models::PinnedMessageInfo> list = *found;
  auto at = std::find_if(list.begin(), list.end(), [&](const models::PinnedMessageInfo& p) {
    return p.messageId == messageId;
  });
  if (at == list.end()) {
    return std::nullopt;
  }
  models::PinnedMessageInfo removed = *at;
  list.erase(at);
  auto pins = state().pinsByChannel;
  pins.insert(channelId, std::move(list));
  auto ids = state().pinnedMessageIds;
  ids.remove(messageId);
  setState(
      state().copyWith({.pinsByChannel = std::move(pins), .pinnedMessageIds = std::move(ids)}));
  return removed;
}

void PinNotifier::replaceChannelPins(const QString& channelId,
                                     QList<models::PinnedMessageInfo> pins) {
  // The id set spans channels, so this channel's old ids are taken out before the new ones go in:
  // with old pins a and b and new pins b and c, a leaves, b and c are present, and ids from other
  // channels stay.
  auto ids = state().pinnedMessageIds;
  for (const auto& old : state().pinsOf(channelId)) {
    ids.remove(old.messageId);
  }
  for (const auto& pin : pins) {
    ids.insert(pin.messageId);
  }
  auto map = state().pinsByChannel;
  map.insert(channelId, sortPinsNewestFirst(std::move(pins)));
  setState(state().copyWith({.pinsByChannel = std::move(map), .pinnedMessageIds = std::move(ids)}));
}

// ----- decryption -----

QList<models::PinnedMessageInfo> PinNotifier::decryptPins(
    QList<models::PinnedMessageInfo> pins) const {
  for (auto& pin : pins) {
    if (!isEncrypted(pin.message)) {
      continue;
    }
    // During a load a missing decrypter is a failure: the throw comes before replaceChannelPins
    // runs, so the stored pins stay as they were and the text becomes the state's error.
    if (!services_.decrypt) {
      throw std::runtime_error("Crypto service unavailable");
    }
    pin.message = services_.decrypt(*pin.message);
  }
  return pins;
}

// For single pins from events and answers a missing decrypter is no failure; the message passes
// through still encrypted.
std::optional<models::ChatMessage> PinNotifier::decryptIfPresent(
    const std::optional<models::ChatMessage>& message) const {
  if (!isEncrypted(message) || !services_.decrypt) {
    return message;
  }
  return services_.decrypt(*message);
}

// Acts on channels of type dm and returns at once for others or an unknown one. A failed setup is
// logged and swallowed so the load goes on to decryption, while cancellation is rethrown to end
// the caller too.
QCoro::Task<> PinNotifier::ensureDmChannelKeys(QString channelId) {
  const auto channel = services_.channelById ? services_.channelById(channelId)
                                             : std::optional<models::ChannelInfo>();
  if (!channel || channel->type != QStringLiteral("dm") || !services_.ensureChannelKeys) {
    co_return;
  }
  try {
    auto setup = services_.ensureChannelKeys(channelId, channel->members);
    co_await tasks_.guard(setup);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    log(QStringLiteral("Pin E2E key setup failed for ") + channelId + QStringLiteral(": ") +
            errorText(std::current_exception()),
        kPinStateTag);
  }
}

// ----- following a channel -----

QCoro::Task<> PinNotifier::subscribeToChannel(QString channelId) {
  // The old stream and any waiting reconnect go first, so neither can bring events or a reload for
  // the channel being left.
  stream_.reset();
  reconnector_.cancelPending();
  channelId_ = channelId;
  // Each call takes the next number. If load 1 is waiting when another call makes it 2, the first
  // sees 1 != 2 after its co_await and returns without storing pins or opening a stream.
  const std::uint64_t mine = ++subscription_;
  setState(state().copyWith({.isLoading = true}));
  try {
    auto call = services_.client->getPinnedMessages(channelId);
    QList<models::PinnedMessageInfo> pins = co_await tasks_.guard(call);
    if (mine != subscription_) {
      co_return;  // a later call follows another channel (or reloads this one)
    }
    const bool anyEncrypted =
        std::any_of(pins.cbegin(), pins.cend(),
                    [](const models::PinnedMessageInfo& p) { return isEncrypted(p.message); });
    if (anyEncrypted) {
      auto keys = ensureDmChannelKeys(channelId);
      co_await tasks_.guard(keys);
      if (mine != subscription_) {
        co_return;
      }
    }
    // The pins are stored before isLoading falls, so no listener sees a finished load with the old
    // list.
    replaceChannelPins(channelId, decryptPins(std::move(pins)));
    setState(state().copyWith({.isLoading = false}));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    // An outdated load's failure must not show its error or end the loading flag of the newer one.
    if (mine != subscription_) {
      co_return;
    }
    const QString text = errorText(std::current_exception());
    log(QStringLiteral("Failed to load pinned messages: ") + text, kPinStateTag);
    setState(state().copyWith({.isLoading = false, .error = text}));
  }
  // Reached after a failed load too, so pin events can still arrive and the end of this stream
  // leads to a fresh load.
  openStream(channelId);
}

void PinNotifier::openStream(const QString& channelId) {
  if (disposed_) {
    return;
  }
  stream_ = std::shared_ptr<void>(services_.client->streamPins(
      channelId,
      [this](const models::PinEventInfo& event) {
        reconnector_.markConnected();
        handlePinEvent(event);
      },
      [this](const std::optional<api::GrpcError>& error) {
        if (error) {
          log(QStringLiteral("Pin stream error: ") + errorText(*error), kPinStateTag);
        } else {
          log(QStringLiteral("Pin stream closed, reconnecting"), kPinStateTag);
        }
        scheduleReconnect();
      }));
}

void PinNotifier::scheduleReconnect() {
  if (disposed_ || !channelId_) {
    return;
  }
  // The reconnect repeats the whole load, not just the stream, to pick up changes made while the
  // stream was down.
  reconnector_.scheduleReconnect([this, channelId = *channelId_] {
    if (!disposed_) {
      spawn(subscribeToChannel(channelId));
    }
  });
}

void PinNotifier::handlePinEvent(const models::PinEventInfo& event) {
  if (!event.pinned) {
    removePin(event.channelId, event.messageId);
    return;
  }
  models::PinnedMessageInfo pin;
  pin.messageId = event.messageId;
  pin.channelId = event.channelId;
  pin.pinnedByUserId = event.pinnedByUserId;
  pin.pinnedByUserName = event.pinnedByUserName;
  // An event without a time counts as pinned now, which sorts it ahead of earlier pins.
  pin.pinnedAt = event.pinnedAt.value_or(now());
  pin.message = decryptIfPresent(event.message);
  insertPin(event.channelId, std::move(pin));
}

// ----- the user's pins -----

QCoro::Task<> PinNotifier::pinMessage(QString messageId, QString channelId) {
  if (state().pinnedMessageIds.contains(messageId)) {
    co_return;
  }
  // This copy has no message, so pinTile titles it "unknown" until the stored pin replaces it.
  models::PinnedMessageInfo optimistic;
  optimistic.messageId = messageId;
  optimistic.channelId = channelId;
  optimistic.pinnedAt = now();
  insertPin(channelId, std::move(optimistic));
  // The lambdas capture parameters by reference, which holds because this coroutine's frame lives
  // until the wait on sending ends.
  auto sending = state::sendOrUndo(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->pinMessage(messageId);
        models::PinnedMessageInfo stored = co_await tasks_.guard(call);
        stored.message = decryptIfPresent(stored.message);
        insertPin(channelId, std::move(stored));
      },
      [](const std::exception_ptr& error) {
        // ALREADY_EXISTS means the server has the pin, so the optimistic one stands.
        return api::grpcCodeOf(error) == grpc::StatusCode::ALREADY_EXISTS ? state::Refusal::Keep
                                                                          : state::Refusal::Undo;
      },
      [&] { removePin(channelId, messageId); },
      [](const std::exception_ptr& error) {
        log(QStringLiteral("Failed to pin message: ") + errorText(error), kPinStateTag);
      });
  co_await tasks_.guard(sending);
}

QCoro::Task<> PinNotifier::unpinMessage(QString messageId, QString channelId) {
  // A pin not in the list still sends the request; an undo then has nothing to restore.
  const std::optional<models::PinnedMessageInfo> removed = removePin(channelId, messageId);
  auto sending = state::sendOrUndo(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->unpinMessage(messageId);
        co_await tasks_.guard(call);
      },
      [](const std::exception_ptr& error) {
        // NOT_FOUND means the server has no such pin, so the removal stands.
        return api::grpcCodeOf(error) == grpc::StatusCode::NOT_FOUND ? state::Refusal::Keep
                                                                     : state::Refusal::Undo;
      },
      [&] {
        if (removed) {
          insertPin(channelId, *removed);
        }
      },
      [](const std::exception_ptr& error) {
        log(QStringLiteral("Failed to unpin message: ") + errorText(error), kPinStateTag);
      });
  co_await tasks_.guard(sending);
}

QCoro::Task<> PinNotifier::resync() {
  // Pins of channels not being followed are dropped as well and are not reloaded here.
  setState(PinState{});
  if (channelId_) {
    auto reload = subscribeToChannel(*channelId_);
    co_await tasks_.guard(reload);
  }
}

const state::Provider<PinNotifier> pinProvider(QStringLiteral("pin"), [](state::Ref& ref) {
  state::ProviderContainer* container = &ref.container();
  PinNotifier::Services services;
  services.client = &ref.read(grpcClientProvider);
  services.recovery = &ref.read(connectionRecoveryServiceProvider);
  services.scheduler = &ref.read(schedulerProvider).get();
  services.now = [] { return QDateTime::currentDateTime(); };
  // Read when used, not dependencies: the channels and key states outlive
  // this notifier's reasons to be rebuilt.
  services.channelById = [container](const QString& id) {
    return container->read(channelsStateProvider).state().channelById(id);
  };
  services.ensureChannelKeys = [container](QString channelId,
                                           QStringList members) -> QCoro::Task<> {
    return container->read(cryptoStateProvider)
        .fetchOrCreateChannelKeys(std::move(channelId),
                                  std::vector<QString>(members.begin(), members.end()));
  };
  services.decrypt = [container](const models::ChatMessage& message) {
    return decryptChatMessageIfNeeded(message, container->read(cryptoServiceProvider)).first;
  };
  auto notifier = std::make_unique<PinNotifier>(std::move(services));
  ref.onDispose([raw = notifier.get()] { raw->dispose(); });
  return notifier;
});

}  // namespace marlune
