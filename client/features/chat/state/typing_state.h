#pragma once

#include "core/models/chat/chat_models.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace marlune {
class TypingIndicator;
}

namespace marlune::api {
class GrpcClient;
template <typename Item>
class ServerStream;
}  // namespace marlune::api

namespace marlune {

struct Typist {
  QString userId;
  QString username;
  bool operator==(const Typist&) const = default;
};

// Who is typing in one channel, in the order they started.
struct TypingState {
  Q_GADGET
  Q_PROPERTY(int count READ count CONSTANT)
 public:
  QList<Typist> typists;

  int count() const { return static_cast<int>(typists.size()); }
  bool contains(const QString& userId) const;
};

// The names of the typists other than `ownUserId`, in order.
QStringList visibleTypistNames(const TypingState& state, const QString& ownUserId);
// "Ann is typing", "Ann and Bob are typing", "Ann, Bob, and Cid are typing",
// "Ann, Bob, and 3 others are typing"; empty for no names.
QString typingLine(const QStringList& names);

// One channel's typing state ("typingState", keyed by channel id): follows the
// server's typing stream, drops a typist 6 s after their last signal, and
// sends the own signal at most once every 3 s.
class TypingNotifier : public state::Notifier<TypingState> {
  Q_OBJECT
  Q_PROPERTY(marlune::TypingState state READ state NOTIFY changed)
  // The typing line as the bar shows it (the signed-in user left out).
  Q_PROPERTY(QString line READ line NOTIFY changed)

 public:
  static constexpr int kExpiryMs = 6000;
  static constexpr int kThrottleMs = 3000;

  struct Services {
    api::GrpcClient* client = nullptr;
    Scheduler* scheduler = nullptr;
    std::unique_ptr<ReconnectionHelper> reconnector;  // made on `scheduler` when absent
    std::function<std::optional<QString>()> ownUserId;
  };

  TypingNotifier(QString channelId, Services services, QObject* parent = nullptr);
  ~TypingNotifier() override;

  // Cancels the stream, the reconnects and every timer.
  void dispose();

  Q_INVOKABLE void sendTyping();
  // Forgets the user's expiry timer and publishes the map without them.
  Q_INVOKABLE void removeUser(const QString& userId);

  QString line() const;
  // One stream item, as the stream delivers it.
  void onTypingEvent(const models::TypingIndicator& item);

  // For tests.
  bool streamOpen() const;
  const ReconnectionHelper& reconnector() const { return *reconnector_; }

 private:
  void subscribe();
  void scheduleResubscribe();

  QString channelId_;
  api::GrpcClient* client_;
  Scheduler& scheduler_;
  std::unique_ptr<ReconnectionHelper> reconnector_;
  std::function<std::optional<QString>()> ownUserId_;
  std::unique_ptr<api::ServerStream<::marlune::TypingIndicator>> stream_;
  QHash<QString, Scheduler::TimerId> expiry_;
  Scheduler::TimerId throttle_ = 0;
  bool disposed_ = false;
};

extern const state::Family<TypingNotifier, QString> typingStateProvider;

}  // namespace marlune
