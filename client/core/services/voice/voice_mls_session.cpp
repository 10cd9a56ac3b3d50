/*
 * Runs the key agreement for one voice channel as a chain of callbacks and coroutines. start()
 * checks the preconditions, then beginHandshake() creates the party, opens the server stream, arms
 * a watchdog and submits a key package. The answer decides whether this member creates the group
 * or waits for a welcome on the stream. Both paths, and later commits, end in captureVoiceKey(),
 * which hands the key to the owner. Owner callbacks and awaits can end the session midway, so code
 * after them tests disposed_ again, and generation_ tells a restarted handshake from its
 * predecessor.
 */
#include "core/services/voice/voice_mls_session.h"

#include "core/async/task.h"
#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/utils/log.h"

#include "marlune/keys.pb.h"

#include <QRegularExpression>

#include <array>

namespace marlune::voice {

namespace {

QString boolText(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The view borrows the string's bytes, so the protobuf message that holds them must outlive it.
ByteView viewOf(const std::string& data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

}  // namespace

QString VoiceMlsEvent::text() const {
  struct Text {
    QString operator()(const VoiceMlsEpoch& e) const {
      return QStringLiteral("epoch(%1, fp=%2, isFounder=%3)")
          .arg(QString::number(e.epoch), e.fp, boolText(e.isFounder));
    }
    QString operator()(const VoiceMlsDisabled& e) const {
      return QStringLiteral("disabled(") + e.reason + QLatin1Char(')');
    }
    QString operator()(const VoiceMlsWarning& e) const {
      return QStringLiteral("warning(") + e.message + QLatin1Char(')');
    }
    QString operator()(const VoiceMlsRoleEvent& e) const {
      return e.role == VoiceMlsRole::founder ? QStringLiteral("role(VoiceMlsRole.founder)")
                                             : QStringLiteral("role(VoiceMlsRole.joiner)");
    }
    QString operator()(const VoiceMlsStreamClosed&) const { return QStringLiteral("streamClosed"); }
  };
  // std::visit needs an overload for each alternative, so a new event kind without one fails to
  // compile.
  return std::visit(Text{}, kind_);
}

// Byte i is XORed into slot i % 4: the key 01 02 03 04 05 folds to 04 02 03 04 and gives
// "04020304". An empty key gives "00000000".
QString voiceKeyFingerprint(ByteView key) {
  std::array<std::uint8_t, 4> folded{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    folded[i % 4] ^= key[i];
  }
  QString out;
  for (std::uint8_t byte : folded) {
    // Two digits with zero fill keep the length fixed: 0x0a becomes "0a", not "a".
    out += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
  }
  return out;
}

std::optional<Bytes> parseUuidBytes(const QString& id) {
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"),
      QRegularExpression::CaseInsensitiveOption);
  // The shape is checked first because fromHex() skips characters that are not hex digits and
  // would turn a malformed id into a wrong number of bytes.
  if (!pattern.match(id).hasMatch()) {
    return std::nullopt;
  }
  const QByteArray raw = QByteArray::fromHex(QString(id).remove(QLatin1Char('-')).toLatin1());
  return Bytes(raw.begin(), raw.end());
}

// Defined here so that the header needs no gRPC stream type. Resetting stream_ destroys the call
// with it.
struct VoiceMlsSession::Stream {
  std::unique_ptr<api::ServerStream<::marlune::MlsServerMessage>> call;
};

VoiceMlsSession::VoiceMlsSession(Params params) : p_(std::move(params)) {
  if (!p_.scheduler) {
    p_.scheduler = &Scheduler::system();
  }
}

VoiceMlsSession::~VoiceMlsSession() {
  // Closed before the rest is torn down, because the guarded coroutines use this object after
  // their awaits.
  tasks_.close();
  cancelWatchdog();
  stream_.reset();
}

void VoiceMlsSession::report(VoiceMlsEvent event) {
  // A disposed session may still finish work in flight (it lives on until its
  // leave ends): its owner, which may be gone, hears nothing more.
  if (retired_) {
    return;
  }
  if (p_.console) {
    p_.console(QStringLiteral("[VoiceMls][") + p_.channelId + QStringLiteral("] ") + event.text(),
               0);
  }
  if (p_.onEvent) {
    p_.onEvent(event);
  }
}

void VoiceMlsSession::start() {
  if (disposed_) {
    return;
  }
  if (!p_.crypto || !p_.crypto->mlsAvailable()) {
    report(VoiceMlsDisabled{QStringLiteral("MLS symbols not available in DLL")});
    return;
  }
  // A live party means a handshake is running or done, so a second start() changes nothing. The
  // early exits around this test leave disposed_ unset, so start() may be called again after them.
  if (party_) {
    return;
  }
  auto bytes = parseUuidBytes(p_.userId);
  if (!bytes) {
    report(VoiceMlsDisabled{QStringLiteral("user_id is not a UUID: ") + p_.userId});
    return;
  }
  idBytes_ = std::move(bytes);
  retryCount_ = 0;
  beginHandshake();
}

void VoiceMlsSession::beginHandshake() {
  if (disposed_ || !idBytes_) {
    return;
  }
  try {
    party_ = std::make_unique<VoiceMlsParty>(*p_.crypto, *idBytes_);
  } catch (const std::exception& e) {
    // Not final: nothing was set up.
    report(VoiceMlsDisabled{QStringLiteral("mlsPartyNew failed: ") + errorText(e)});
    return;
  }
  // The stream is opened before the key package is submitted, so that a welcome sent in response
  // finds a listener.
  subscribeToStream();
  // A stream that fails to start has already gone through fail(), which dropped the party that
  // runHandshake() would use.
  if (disposed_) {
    return;
  }
  armWatchdog();
  // The coroutine keeps the number it was started with. The first handshake gets 1; a restart
  // raises the counter to 2 to outdate it, and the new handshake gets 3.
  spawn(runHandshake(++generation_));
}

QCoro::Task<> VoiceMlsSession::runHandshake(std::uint64_t generation) {
  Bytes keyPackage;
  try {
    keyPackage = party_->generateKeyPackage();
  } catch (const std::exception& e) {
    fail(QStringLiteral("generate_key_package failed"), errorText(e));
    co_return;
  }
  ::marlune::SubmitMlsKeyPackageResponse answer;
  try {
    auto call = p_.client->submitMlsKeyPackage(p_.channelId, std::move(keyPackage));
    answer = co_await tasks_.guard(call);
  } catch (const std::exception& e) {
    // A late error from an outdated handshake must not end the one that replaced it.
    if (!disposed_ && generation == generation_) {
      fail(QStringLiteral("SubmitKeyPackage RPC failed"), errorText(e));
    }
    co_return;
  }
  if (disposed_ || !party_ || generation != generation_) {
    co_return;
  }
  // A joiner's part ends here with the watchdog still armed: its group comes from handleWelcome(),
  // and if none arrives in time the handshake restarts.
  if (!answer.you_are_founder()) {
    report(VoiceMlsRoleEvent{VoiceMlsRole::joiner});
    co_return;
  }
  founder_ = true;
  report(VoiceMlsRoleEvent{VoiceMlsRole::founder});
  // The event handler may have called dispose(), which moves the party away.
  if (disposed_ || !party_) {
    co_return;
  }
  try {
    // The gateway's identity and signature key go into the group as an external sender, so they
    // must be known before the group is created.
    const auto& gateway = answer.gateway_identity();
    party_->createGroupWithExternalSenders(viewOf(gateway.name()),
                                           viewOf(gateway.signature_public_key()));
    Bytes info = party_->publishGroupInfo();
    auto call = p_.client->publishMlsGroupInfo(p_.channelId, std::move(info));
    co_await tasks_.guard(call);
  } catch (const std::exception& e) {
    if (!disposed_ && generation == generation_) {
      fail(QStringLiteral("founder bootstrap failed"), errorText(e));
    }
    co_return;
  }
  if (disposed_ || generation != generation_) {
    co_return;
  }
  // The founder exports its key here only after the group info was published. A proposal handled
  // during that await can capture a key earlier.
  captureVoiceKey();
}

void VoiceMlsSession::subscribeToStream() {
  stream_.reset();
  auto stream = std::make_unique<Stream>();
  try {
    stream->call = p_.client->streamMlsMessages(
        {p_.channelId},
        [this](const ::marlune::MlsServerMessage& message) { handleServerMessage(message); },
        [this](const std::optional<api::GrpcError>& error) {
          if (disposed_) {
            return;
          }
          if (error) {
            fail(QStringLiteral("MLS stream error"), errorText(*error));
            return;
          }
          // Reported before fail(), so the owner sees streamClosed and then disabled. If its
          // handler disposes the session, fail() returns without effect.
          report(VoiceMlsStreamClosed{});
          // Nobody relays the group's changes any more: the media would stay
          // keyed to an epoch the others leave. That is a failed agreement.
          fail(QStringLiteral("MLS stream closed"), QStringLiteral("the server ended the stream"));
        });
  } catch (const std::exception& e) {
    fail(QStringLiteral("streamMlsMessages failed to start"), errorText(e));
    return;
  }
  stream_ = std::move(stream);
}

void VoiceMlsSession::handleServerMessage(const ::marlune::MlsServerMessage& message) {
  if (disposed_ || !party_) {
    return;
  }
  if (message.has_welcome()) {
    handleWelcome(viewOf(message.welcome().data()));
  } else if (message.has_proposal()) {
    handleProposal(viewOf(message.proposal().data()));
  } else if (message.has_commit()) {
    handleCommit(viewOf(message.commit().data()));
  }
}

void VoiceMlsSession::handleWelcome(ByteView data) {
  // The founder, or a member that has already joined, ignores further welcomes.
  if (party_->hasGroup()) {
    return;
  }
  try {
    party_->joinGroup(data);
  } catch (const std::exception& e) {
    // Not final: the welcome may be meant for another member, so the session goes on waiting for
    // its own.
    if (p_.console && !retired_) {
      p_.console(QStringLiteral("joinGroup failed (welcome not for us, or undecryptable): ") +
                     errorText(e),
                 LogLevels::kInfo);
    }
    return;
  }
  captureVoiceKey();
}

void VoiceMlsSession::handleCommit(ByteView data) {
  if (!party_->hasGroup()) {
    return;
  }
  try {
    party_->processIncomingMessage(data);
  } catch (const std::exception&) {
    // A commit that cannot be processed is dropped silently, and the owner keeps the key it was
    // last given.
    return;
  }
  captureVoiceKey();
}

// Feeds the proposal to the party, whose result says whether this member has to commit at once.
// Errors are final before the first epoch, when there is no key to fall back on; later they are
// only warnings.
void VoiceMlsSession::handleProposal(ByteView data) {
  if (!party_->hasGroup()) {
    report(VoiceMlsWarning{QStringLiteral("received proposal before group attached")});
    return;
  }
  bool commitNow = false;
  try {
    commitNow = party_->processIncomingMessage(data);
  } catch (const std::exception& e) {
    if (!lastEpoch_) {
      fail(QStringLiteral("process proposal failed before first epoch"), errorText(e));
    } else {
      report(VoiceMlsWarning{QStringLiteral("ignored unprocessable proposal: ") + errorText(e)});
    }
    return;
  }
  if (!commitNow) {
    return;
  }
  MlsCommitResult result;
  try {
    result = party_->commitPending();
  } catch (const std::exception& e) {
    if (!lastEpoch_) {
      fail(QStringLiteral("commit pending failed before first epoch"), errorText(e));
    } else {
      report(VoiceMlsWarning{QStringLiteral("commit pending failed: ") + errorText(e)});
    }
    return;
  }
  spawn(publishCommit(std::move(result.commit), std::move(result.welcomes)));
  // publishCommit() runs up to its first suspension during the call above, so an immediate failure
  // may already have ended the session. Otherwise the new key is exported without waiting for the
  // server's answer.
  if (!disposed_) {
    captureVoiceKey();
  }
}

// Takes its arguments by value, as the coroutine frame must own them beyond the caller's return.
QCoro::Task<> VoiceMlsSession::publishCommit(Bytes commit, std::vector<Bytes> welcomes) {
  try {
    auto call = p_.client->submitMlsCommit(p_.channelId, std::move(commit), std::move(welcomes));
    co_await tasks_.guard(call);
  } catch (const std::exception& e) {
    if (disposed_) {
      co_return;
    }
    // The own commit refused: the group here moved to an epoch nobody else
    // has, so the media would stay keyed alone. That is a failed agreement.
    fail(QStringLiteral("SubmitCommit failed"), errorText(e));
  }
}

// Reads the epoch and key from the party and passes them on. The first success also ends the
// handshake phase, and from then on an export error is a warning rather than a failure.
void VoiceMlsSession::captureVoiceKey() {
  if (!party_ || !party_->hasGroup()) {
    return;
  }
  std::uint64_t epoch = 0;
  SecretBytes key;
  try {
    epoch = party_->epoch();
    key = party_->exportVoiceKey();
  } catch (const std::exception& e) {
    writeDeveloperLog(QStringLiteral("export_voice_key failed"), QString::fromLatin1("VoiceMls"),
                      LogLevels::kError, errorText(e), std::nullopt);
    if (!lastEpoch_) {
      fail(QStringLiteral("export_voice_key failed before first epoch"), errorText(e));
    } else {
      report(VoiceMlsWarning{QStringLiteral("export_voice_key failed: ") + errorText(e)});
    }
    return;
  }
  // Must be read before lastEpoch_ is set on the next line, or the watchdog would never be
  // cancelled here.
  const bool first = !lastEpoch_;
  lastEpoch_ = epoch;
  if (first) {
    cancelWatchdog();
  }
  report(VoiceMlsEpoch{epoch, voiceKeyFingerprint(key), founder_});
  // The epoch event goes out before the key, and its handler may dispose the session; the key is
  // then withheld.
  if (disposed_) {
    return;
  }
  if (p_.onKey && !retired_) {
    p_.onKey(key, epoch);
  }
}

void VoiceMlsSession::armWatchdog() {
  cancelWatchdog();
  watchdog_ = p_.scheduler->schedule(p_.handshakeTimeoutMs, [this] {
    // The timer has fired, so its id is cleared first; 0 means that none is armed, and
    // cancelWatchdog() then does nothing.
    watchdog_ = 0;
    watchdogFired();
  });
}

void VoiceMlsSession::cancelWatchdog() {
  if (watchdog_ != 0) {
    p_.scheduler->cancel(watchdog_);
    watchdog_ = 0;
  }
}

void VoiceMlsSession::watchdogFired() {
  if (disposed_ || lastEpoch_) {
    return;
  }
  // With kMaxRetries at 2, retryCount_ 0 and 1 restart the handshake, while 2 gives 3 < 3 and
  // fails. That makes three attempts, about 36 s at the default timeout of 12000 ms.
  if (retryCount_ + 1 < kMaxRetries + 1) {
    restartHandshake();
    return;
  }
  fail(QStringLiteral("MLS handshake timed out"),
       QStringLiteral("no epoch within %1s after %2 attempts (role=%3)")
           .arg(p_.handshakeTimeoutMs / 1000)
           .arg(kMaxRetries + 1)
           .arg(founder_ ? QStringLiteral("founder") : QStringLiteral("joiner")));
}

void VoiceMlsSession::restartHandshake() {
  if (disposed_) {
    return;
  }
  ++retryCount_;
  report(VoiceMlsWarning{
      QStringLiteral("MLS handshake retry %1/%2").arg(retryCount_).arg(kMaxRetries)});
  if (disposed_) {
    return;
  }
  cancelWatchdog();
  // The stream goes before the party, so no message for the old group can reach the new one.
  stream_.reset();
  dropParty();
  founder_ = false;
  // A running handshake's late answers belong to the old party.
  ++generation_;
  beginHandshake();
}

void VoiceMlsSession::fail(const QString& reason, const QString& error) {
  if (disposed_) {
    return;
  }
  // Set before the teardown, so that only the first failure counts and anything re-entering the
  // session returns early.
  disposed_ = true;
  if (p_.console) {
    p_.console(QStringLiteral("[VoiceMls] ") + reason + QStringLiteral(": ") + error, 0);
  }
  cancelWatchdog();
  stream_.reset();
  dropParty();
  // Comes last, so the owner's handler finds disposed() true and the party gone.
  report(VoiceMlsDisabled{reason + QStringLiteral(": ") + error});
}

void VoiceMlsSession::dropParty() {
  if (party_) {
    party_->dispose();
    party_.reset();
  }
}

namespace {

// A free coroutine that owns the party and a copy of the channel id, and is not tied to tasks_, so
// it can outlast the session. The client is a plain pointer and must live until the call ends. The
// party is disposed of whether or not the notice succeeds.
QCoro::Task<> leaveGroup(api::GrpcClient* client, QString channelId,
                         std::unique_ptr<VoiceMlsParty> party) {
  try {
    auto call = client->notifyMlsLeave(channelId);
    co_await call;
  } catch (const std::exception& e) {
    // Straight to the console: the session that started this may be gone.
    writeDeveloperLog(QStringLiteral("[VoiceMls] NotifyLeave failed: ") + errorText(e),
                      QStringLiteral("VoiceMls"), LogLevels::kDefault, std::nullopt, std::nullopt);
  }
  party->dispose();
}

QCoro::Task<> nothingLeft() {
  co_return;
}

}  // namespace

// Not a coroutine itself: the flags, watchdog and stream are dealt with during the call, even if
// the returned task is never awaited.
QCoro::Task<> VoiceMlsSession::dispose() {
  retired_ = true;
  // After fail() the party is already gone, so no leave notice is sent; retired_ still silences
  // later callbacks.
  if (disposed_) {
    return nothingLeft();
  }
  disposed_ = true;
  cancelWatchdog();
  stream_.reset();
  if (!party_) {
    return nothingLeft();
  }
  // Runs on without this object, which may be destroyed at once.
  return leaveGroup(p_.client, p_.channelId, std::move(party_));
}

std::optional<std::pair<Bytes, SecretBytes>> VoiceMlsSession::senderRatchetSeed(
    const QString& userId) {
  if (!perSenderExportAvailable()) {
    return std::nullopt;
  }
  auto id = parseUuidBytes(userId);
  if (!id) {
    return std::nullopt;
  }
  try {
    // The id is moved into the result only after this call has used it.
    SecretBytes secret = party_->exportSenderBaseSecret(*id);
    return std::pair{std::move(*id), std::move(secret)};
  } catch (const std::exception& e) {
    report(VoiceMlsWarning{QStringLiteral("export_sender_base_secret failed: ") + errorText(e)});
    return std::nullopt;
  }
}

bool VoiceMlsSession::perSenderExportAvailable() const {
  // The party is null before a handshake and after failing or disposing, so it is tested first.
  return party_ && party_->hasGroup() && party_->perSenderExportAvailable();
}

}  // namespace marlune::voice
