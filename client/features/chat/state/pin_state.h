#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/channel_models.h"
#include "core/models/chat/chat_models.h"
#include "core/services/api/connection_recovery_service.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace marlune::api {
class GrpcClient;
}

namespace marlune {

// Every loaded channel's pins, newest pin first, one per message, and the ids
// of all of them. Kept across channel switches until a resync or an account
// reset. Any change that gives no error clears the error.
struct PinState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
 public:
  QHash<QString, QList<models::PinnedMessageInfo>> pinsByChannel;
  QSet<QString> pinnedMessageIds;
  bool isLoading = false;        // the current channel's list is being fetched
  std::optional<QString> error;  // the last fetch's failure

  struct Changes {
    std::optional<QHash<QString, QList<models::PinnedMessageInfo>>> pinsByChannel;
    std::optional<QSet<QString>> pinnedMessageIds;
    std::optional<bool> isLoading;
    std::optional<QString> error;  // never carried over
  };
  PinState copyWith(Changes changes) const;

  QList<models::PinnedMessageInfo> pinsOf(const QString& channelId) const {
    return pinsByChannel.value(channelId);
  }
  Q_INVOKABLE bool isPinned(const QString& messageId) const {
    return pinnedMessageIds.contains(messageId);
  }
  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
};

// Newest pin first; pins of equal time keep their order.
QList<models::PinnedMessageInfo> sortPinsNewestFirst(QList<models::PinnedMessageInfo> pins);

// The client-wide pins ("pinProvider" in the account reset): loads the
// channel it follows and keeps it current through that channel's pin stream,
// applies the user's pins and unpins at once and undoes them when refused.
// Direct-message pins are decrypted before they enter the state.
class PinNotifier : public state::Notifier<PinState>, public api::Resyncable {
  Q_OBJECT
  Q_PROPERTY(marlune::PinState state READ state NOTIFY changed)

 public:
  struct Services {
    api::GrpcClient* client = nullptr;
    api::ConnectionRecoveryService* recovery = nullptr;  // registered while alive; may be none
    Scheduler* scheduler = nullptr;                      // the reconnect backoff
    std::function<QDateTime()> now;                      // the wall clock of optimistic pins
    // A channel record (for its type and members), none when unknown.
    std::function<std::optional<models::ChannelInfo>(const QString&)> channelById;
    // Makes sure a direct message's keys are cached; may fail.
    std::function<QCoro::Task<>(QString channelId, QStringList members)> ensureChannelKeys;
    // The message with its content decrypted or the placeholder of the
    // failure; none while the crypto service does not exist.
    std::function<models::ChatMessage(const models::ChatMessage&)> decrypt;
    unsigned reconnectSeed = std::random_device{}();
  };

  explicit PinNotifier(Services services, QObject* parent = nullptr);
  ~PinNotifier() override;

  // Loads the channel's pins and follows its pin stream. A failed load is the
  // state's error (the previous pins stay) and the stream opens all the same.
  // Only the latest call publishes its list and keeps a stream: an earlier
  // one still waiting for its list ends without a change.
  QCoro::Task<> subscribeToChannel(QString channelId);
  // Nothing when the message is pinned already. ALREADY_EXISTS keeps the
  // optimistic pin; any other failure removes it and is rethrown.
  QCoro::Task<> pinMessage(QString messageId, QString channelId);
  // NOT_FOUND keeps it unpinned; any other failure puts the pin back in its
  // place and is rethrown.
  QCoro::Task<> unpinMessage(QString messageId, QString channelId);
  // Empties the state and reloads the current channel.
  QCoro::Task<> resync() override;
  QString debugLabel() const override { return QStringLiteral("PinNotifier"); }

  // One stream event; keyed by its own channel. Also for tests.
  void handlePinEvent(const models::PinEventInfo& event);
  // Unregisters, closes the stream and stops the backoff; nothing reopens.
  void dispose();

  std::optional<QString> currentChannelId() const { return channelId_; }
  bool streamOpen() const { return static_cast<bool>(stream_); }
  const ReconnectionHelper& reconnector() const { return reconnector_; }

 private:
  void insertPin(const QString& channelId, models::PinnedMessageInfo pin);
  std::optional<models::PinnedMessageInfo> removePin(const QString& channelId,
                                                     const QString& messageId);
  void replaceChannelPins(const QString& channelId, QList<models::PinnedMessageInfo> pins);
  QList<models::PinnedMessageInfo> decryptPins(QList<models::PinnedMessageInfo> pins) const;
  std::optional<models::ChatMessage> decryptIfPresent(
      const std::optional<models::ChatMessage>& message) const;
  QCoro::Task<> ensureDmChannelKeys(QString channelId);
  QDateTime now() const;
  void openStream(const QString& channelId);
  void scheduleReconnect();

  Services services_;
  ReconnectionHelper reconnector_;
  std::shared_ptr<void> stream_;
  std::optional<QString> channelId_;
  std::uint64_t subscription_ = 0;  // raised by every subscribeToChannel
  bool registered_ = false;
  bool disposed_ = false;
  TaskScope tasks_;  // last: ends first
};

// The one pin state of the container (account-scoped).
extern const state::Provider<PinNotifier> pinProvider;

// What the pins popover tells the user when an unpin fails.
QString unpinFailureText(const std::exception_ptr& error);

}  // namespace marlune
