#pragma once

#include "core/services/api/grpc_bridge.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace marlune {
class VoiceKickedEvent;
namespace api {
class GrpcClient;
}
}  // namespace marlune

namespace marlune::voice {

class VoiceNotifier;

// The notice's title and body for a kick reason.
QString kickTitle(const QString& reason);
QString kickBody(const QString& reason);

// While the user is signed in, follows the server's voice kicks and leaves the
// session (keeping it rejoinable) with an in-app notice when the kick is for
// the current channel. The stream is reopened with the shared backoff.
class VoiceKickListenerNotifier : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kTag = "VoiceKickListener";
  using Notice =
      std::function<void(const QString& icon, const QString& title, const QString& body)>;

  struct Services {
    api::GrpcClient* client = nullptr;
    VoiceNotifier* voice = nullptr;
    Scheduler* scheduler = nullptr;
    Notice notice;
    unsigned randomSeed = std::random_device{}();
  };

  explicit VoiceKickListenerNotifier(Services services, QObject* parent = nullptr);
  ~VoiceKickListenerNotifier() override;

  void setSignedIn(bool signedIn);
  bool listening() const { return stream_ != nullptr; }

 private:
  void subscribe();
  void scheduleReconnect();
  void handleKick(const ::marlune::VoiceKickedEvent& kick);

  Services services_;
  ReconnectionHelper reconnect_;
  std::unique_ptr<api::ServerStream<::marlune::VoiceKickedEvent>> stream_;
  bool signedIn_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace marlune::voice
