// GrpcClient operations: Key exchange, channel keys, MLS and user events.
#include "core/services/api/ops/ops_support.h"

#include "marlune/keys.grpc.pb.h"
#include "marlune/user_events.grpc.pb.h"

namespace marlune::api {
namespace {

using ChannelKeyApi = AsyncApi<::marlune::ChannelKeyService>;
using KeyExchangeApi = AsyncApi<::marlune::KeyExchangeService>;
using MlsApi = AsyncApi<::marlune::MlsService>;
using UserEventsApi = AsyncApi<::marlune::UserEventsService>;

}  // namespace

namespace {

// Copies the bytes with their explicit length, so zero bytes inside a key or ciphertext do not cut
// it short: the 4 bytes 01 00 02 03 give a string of size 4. Empty input gives an empty string.
std::string wire(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

QCoro::Task<std::vector<::marlune::GetPublicKeyResponse>> GrpcClient::getMultiplePublicKeys(
    std::vector<QString> userIds) {
  ::marlune::GetMultiplePublicKeysRequest request;
  // Ids go out in the caller's order with duplicates kept. An empty vector still makes the call,
  // with no ids in it.
  for (const QString& id : userIds) {
    request.add_user_ids(id.toStdString());
  }
  return converted<::marlune::KeyExchangeService>(
      &KeyExchangeApi::GetMultiplePublicKeys, std::move(request),
      [](const ::marlune::GetMultiplePublicKeysResponse& reply) {
        // The entries are copied out because the reply is only borrowed here. Nothing lines them
        // up with userIds, so a caller must not assume that the entry at index 2 belongs to the
        // third id.
        return std::vector<::marlune::GetPublicKeyResponse>(reply.keys().begin(),
                                                            reply.keys().end());
      });
}

QCoro::Task<> GrpcClient::setPublicKey(Bytes publicKey) {
  ::marlune::SetPublicKeyRequest request;
  request.set_public_key(wire(publicKey));
  return acknowledged<::marlune::KeyExchangeService>(&KeyExchangeApi::SetPublicKey,
                                                     std::move(request));
}

// The whole reply is the result, so there is no converter: the coroutine awaits the call and
// returns the message as it came.
QCoro::Task<::marlune::GetKeyBackupResponse> GrpcClient::getKeyBackup() {
  ::marlune::GetKeyBackupRequest request;
  auto call = refreshingCall<::marlune::KeyExchangeService>(&KeyExchangeApi::GetKeyBackup,
                                                            std::move(request));
  ::marlune::GetKeyBackupResponse reply = co_await call;
  // The local is not const, which lets co_return move the message out instead of copying its byte
  // fields.
  co_return reply;
}

QCoro::Task<::marlune::ReportBackupAttemptResponse> GrpcClient::reportBackupAttempt(bool success) {
  ::marlune::ReportBackupAttemptRequest request;
  // Both outcomes are reported through this one call, so a caller has to invoke it after a failed
  // attempt as well as after a successful one.
  request.set_success(success);
  auto call = refreshingCall<::marlune::KeyExchangeService>(&KeyExchangeApi::ReportBackupAttempt,
                                                            std::move(request));
  ::marlune::ReportBackupAttemptResponse reply = co_await call;
  co_return reply;
}

// Wrap and salt have the same type, so swapping the arguments still compiles; the wrapped key
// comes first. Both travel in one request, so one is not sent without the other.
QCoro::Task<> GrpcClient::setRecoveryPhraseWrap(Bytes wrappedSkRecov, Bytes saltRecov) {
  ::marlune::SetRecoveryPhraseWrapRequest request;
  request.set_wrapped_sk_recov(wire(wrappedSkRecov));
  request.set_salt_recov(wire(saltRecov));
  return acknowledged<::marlune::KeyExchangeService>(&KeyExchangeApi::SetRecoveryPhraseWrap,
                                                     std::move(request));
}

// Same argument order as setRecoveryPhraseWrap: the wrap first, then its salt, sent together.
QCoro::Task<> GrpcClient::setExtraPasswordWrap(Bytes extraPwWrap, Bytes extraPwSalt) {
  ::marlune::SetExtraPasswordWrapRequest request;
  request.set_extra_pw_wrap(wire(extraPwWrap));
  request.set_extra_pw_salt(wire(extraPwSalt));
  return acknowledged<::marlune::KeyExchangeService>(&KeyExchangeApi::SetExtraPasswordWrap,
                                                     std::move(request));
}

QCoro::Task<> GrpcClient::removeExtraPasswordWrap() {
  ::marlune::RemoveExtraPasswordWrapRequest request;
  // The request is sent with no field set; it names neither a user nor a wrap.
  return acknowledged<::marlune::KeyExchangeService>(&KeyExchangeApi::RemoveExtraPasswordWrap,
                                                     std::move(request));
}

QCoro::Task<std::vector<::marlune::ChannelKeyBundle>> GrpcClient::getChannelKeys(
    QString channelId) {
  ::marlune::GetChannelKeysRequest request;
  request.set_channel_id(channelId.toStdString());
  // The starting version is fixed at 0, so a caller cannot ask for only the versions newer than
  // those it already holds.
  request.set_since_version(0);
  return converted<::marlune::ChannelKeyService>(
      &ChannelKeyApi::GetChannelKeys, std::move(request),
      [](const ::marlune::GetChannelKeysResponse& reply) {
        // Copied into a vector because the reply is only borrowed by the lambda. The order is the
        // server's; nothing is sorted by version here.
        return std::vector<::marlune::ChannelKeyBundle>(reply.bundles().begin(),
                                                        reply.bundles().end());
      });
}

QCoro::Task<std::int64_t> GrpcClient::setChannelKeys(QString channelId,
                                                     std::vector<WrappedKeyEntry> entries) {
  ::marlune::SetChannelKeysRequest request;
  auto* bundle = request.mutable_bundle();
  bundle->set_channel_id(channelId.toStdString());
  // The version is fixed here and the caller has no say in it. A bundle with another version goes
  // through rotateChannelKey, which takes a bundle the caller has built.
  bundle->set_key_version(1);
  // Each entry becomes one wrapped key, in order: 3 members give 3 keys under the one channel id
  // and version. Duplicate users are not merged, and an empty list sends a bundle without keys.
  for (const WrappedKeyEntry& entry : entries) {
    auto* key = bundle->add_wrapped_keys();
    key->set_user_id(entry.userId.toStdString());
    key->set_encrypted_key(wire(entry.encryptedKey));
    key->set_sender_public_key(wire(entry.senderPublicKey));
    key->set_pq_ciphertext(wire(entry.pqCiphertext));
  }
  auto call = refreshingCall<::marlune::ChannelKeyService>(&ChannelKeyApi::SetChannelKeys,
                                                           std::move(request));
  // Only the number is needed from this reply, so it can stay const; callers should use the
  // returned version and not assume it is 1.
  const ::marlune::SetChannelKeysResponse reply = co_await call;
  co_return static_cast<std::int64_t>(reply.key_version());
}

// Nothing in the bundle is filled in or checked here, unlike in setChannelKeys: channel id, new
// version and wrapped keys must all be set by the caller. The bundle is taken by value so that it
// can be moved into the request.
QCoro::Task<std::int64_t> GrpcClient::rotateChannelKey(::marlune::ChannelKeyBundle bundle) {
  ::marlune::RotateChannelKeyRequest request;
  *request.mutable_new_bundle() = std::move(bundle);
  return converted<::marlune::ChannelKeyService>(
      &ChannelKeyApi::RotateChannelKey, std::move(request),
      [](const ::marlune::RotateChannelKeyResponse& reply) {
        return static_cast<std::int64_t>(reply.new_key_version());
      });
}

std::unique_ptr<ServerStream<::marlune::ChannelKeyBundle>> GrpcClient::streamKeyRotations(
    const std::vector<QString>& channelIds,
    ServerStream<::marlune::ChannelKeyBundle>::OnItem onItem,
    ServerStream<::marlune::ChannelKeyBundle>::OnDone onDone) {
  ::marlune::StreamKeyRotationsRequest request;
  // The ids are copied before the stream opens, so the reference is needed only during this call.
  // Later changes to the caller's list do not reach the stream; following another channel takes a
  // new one.
  for (const QString& id : channelIds) {
    request.add_channel_ids(id.toStdString());
  }
  // No converter is passed, so onItem receives the wire bundle itself.
  return openStream<::marlune::ChannelKeyService>(
      &ChannelKeyApi::StreamKeyRotations, std::move(request), std::move(onItem), std::move(onDone));
}

QCoro::Task<::marlune::SubmitMlsKeyPackageResponse> GrpcClient::submitMlsKeyPackage(
    QString channelId, Bytes keyPackage) {
  ::marlune::SubmitMlsKeyPackageRequest request;
  request.set_channel_id(channelId.toStdString());
  // The package sits in a nested message that the mutable accessor creates on first use; commits
  // and welcomes below are wrapped the same way.
  request.mutable_key_package()->set_data(wire(keyPackage));
  auto call = refreshingCall<::marlune::MlsService>(&MlsApi::SubmitKeyPackage, std::move(request));
  ::marlune::SubmitMlsKeyPackageResponse reply = co_await call;
  co_return reply;
}

QCoro::Task<> GrpcClient::publishMlsGroupInfo(QString channelId, Bytes groupInfo) {
  ::marlune::PublishMlsGroupInfoRequest request;
  request.set_channel_id(channelId.toStdString());
  request.set_group_info(wire(groupInfo));
  return acknowledged<::marlune::MlsService>(&MlsApi::PublishGroupInfo, std::move(request));
}

QCoro::Task<> GrpcClient::submitMlsCommit(QString channelId, Bytes commit,
                                          std::vector<Bytes> welcomes) {
  ::marlune::SubmitMlsCommitRequest request;
  request.set_channel_id(channelId.toStdString());
  request.mutable_commit()->set_data(wire(commit));
  // Welcomes share the request with their commit, so both arrive in one call. Two welcomes give
  // two entries in the same order; an empty list sends the commit alone.
  for (const Bytes& welcome : welcomes) {
    request.add_welcomes()->set_data(wire(welcome));
  }
  return acknowledged<::marlune::MlsService>(&MlsApi::SubmitCommit, std::move(request));
}

// Only tells the server about the leave. No local group state is touched here, so that remains the
// caller's work.
QCoro::Task<> GrpcClient::notifyMlsLeave(QString channelId) {
  ::marlune::NotifyMlsLeaveRequest request;
  request.set_channel_id(channelId.toStdString());
  return acknowledged<::marlune::MlsService>(&MlsApi::NotifyLeave, std::move(request));
}

std::unique_ptr<ServerStream<::marlune::MlsServerMessage>> GrpcClient::streamMlsMessages(
    const std::vector<QString>& channelIds,
    ServerStream<::marlune::MlsServerMessage>::OnItem onItem,
    ServerStream<::marlune::MlsServerMessage>::OnDone onDone) {
  ::marlune::StreamMlsMessagesRequest request;
  // As in streamKeyRotations, the set of channels is fixed when the stream opens.
  for (const QString& id : channelIds) {
    request.add_channel_ids(id.toStdString());
  }
  return openStream<::marlune::MlsService>(&MlsApi::StreamMlsMessages, std::move(request),
                                           std::move(onItem), std::move(onDone));
}

std::unique_ptr<ServerStream<::marlune::UserEvent>> GrpcClient::streamUserEvents(
    ServerStream<::marlune::UserEvent>::OnItem onItem,
    ServerStream<::marlune::UserEvent>::OnDone onDone) {
  ::marlune::StreamUserEventsRequest request;
  // Reopening asks from 0 again and not from the last event seen, so a consumer that reconnects
  // should be ready for events it has already handled.
  request.set_since_sequence(0);
  return openStream<::marlune::UserEventsService>(
      &UserEventsApi::StreamUserEvents, std::move(request), std::move(onItem), std::move(onDone));
}

}  // namespace marlune::api
