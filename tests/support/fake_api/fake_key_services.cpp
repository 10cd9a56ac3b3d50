// Fake services: key exchange, channel keys, MLS and user events.
#include "fake_api_server.h"
#include "fake_auth_accounts.h"
#include "fake_entry.h"
#include "fake_key_store.h"

#include "marlune/common.pb.h"
#include "marlune/crypto_server.hpp"
#include "marlune/keys.grpc.pb.h"
#include "marlune/marlune_crypto.h"
#include "marlune/user_events.grpc.pb.h"

#include <openssl/rand.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace marlune::fake {

// ----- FakeKeyStore -----

void FakeKeyStore::setPublicKey(const std::string& userId, std::string bytes) {
  // A user seen for the first time gets a fresh entry with version 0, so the first key becomes
  // version 1. The count goes up on each call, even when the bytes are the same as before: storing
  // one key twice gives versions 1 and then 2.
  std::lock_guard lock(mutex_);
  auto& entry = publicKeys_[userId];
  entry.bytes = std::move(bytes);
  ++entry.version;
}

std::optional<FakeKeyStore::PublicKey> FakeKeyStore::publicKey(const std::string& userId) const {
  // The caller gets a copy, so the result stays valid after the lock is released and does not
  // change when the key is replaced later.
  std::lock_guard lock(mutex_);
  auto it = publicKeys_.find(userId);
  if (it == publicKeys_.end()) {
    return std::nullopt;
  }
  return it->second;
}

void FakeKeyStore::removePublicKey(const std::string& userId) {
  // The version counter goes away with the entry, so the next setPublicKey for this user starts
  // again at version 1. Removing an unknown user does nothing.
  std::lock_guard lock(mutex_);
  publicKeys_.erase(userId);
}

FakeKeyStore::Contents FakeKeyStore::contents() const {
  // All three maps are copied under one lock, so the copy is a single consistent moment: no write
  // can fall between the public keys and the bundles.
  std::lock_guard lock(mutex_);
  return Contents{publicKeys_, accounts_, bundles_};
}

void FakeKeyStore::restore(Contents contents) {
  // Replaces the whole store instead of merging: users, accounts and channels that are absent from
  // `contents` are gone afterwards. Later versions continue from the restored ones, because
  // addBundle and setPublicKey derive the next number from what is stored.
  std::lock_guard lock(mutex_);
  publicKeys_ = std::move(contents.publicKeys);
  accounts_ = std::move(contents.accounts);
  bundles_ = std::move(contents.bundles);
}

void FakeKeyStore::setBackup(std::optional<Backup> backup, const std::string& account) {
  // Passing nullopt clears only the backup. The account's recorded attempts and its wraps stay,
  // since they live beside the backup in the same AccountKeys entry.
  std::lock_guard lock(mutex_);
  accounts_[account].backup = std::move(backup);
}

std::optional<FakeKeyStore::Backup> FakeKeyStore::backup(const std::string& account) const {
  // Uses find instead of operator[], so that asking about an unknown account does not create an
  // entry for it. An unknown account and an account without a backup both give nullopt.
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(account);
  return it == accounts_.end() ? std::nullopt : it->second.backup;
}

int FakeKeyStore::reportAttempt(bool success, const std::string& account) {
  std::lock_guard lock(mutex_);
  auto& keys = accounts_[account];
  // The attempt is recorded before the backup is looked at, so reportedAttempts also lists
  // attempts on accounts that have no backup. Those report 0 attempts left.
  keys.attempts.push_back(success);
  if (!keys.backup) {
    return 0;
  }
  // The order of the tests matters: the decrement runs only for a failure and only while the count
  // is above zero, so it cannot go negative. From 5, five failures return 4, 3, 2, 1 and 0, and
  // the fifth sets the lock; a sixth returns 0 again. A success returns the count unchanged and
  // does not refill it.
  if (!success && keys.backup->remainingAttempts > 0 && --keys.backup->remainingAttempts == 0) {
    keys.backup->isLocked = true;
  }
  return keys.backup->remainingAttempts;
}

std::vector<bool> FakeKeyStore::reportedAttempts(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(account);
  return it == accounts_.end() ? std::vector<bool>{} : it->second.attempts;
}

void FakeKeyStore::setRecoveryWrap(std::string wrappedSkRecov, std::string saltRecov,
                                   const std::string& account) {
  std::lock_guard lock(mutex_);
  // The wrap and its salt are replaced as a pair, so a reader under the same mutex cannot see a
  // new wrap with an old salt.
  accounts_[account].recoveryWrap = {std::move(wrappedSkRecov), std::move(saltRecov)};
}

std::pair<std::string, std::string> FakeKeyStore::recoveryWrap(const std::string& account) const {
  std::lock_guard lock(mutex_);
  // An account that is unknown or has no wrap yet gives a pair of empty strings; unlike
  // extraPasswordWrap, there is no separate way to tell "not set".
  auto it = accounts_.find(account);
  return it == accounts_.end() ? std::pair<std::string, std::string>{} : it->second.recoveryWrap;
}

void FakeKeyStore::setExtraPasswordWrap(std::string wrap, std::string salt,
                                        const std::string& account) {
  std::lock_guard lock(mutex_);
  auto& keys = accounts_[account];
  // An empty wrap means removal, and the salt is then ignored. This keeps a rule for readers: when
  // extraPasswordWrap returns a value, its wrap is not empty.
  if (wrap.empty()) {
    keys.extraWrap.reset();
  } else {
    keys.extraWrap = std::make_pair(std::move(wrap), std::move(salt));
  }
}

std::optional<std::pair<std::string, std::string>> FakeKeyStore::extraPasswordWrap(
    const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(account);
  return it == accounts_.end() ? std::nullopt : it->second.extraWrap;
}

std::uint32_t FakeKeyStore::addBundle(::marlune::ChannelKeyBundle bundle) {
  std::lock_guard lock(mutex_);
  // Creates the channel's list on first use. Any key version already in the incoming bundle is
  // overwritten below, so the store alone decides the numbering.
  auto& list = bundles_[bundle.channel_id()];
  std::uint32_t version = 1;
  // The next version is one above the highest stored, not the list's length plus one, so it stays
  // right when restored bundles have gaps. Stored versions 1 and 4 give 5; an empty list gives 1.
  for (const auto& stored : list) {
    version = std::max(version, stored.key_version() + 1);
  }
  bundle.set_key_version(version);
  list.push_back(std::move(bundle));
  return version;
}

std::vector<::marlune::ChannelKeyBundle> FakeKeyStore::bundles(const std::string& channelId) const {
  // Returns copies in the order they were stored, or an empty vector for an unknown channel.
  // GetChannelKeys relies on getting copies, since it moves the bundles into its reply.
  std::lock_guard lock(mutex_);
  auto it = bundles_.find(channelId);
  return it == bundles_.end() ? std::vector<::marlune::ChannelKeyBundle>{} : it->second;
}

void FakeKeyStore::clearBundles(const std::string& channelId) {
  // Versions are derived from the stored bundles, so after clearing, the channel's next bundle is
  // version 1 again.
  std::lock_guard lock(mutex_);
  bundles_.erase(channelId);
}

std::optional<FakeKeyStore::RecoveryChallenge> FakeKeyStore::makeRecoveryChallenge(
    const std::string& publicKey) {
  std::uint8_t value[32];
  // RAND_bytes reports success with 1 only. On any other result the buffer must not be used as a
  // secret, so no challenge is made.
  if (RAND_bytes(value, sizeof value) != 1) {
    return std::nullopt;
  }
  std::uint8_t* wrapped = nullptr;
  std::uint32_t wrappedLen = 0;
  std::uint8_t senderPublic[32] = {};
  std::uint8_t pqCiphertext[1088] = {};
  // The library allocates `wrapped` and sets its length, while the sender key and the ciphertext
  // go into the fixed arrays above. The key's real size is passed along, so the library can judge
  // whether it is a key it can wrap to; a refusal ends in nullopt.
  if (!crypto_hybrid_wrap_key(value, reinterpret_cast<const std::uint8_t*>(publicKey.data()),
                              static_cast<std::uint32_t>(publicKey.size()), &wrapped, &wrappedLen,
                              senderPublic, pqCiphertext)) {
    return std::nullopt;
  }
  RecoveryChallenge out;
  // The parts are joined without separators, so the receiver splits them by position: bytes 0 to
  // 1087 are the ciphertext, 1088 to 1119 the sender's public key, and everything from 1120 on is
  // the wrapped value. Explicit lengths are needed because binary data may contain zero bytes.
  out.challenge.assign(reinterpret_cast<const char*>(pqCiphertext), sizeof pqCiphertext);
  out.challenge.append(reinterpret_cast<const char*>(senderPublic), sizeof senderPublic);
  out.challenge.append(reinterpret_cast<const char*>(wrapped), wrappedLen);
  // The proof is the raw random value itself, so checking an answer comes down to comparing 32
  // bytes with this field.
  out.expectedProof.assign(reinterpret_cast<const char*>(value), sizeof value);
  // The buffer belongs to the library's allocator and must be returned through crypto_free, after
  // its bytes have been copied into the challenge.
  crypto_free(wrapped, wrappedLen);
  return out;
}

bool FakeKeyStore::isUsableSrpVerifier(const std::string& verifier) {
  // Runs the first step of a real SRP login with the verifier and keeps only whether it worked;
  // the started session is thrown away.
  return crypto::server::SrpServer::start(crypto::server::Bytes(verifier.begin(), verifier.end()))
      .has_value();
}

namespace {

// Stores the extra-password layer with the caller's account, where the
// sign-in answers hand it out; nothing for a session of no known account.
void setAccountExtraPasswordLayer(FakeApiState& state, const Caller& caller,
                                  const std::string& wrap, const std::string& salt) {
  // Accounts are kept by email, so the user id is first turned into one. The key store has its own
  // copy of the wrap, which SetExtraPasswordWrap writes separately.
  auto& accounts = state.extension<FakeAuthAccounts>();
  const auto email = accounts.emailOf(caller.user.id());
  if (!email) {
    return;
  }
  // The flag is derived from the wrap and set in the same callback as the wrap and the salt, so
  // the three agree with each other: an empty wrap means no extra password.
  accounts.withAccount(*email, [&](FakeAccount& account) {
    account.hasExtraPw = !wrap.empty();
    account.extraPwWrap = wrap;
    account.extraPwSalt = salt;
  });
}

// Answers the key-exchange calls from the shared FakeKeyStore. Each handler first passes
// enterSignedIn and returns its status at once if it gives one, so the store is touched only after
// that. Public keys are kept by user id, but backups and wraps by `caller.account`, which is empty
// for the default user's session; mixing up the two would store data where the tests and the other
// calls do not look.
class FakeKeyExchangeService final : public ::marlune::KeyExchangeService::Service {
 public:
  // `keys_` is taken from the member `state_`, not from the parameter, which is empty after the
  // move. This works because `state_` is declared before `keys_` and so is initialised first;
  // swapping the two declarations would break it.
  explicit FakeKeyExchangeService(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)), keys_(state_->extension<FakeKeyStore>()) {}

  grpc::Status SetPublicKey(grpc::ServerContext* context,
                            const ::marlune::SetPublicKeyRequest* request,
                            ::marlune::SetPublicKeyResponse* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.KeyExchangeService/SetPublicKey",
                                 *request, reply, &caller)) {
      return *end;
    }
    const std::string me = caller.user.id();
    keys_.setPublicKey(me, request->public_key());
    // The version is read back from the store, which does the counting, so the reply carries the
    // number that GetMultiplePublicKeys will later report.
    reply->set_key_version(keys_.publicKey(me)->version);
    reply->set_success(true);
    return grpc::Status::OK;
  }

  grpc::Status GetMultiplePublicKeys(grpc::ServerContext* context,
                                     const ::marlune::GetMultiplePublicKeysRequest* request,
                                     ::marlune::GetMultiplePublicKeysResponse* reply) override {
    Caller caller;
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.KeyExchangeService/GetMultiplePublicKeys",
                          *request, reply, &caller)) {
      return *end;
    }
    // Users without a key are left out instead of being reported as errors, so the reply can be
    // shorter than the request. Clients have to match entries by user id, not by position. An id
    // asked for twice is answered twice.
    for (const std::string& id : request->user_ids()) {
      if (auto key = keys_.publicKey(id)) {
        auto* entry = reply->add_keys();
        entry->set_user_id(id);
        entry->set_public_key(key->bytes);
        entry->set_key_version(key->version);
      }
    }
    return grpc::Status::OK;
  }

  grpc::Status GetKeyBackup(grpc::ServerContext* context,
                            const ::marlune::GetKeyBackupRequest* request,
                            ::marlune::GetKeyBackupResponse* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.KeyExchangeService/GetKeyBackup",
                                 *request, reply, &caller)) {
      return *end;
    }
    auto backup = keys_.backup(caller.account);
    // The other fields are filled only when there is a backup. Without one, the remaining attempts
    // stay at the default 0, so a client has to look at has_backup before it reads them.
    reply->set_has_backup(backup.has_value());
    if (backup) {
      reply->set_encrypted_backup(backup->encrypted);
      reply->set_is_locked(backup->isLocked);
      reply->set_remaining_attempts(backup->remainingAttempts);
    }
    return grpc::Status::OK;
  }

  grpc::Status ReportBackupAttempt(grpc::ServerContext* context,
                                   const ::marlune::ReportBackupAttemptRequest* request,
                                   ::marlune::ReportBackupAttemptResponse* reply) override {
    Caller caller;
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.KeyExchangeService/ReportBackupAttempt",
                          *request, reply, &caller)) {
      return *end;
    }
    // The client reports whether its own attempt worked; nothing is decrypted here. The store does
    // the counting and the locking.
    reply->set_remaining_attempts(keys_.reportAttempt(request->success(), caller.account));
    return grpc::Status::OK;
  }

  grpc::Status SetRecoveryPhraseWrap(grpc::ServerContext* context,
                                     const ::marlune::SetRecoveryPhraseWrapRequest* request,
                                     ::marlune::SetRecoveryPhraseWrapResponse* reply) override {
    Caller caller;
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.KeyExchangeService/SetRecoveryPhraseWrap",
                          *request, reply, &caller)) {
      return *end;
    }
    keys_.setRecoveryWrap(request->wrapped_sk_recov(), request->salt_recov(), caller.account);
    reply->set_success(true);
    return grpc::Status::OK;
  }

  grpc::Status SetExtraPasswordWrap(grpc::ServerContext* context,
                                    const ::marlune::SetExtraPasswordWrapRequest* request,
                                    ::marlune::SetExtraPasswordWrapResponse* reply) override {
    Caller caller;
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.KeyExchangeService/SetExtraPasswordWrap",
                          *request, reply, &caller)) {
      return *end;
    }
    // The wrap is written to two places: the key store, which tests inspect, and the account that
    // signs in, so that a later sign-in can hand it out.
    keys_.setExtraPasswordWrap(request->extra_pw_wrap(), request->extra_pw_salt(), caller.account);
    setAccountExtraPasswordLayer(*state_, caller, request->extra_pw_wrap(),
                                 request->extra_pw_salt());
    reply->set_success(true);
    return grpc::Status::OK;
  }

  grpc::Status RemoveExtraPasswordWrap(grpc::ServerContext* context,
                                       const ::marlune::RemoveExtraPasswordWrapRequest* request,
                                       ::marlune::RemoveExtraPasswordWrapResponse* reply) override {
    Caller caller;
    if (auto end =
            enterSignedIn(*state_, context, "/marlune.KeyExchangeService/RemoveExtraPasswordWrap",
                          *request, reply, &caller)) {
      return *end;
    }
    keys_.setExtraPasswordWrap({}, {}, caller.account);
    keys_.setBackup(std::nullopt, caller.account);
    reply->set_success(true);
    return grpc::Status::OK;
  }

 private:
  std::shared_ptr<FakeApiState> state_;
  // A reference into the state's extension; holding `state_` by shared pointer keeps the state
  // alive for as long as the service exists.
  FakeKeyStore& keys_;
};

// Keeps channel keys as a growing list of bundles per channel, numbered by
// FakeKeyStore::addBundle. Setting and rotating a key are the same operation here and differ only
// in the reply field that carries the version. Bundles are stored as they arrive, without looking
// at what they hold, and older ones stay available to clients that need to catch up.
class FakeChannelKeyService final : public ::marlune::ChannelKeyService::Service {
 public:
  explicit FakeChannelKeyService(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)), keys_(state_->extension<FakeKeyStore>()) {}

  grpc::Status GetChannelKeys(grpc::ServerContext* context,
                              const ::marlune::GetChannelKeysRequest* request,
                              ::marlune::GetChannelKeysResponse* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.ChannelKeyService/GetChannelKeys",
                                 *request, reply)) {
      return *end;
    }
    for (auto& bundle : keys_.bundles(request->channel_id())) {
      // The comparison is strict, so a client passes the last version it has and gets only newer
      // ones: with versions 1, 2 and 3 stored, since_version 2 returns just 3. Numbering starts at
      // 1, so 0 returns all that addBundle stored.
      if (bundle.key_version() > request->since_version()) {
        *reply->add_bundles() = std::move(bundle);
      }
    }
    return grpc::Status::OK;
  }

  grpc::Status SetChannelKeys(grpc::ServerContext* context,
                              const ::marlune::SetChannelKeysRequest* request,
                              ::marlune::SetChannelKeysResponse* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.ChannelKeyService/SetChannelKeys",
                                 *request, reply)) {
      return *end;
    }
    reply->set_key_version(keys_.addBundle(request->bundle()));
    reply->set_success(true);
    return grpc::Status::OK;
  }

  grpc::Status RotateChannelKey(grpc::ServerContext* context,
                                const ::marlune::RotateChannelKeyRequest* request,
                                ::marlune::RotateChannelKeyResponse* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.ChannelKeyService/RotateChannelKey",
                                 *request, reply)) {
      return *end;
    }
    reply->set_new_key_version(keys_.addBundle(request->new_bundle()));
    reply->set_success(true);
    return grpc::Status::OK;
  }

  grpc::Status StreamKeyRotations(
      grpc::ServerContext* context, const ::marlune::StreamKeyRotationsRequest* request,
      grpc::ServerWriter<::marlune::ChannelKeyBundle>* writer) override {
    // Control stays in serveScripted for the life of the stream. The two calls above only store
    // their bundles and publish nothing to this stream.
    return serveScripted(*state_, context, "/marlune.ChannelKeyService/StreamKeyRotations",
                         *request, writer);
  }

 private:
  std::shared_ptr<FakeApiState> state_;
  FakeKeyStore& keys_;
};

// The MLS side of voice: the first key package of a channel founds its group;
// later members' key packages become the gateway's add proposals to the
// group's members, a member's leave its remove proposal, and commits and
// welcomes are relayed to everyone else in the channel (a welcome meant for
// another new member is ignored by the others).
class FakeMlsService final : public ::marlune::MlsService::Service {
  using Bytes = crypto::server::Bytes;

 public:
  explicit FakeMlsService(std::shared_ptr<FakeApiState> state) : state_(std::move(state)) {}

  grpc::Status SubmitKeyPackage(grpc::ServerContext* context,
                                const ::marlune::SubmitMlsKeyPackageRequest* request,
                                ::marlune::SubmitMlsKeyPackageResponse* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.MlsService/SubmitKeyPackage", *request,
                                 reply, &caller)) {
      return *end;
    }
    // One mutex covers the gateway, the founded channels and the groups. It is held through the
    // publishing too, so messages of one channel go out in the order in which the group's state
    // changed.
    std::lock_guard lock(mutex_);
    // insert reports true only for the first key package of a channel, which settles the founder
    // even when several members arrive at once: the mutex lets one of them through first.
    const bool founder = founded_.insert(request->channel_id()).second;
    reply->set_you_are_founder(founder);
    auto* identity = reply->mutable_gateway_identity();
    identity->set_name("marlune-gateway");
    // The gateway's key goes to every submitter, not only the founder, because its proposals come
    // from outside the group and members need this key to verify them.
    const auto& key = gateway_.signature_public_key();
    identity->set_signature_public_key(std::string(key.begin(), key.end()));
    Group& group = groups_[request->channel_id()];
    if (founder) {
      // An entry may already exist without a founder, since PublishGroupInfo and SubmitCommit
      // create one through operator[]. Starting from an empty group keeps an old group id or epoch
      // from being used for the new one.
      group = Group{};
    }
    group.members.insert(caller.account);
    const std::string& package = request->key_package().data();
    if (!founder) {
      // An add proposal must name the group and its epoch, and both are unknown until the founder
      // publishes its group info. Say A founds the channel and B submits before A has published: B
      // waits. If C submits after that, C is proposed at once.
      if (group.groupId.empty()) {
        group.waiting.emplace_back(caller.account, package);
      } else {
        propose(request->channel_id(), group,
                gateway_.add_proposal(group.groupId, group.epoch, bytesOf(package)),
                caller.account);
      }
    }
    return grpc::Status::OK;
  }

  grpc::Status PublishGroupInfo(grpc::ServerContext* context,
                                const ::marlune::PublishMlsGroupInfoRequest* request,
                                ::marlune::PublishMlsGroupInfoResponse* reply) override {
    if (auto end = enterSignedIn(*state_, context, "/marlune.MlsService/PublishGroupInfo", *request,
                                 reply)) {
      return *end;
    }
    std::lock_guard lock(mutex_);
    Group& group = groups_[request->channel_id()];
    Bytes id;
    std::uint64_t epoch = 0;
    // If the group info cannot be read, the known id and epoch stay as they are and waiting
    // members keep waiting for the next one.
    if (crypto::server::MlsGateway::read_group_ref(bytesOf(request->group_info()), id, epoch)) {
      group.groupId = id;
      group.epoch = epoch;
      // std::exchange empties the list before the proposals go out, so a second group info for the
      // same channel does not propose the same members again. Each proposal passes the waiting
      // member's account, not the publisher's, because the founder has to receive it.
      for (const auto& [account, package] : std::exchange(group.waiting, {})) {
        propose(request->channel_id(), group,
                gateway_.add_proposal(group.groupId, group.epoch, bytesOf(package)), account);
      }
    }
    reply->set_success(true);
    return grpc::Status::OK;
  }

  grpc::Status SubmitCommit(grpc::ServerContext* context,
                            const ::marlune::SubmitMlsCommitRequest* request,
                            ::marlune::SubmitMlsCommitResponse* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.MlsService/SubmitCommit", *request,
                                 reply, &caller)) {
      return *end;
    }
    std::lock_guard lock(mutex_);
    Group& group = groups_[request->channel_id()];
    Bytes id;
    std::uint64_t epoch = 0;
    if (crypto::server::MlsGateway::read_group_ref(bytesOf(request->commit().data()), id, epoch)) {
      group.epoch = epoch;
    }
    ::marlune::MlsServerMessage commit;
    commit.set_channel_id(request->channel_id());
    *commit.mutable_commit() = request->commit();
    // The commit goes out before its welcomes, and each welcome is a message of its own. The
    // sender's streams are skipped, since it already has its own commit.
    relay(request->channel_id(), commit, caller.account);
    for (const auto& welcome : request->welcomes()) {
      ::marlune::MlsServerMessage item;
      item.set_channel_id(request->channel_id());
      *item.mutable_welcome() = welcome;
      relay(request->channel_id(), item, caller.account);
    }
    reply->set_success(true);
    return grpc::Status::OK;
  }

  grpc::Status NotifyLeave(grpc::ServerContext* context,
                           const ::marlune::NotifyMlsLeaveRequest* request,
                           ::marlune::NotifyMlsLeaveResponse* reply) override {
    Caller caller;
    if (auto end = enterSignedIn(*state_, context, "/marlune.MlsService/NotifyLeave", *request,
                                 reply, &caller)) {
      return *end;
    }
    std::lock_guard lock(mutex_);
    Group& group = groups_[request->channel_id()];
    group.members.erase(caller.account);
    // When the last member leaves, both records go, so that the next key package founds a new
    // group. Forgetting only `groups_` would leave the channel marked as founded, and a newcomer
    // would wait for a founder who is gone.
    if (group.members.empty()) {
      founded_.erase(request->channel_id());
      groups_.erase(request->channel_id());
    } else if (!group.groupId.empty()) {
      // The identity comes from the user id, not from the account, which is empty for the default
      // user's session. With no group id yet there is no group to remove anyone from, so nothing
      // is proposed.
      const Bytes identity = uuidBytes(caller.user.id());
      if (!identity.empty()) {
        propose(request->channel_id(), group,
                gateway_.remove_proposal(group.groupId, group.epoch, identity), caller.account);
      }
    }
    reply->set_success(true);
    return grpc::Status::OK;
  }

  grpc::Status StreamMlsMessages(grpc::ServerContext* context,
                                 const ::marlune::StreamMlsMessagesRequest* request,
                                 grpc::ServerWriter<::marlune::MlsServerMessage>* writer) override {
    return serveScripted(*state_, context, "/marlune.MlsService/StreamMlsMessages", *request,
                         writer);
  }

 private:
  struct Group {
    Bytes groupId;
    std::uint64_t epoch = 0;
    std::set<std::string> members;
    // Key packages that came before the founder's group info.
    std::vector<std::pair<std::string, std::string>> waiting;
  };

  static Bytes bytesOf(const std::string& data) { return Bytes(data.begin(), data.end()); }
  // A member's MLS identity: the 16 bytes of its UUID user id.
  static Bytes uuidBytes(const std::string& id) {
    // Dashes are dropped, and exactly 32 hex digits must remain. An id of another length gives an
    // empty result, which NotifyLeave takes to mean that no proposal can be made.
    std::string hex;
    for (char c : id) {
      if (c != '-') {
        hex += c;
      }
    }
    if (hex.size() != 32) {
      return {};
    }
    Bytes out;
    // Two digits make one byte: "00112233-4455-6677-8899-aabbccddeeff" becomes the 16 bytes 0x00,
    // 0x11, 0x22 and so on up to 0xff.
    for (std::size_t i = 0; i < 32; i += 2) {
      out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
  }

  void propose(const std::string& channel, const Group&, const Bytes& proposal,
               const std::string& about) {
    ::marlune::MlsServerMessage item;
    // `about` is the account that the proposal concerns. It is left out of the relay because a
    // joining member is not in the group yet and a leaving one is on its way out.
    item.set_channel_id(channel);
    item.mutable_proposal()->set_data(std::string(proposal.begin(), proposal.end()));
    relay(channel, item, about);
  }

  // To the open MLS streams of the channel, except those of `except`.
  void relay(const std::string& channel, const ::marlune::MlsServerMessage& item,
             const std::string& except) {
    // The method path has to match the one StreamMlsMessages serves, or the messages reach no
    // stream. The filter owns copies of the channel and the account, so it does not depend on the
    // caller's strings.
    state_->publish(
        "/marlune.MlsService/StreamMlsMessages",
        [channel, except](const StreamCaller& open) {
          const auto* request =
              dynamic_cast<const ::marlune::StreamMlsMessagesRequest*>(open.request);
          // The cast gives null for a missing or different request, and such a stream is skipped.
          // The exclusion goes by account, so every stream the sender has open is left out.
          if (request == nullptr || open.account == except) {
            return false;
          }
          const auto& ids = request->channel_ids();
          // One stream may follow several channels. A stream that names no channels gets nothing.
          return std::find(ids.begin(), ids.end(), channel) != ids.end();
        },
        item);
  }

  std::shared_ptr<FakeApiState> state_;
  crypto::server::MlsGateway gateway_;
  std::mutex mutex_;
  // Channels that have had a founder. Kept apart from `groups_`, where an entry can exist before
  // anyone has founded the channel.
  std::set<std::string> founded_;
  std::map<std::string, Group> groups_;
};

// Holds no events of its own: the stream is handed over to serveScripted, so what a client sees is
// whatever the shared state delivers under this method path.
class FakeUserEventsService final : public ::marlune::UserEventsService::Service {
 public:
  explicit FakeUserEventsService(std::shared_ptr<FakeApiState> state) : state_(std::move(state)) {}

  grpc::Status StreamUserEvents(grpc::ServerContext* context,
                                const ::marlune::StreamUserEventsRequest* request,
                                grpc::ServerWriter<::marlune::UserEvent>* writer) override {
    return serveScripted(*state_, context, "/marlune.UserEventsService/StreamUserEvents", *request,
                         writer);
  }

 private:
  std::shared_ptr<FakeApiState> state_;
};

}  // namespace

// All four services share one state, which is how a key set through one call is visible to the
// tests and to the other services.
void addFakeKeyServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out) {
  out.push_back(std::make_unique<FakeKeyExchangeService>(state));
  out.push_back(std::make_unique<FakeChannelKeyService>(state));
  out.push_back(std::make_unique<FakeMlsService>(state));
  out.push_back(std::make_unique<FakeUserEventsService>(state));
}

}  // namespace marlune::fake
