#pragma once

#include "core/async/task_scope.h"
#include "core/utils/scheduler.h"
#include "core/utils/secret_bytes.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace marlune {
class CryptoFFI;
class VoiceMlsParty;
class MlsServerMessage;
namespace api {
class GrpcClient;
}
}  // namespace marlune

namespace marlune::voice {

enum class VoiceMlsRole { founder, joiner };

struct VoiceMlsEpoch {
  std::uint64_t epoch = 0;
  QString fp;
  bool isFounder = false;
};
struct VoiceMlsDisabled {
  QString reason;
};
struct VoiceMlsWarning {
  QString message;
};
struct VoiceMlsRoleEvent {
  VoiceMlsRole role = VoiceMlsRole::joiner;
};
struct VoiceMlsStreamClosed {};

// What a media-key session reports, in the order it happens.
class VoiceMlsEvent {
 public:
  using Kind = std::variant<VoiceMlsEpoch, VoiceMlsDisabled, VoiceMlsWarning, VoiceMlsRoleEvent,
                            VoiceMlsStreamClosed>;
  template <typename T>
  requires std::is_constructible_v<Kind, T> VoiceMlsEvent(T kind)
      : kind_(std::move(kind)) {}  // NOLINT(google-explicit-constructor)
  const Kind& kind() const { return kind_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&kind_);
  }
  // "epoch(3, fp=0a1b2c3d, isFounder=true)", "disabled(reason)", "warning(text)",
  // "role(VoiceMlsRole.joiner)", "streamClosed".
  QString text() const;

 private:
  Kind kind_;
};

// The media key XOR-folded to 4 bytes, as 8 lower-case hex digits (a label only).
QString voiceKeyFingerprint(ByteView key);
// A UUID text (any case, with its dashes) as its 16 bytes; none otherwise.
std::optional<Bytes> parseUuidBytes(const QString& id);

// One client's membership in the MLS group of one voice channel: publishes a
// key package, founds the group or waits for a welcome, follows proposals and
// commits, and exports a media key after every change of epoch. A watchdog
// restarts a handshake that reaches no epoch, twice; failing or disposing is
// final. UI thread only.
class VoiceMlsSession {
 public:
  using EventCallback = std::function<void(const VoiceMlsEvent&)>;
  using KeyCallback = std::function<void(ByteView key, std::uint64_t epoch)>;
  using Console = std::function<void(const QString& text, int level)>;
  static constexpr int kMaxRetries = 2;

  struct Params {
    api::GrpcClient* client = nullptr;
    const CryptoFFI* crypto = nullptr;
    Scheduler* scheduler = nullptr;
    QString channelId;
    QString userId;
    EventCallback onEvent;
    KeyCallback onKey;
    int handshakeTimeoutMs = 12000;
    // Developer console lines, under "VoiceMls".
    Console console;
  };

  explicit VoiceMlsSession(Params params);
  ~VoiceMlsSession();
  VoiceMlsSession(const VoiceMlsSession&) = delete;
  VoiceMlsSession& operator=(const VoiceMlsSession&) = delete;

  void start();
  // Tells the server the member leaves (when a party still exists) and frees
  // the party. Idempotent; the object may be destroyed before it ends.
  QCoro::Task<> dispose();

  std::optional<std::pair<Bytes, SecretBytes>> senderRatchetSeed(const QString& userId);
  bool perSenderExportAvailable() const;
  bool disposed() const { return disposed_; }
  bool isFounder() const { return founder_; }
  std::optional<std::uint64_t> lastEpoch() const { return lastEpoch_; }

 private:
  struct Stream;
  void report(VoiceMlsEvent event);
  void beginHandshake();
  QCoro::Task<> runHandshake(std::uint64_t generation);
  void subscribeToStream();
  void handleServerMessage(const ::marlune::MlsServerMessage& message);
  void handleWelcome(ByteView data);
  void handleCommit(ByteView data);
  void handleProposal(ByteView data);
  QCoro::Task<> publishCommit(Bytes commit, std::vector<Bytes> welcomes);
  void captureVoiceKey();
  void armWatchdog();
  void watchdogFired();
  void restartHandshake();
  void fail(const QString& reason, const QString& error);
  void cancelWatchdog();
  void dropParty();

  Params p_;
  std::unique_ptr<VoiceMlsParty> party_;
  std::unique_ptr<Stream> stream_;
  Scheduler::TimerId watchdog_ = 0;
  bool founder_ = false;
  bool disposed_ = false;
  bool retired_ = false;  // disposed by its owner: no callback runs any more
  int retryCount_ = 0;
  std::optional<Bytes> idBytes_;
  std::optional<std::uint64_t> lastEpoch_;
  // Counts handshakes, so that a restarted one's late answers are dropped.
  std::uint64_t generation_ = 0;
  TaskScope tasks_;  // last
};

}  // namespace marlune::voice
