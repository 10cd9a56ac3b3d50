// Fake AuthService: accounts with SRP (checked with the library's server
// helper), the password sign-in and migration, second factors, trusted
// devices, registration, the recovery reset and the account operations.
#include "fake_api_server.h"
#include "fake_auth_accounts.h"
#include "fake_entry.h"
#include "fake_file_store.h"
#include "fake_people_store.h"

#include "marlune/auth.grpc.pb.h"
#include "marlune/crypto_server.hpp"
#include "marlune/friends.pb.h"
#include "marlune/marlune_crypto.h"

#include <QUuid>

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace marlune::fake {

// What StartLogin keeps for FinishLogin: the second request brings only the session id and the
// client's proof, so the e-mail, the client's public value and the server's half of the handshake
// have to wait here. The header only declares the type, which its map of shared pointers allows.
struct FakeAuthAccounts::SrpExchange {
  std::string email;
  std::string aPub;
  crypto::server::SrpServer server;
};

// The plain password decides whenever there is one; the hash is consulted only when the plain text
// is empty, as for an account loaded from disk. With neither set the answer is false, so an
// account reset to SRP only cannot pass here.
bool FakeAccount::passwordIs(const std::string& typed) const {
  if (typed.empty()) return false;
  if (!password.empty()) return password == typed;
  // sodium_init returns 1 when the library is already running and a negative value only on
  // failure, so calling it before each check costs nothing and lets repeated calls through.
  if (passwordHash.empty() || sodium_init() < 0) return false;
  // The salt and the cost settings are read out of the hash string itself, so hashes made with
  // other settings still verify. Zero means a match.
  return crypto_pwhash_str_verify(passwordHash.c_str(), typed.data(), typed.size()) == 0;
}

// A new random salt goes into each call, so hashing the same password twice gives two different
// strings. Compare through passwordIs, not by string equality. Throws when libsodium cannot start
// or the hash cannot get its memory.
std::string FakeAccount::hashPassword(const std::string& typed) {
  char out[crypto_pwhash_STRBYTES];
  if (sodium_init() < 0 ||
      crypto_pwhash_str(out, typed.data(), typed.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("cannot hash a password");
  }
  // The buffer is zero-terminated by libsodium, so the conversion to a string stops at the end of
  // the hash and leaves out the unused tail.
  return out;
}

std::string FakeAuthAccounts::normalise(const std::string& email) {
  std::string out;
  const auto first = email.find_first_not_of(" \t\r\n");
  const auto last = email.find_last_not_of(" \t\r\n");
  // When one search finds nothing but blanks, so does the other, so testing the first position is
  // enough to keep the substring arithmetic in range.
  if (first != std::string::npos) {
    out = email.substr(first, last - first + 1);
  }
  // The lambda takes an unsigned char because tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An account already stored under the same normalised e-mail is overwritten as a whole: its id,
// SRP material, backup codes and trusted devices go with it, and sessions naming the old id no
// longer find an account. Register therefore looks for a duplicate before it calls this.
std::string FakeAuthAccounts::addAccount(const std::string& email, const std::string& password,
                                         const std::string& username) {
  std::lock_guard lock(mutex);
  FakeAccount account;
  // A random UUID, as the service gives: the voice keys are made from it.
  account.user.set_id(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
  account.user.set_username(username);
  // The user carries the same normalised form as the map key. passwordMatches uses this field as
  // the SRP identity while FinishLogin uses the key's form, so the two have to stay equal.
  account.user.set_email(normalise(email));
  account.user.set_status(::marlune::USER_STATUS_ONLINE);
  account.user.set_role(::marlune::USER_ROLE_USER);
  account.user.set_discriminator("0001");
  account.password = password;
  // Copied out first, because the account is moved into the map on the next line.
  const std::string id = account.user.id();
  accounts[normalise(email)] = std::move(account);
  return id;
}

// The map is keyed by e-mail, so a lookup by id walks all accounts. The user is returned as a copy
// and stays valid after the lock is released.
std::optional<::marlune::User> FakeAuthAccounts::userById(const std::string& id) {
  std::lock_guard lock(mutex);
  for (const auto& [email, account] : accounts) {
    if (account.user.id() == id) {
      return account.user;
    }
  }
  return std::nullopt;
}

// Leads from a session, which names a user id, to the e-mail that the other lookups need. An empty
// result is how RefreshToken notices that the account of a still valid token was deleted.
std::optional<std::string> FakeAuthAccounts::emailOf(const std::string& id) {
  std::lock_guard lock(mutex);
  for (const auto& [email, account] : accounts) {
    if (account.user.id() == id) {
      return email;
    }
  }
  return std::nullopt;
}

// A snapshot: changing the copy does not change the store, for which withAccount is the way. It
// takes the mutex, which is not recursive, so a caller that already holds it would deadlock.
std::optional<FakeAccount> FakeAuthAccounts::account(const std::string& email) {
  std::lock_guard lock(mutex);
  auto it = accounts.find(normalise(email));
  if (it == accounts.end()) {
    return std::nullopt;
  }
  return it->second;
}

namespace {

using crypto::server::SrpServer;
using Bytes = crypto::server::Bytes;

// The SRP helper works on byte vectors while protobuf byte fields are strings; zero bytes are
// carried over like others, as the length comes from the string.
Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

grpc::Status unauthenticated(const std::string& message) {
  return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, message);
}

// Each call first passes through enter() of the shared state, which can end it with a status of
// its own before any account is touched. gRPC may run calls on several threads at once, so account
// data is read and changed only under the accounts mutex. The lookup helpers lock it themselves,
// hence the pattern in the methods: look up first, then lock for the maps and the counter.
class FakeAuthService final : public ::marlune::AuthService::Service {
 public:
  explicit FakeAuthService(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)), accounts_(state_->extension<FakeAuthAccounts>()) {}

  grpc::Status RefreshToken(grpc::ServerContext* context, const ::marlune::RefreshRequest* request,
                            ::marlune::AuthResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/RefreshToken", *request, reply)) {
      return *end;
    }
    // Three outcomes: no value means the token is refused, an empty string means a session of the
    // default user, and anything else is the user id of an account.
    const auto account = state_->spendRefreshToken(request->refresh_token());
    if (!account) {
      return unauthenticated("refresh token not valid");
    }
    if (account->empty()) {
      auto [access, refresh] = state_->issueTokens();
      reply->set_access_token(access);
      reply->set_refresh_token(refresh);
      // The default user need not exist in the account store, so its record comes in serialised
      // form from the shared state instead of through issueSession.
      reply->mutable_user()->ParseFromString(state_->userBytes());
      return grpc::Status::OK;
    }
    const auto email = accounts_.emailOf(*account);
    if (!email) {
      return unauthenticated("account no longer exists");
    }
    issueSession(*email, reply);
    return grpc::Status::OK;
  }

  // Signs in with the plain password and needs no SRP material. An unknown e-mail and a wrong
  // password get the same answer, so a test cannot tell them apart by status or message.
  grpc::Status Login(grpc::ServerContext* context, const ::marlune::LoginRequest* request,
                     ::marlune::AuthResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/Login", *request, reply)) {
      return *end;
    }
    const std::string email = FakeAuthAccounts::normalise(request->email());
    const auto account = accounts_.account(email);
    if (!account || !account->passwordIs(request->password())) {
      return unauthenticated("invalid credentials");
    }
    answerSignIn(email, request->device_id(), request->trusted_device_token(), reply);
    return grpc::Status::OK;
  }

  // First half of the SRP sign-in: it hands out the server's public value, the salts and the
  // wrapped key, and stores the exchange under a new session id. Nothing is proven yet, so no
  // tokens are issued here.
  grpc::Status StartLogin(grpc::ServerContext* context, const ::marlune::StartLoginRequest* request,
                          ::marlune::StartLoginResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/StartLogin", *request, reply)) {
      return *end;
    }
    const std::string email = FakeAuthAccounts::normalise(request->email());
    const auto account = accounts_.account(email);
    if (!account) {
      return unauthenticated("invalid credentials");
    }
    // The verifier is empty after addAccount and again after ChangePassword, until MigrateAccount
    // supplies a new one. Such an account can still use Login.
    if (account->srpVerifier.empty()) {
      return unauthenticated("account has no SRP material");
    }
    auto server = SrpServer::start(bytes(account->srpVerifier));
    if (!server) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "stored verifier not usable");
    }
    // Has to be read before the server object is moved into the stored exchange below.
    const Bytes& b = server->B();
    reply->set_b_pub(std::string(b.begin(), b.end()));
    reply->set_salt_auth(account->saltAuth);
    reply->set_salt_enc(account->saltEnc);
    reply->set_wrapped_sk_pw(account->wrappedSkPw);
    reply->set_has_extra_pw(account->hasExtraPw);
    if (account->hasExtraPw) {
      reply->set_extra_pw_wrap(account->extraPwWrap);
      reply->set_extra_pw_salt(account->extraPwSalt);
    }
    // Taken only now, because account() above locks the same mutex. The one counter numbers
    // sessions, challenges, devices and fresh backup codes alike, so "srp-7" may be followed by
    // "challenge-8"; ids are unique but not consecutive within a kind.
    std::lock_guard lock(accounts_.mutex);
    const std::string id = "srp-" + std::to_string(++accounts_.counter);
    accounts_.exchanges[id] = std::make_shared<FakeAuthAccounts::SrpExchange>(
        FakeAuthAccounts::SrpExchange{email, request->a_pub(), std::move(*server)});
    reply->set_srp_session_id(id);
    return grpc::Status::OK;
  }

  // Second half of the SRP sign-in: it checks the client's proof against the stored exchange,
  // answers with the server's proof and then goes through the same second-factor decision as
  // Login.
  grpc::Status FinishLogin(grpc::ServerContext* context,
                           const ::marlune::FinishLoginRequest* request,
                           ::marlune::FinishLoginResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/FinishLogin", *request, reply)) {
      return *end;
    }
    std::shared_ptr<FakeAuthAccounts::SrpExchange> exchange;
    {
      std::lock_guard lock(accounts_.mutex);
      auto it = accounts_.exchanges.find(request->srp_session_id());
      if (it == accounts_.exchanges.end()) {
        return unauthenticated("unknown SRP session");
      }
      exchange = it->second;
      // Removed before the proof is checked, so a session id serves for one attempt, right or
      // wrong, and a retry has to begin with StartLogin. The shared pointer keeps the exchange
      // alive once the lock is gone.
      accounts_.exchanges.erase(it);
    }
    // Read again instead of kept from StartLogin, since the account may have been deleted or
    // changed between the two calls.
    const auto account = accounts_.account(exchange->email);
    if (!account) {
      return unauthenticated("invalid credentials");
    }
    const auto m2 = exchange->server.verify(bytes(exchange->email), bytes(account->saltAuth),
                                            bytes(exchange->aPub), bytes(request->m1()));
    if (!m2) {
      return unauthenticated("invalid credentials");
    }
    std::string proof(m2->begin(), m2->end());
    if (accounts_.corruptServerProof && !proof.empty()) {
      // XOR with a non-zero value changes the byte whatever it was, for example 0x00 to 0x5a, and
      // keeps the length, so the client meets a well-formed proof that does not match.
      proof[0] = static_cast<char>(proof[0] ^ 0x5a);
    }
    reply->set_m2(proof);
    if (!accounts_.keyMaterialInStartOnly) {
      reply->set_wrapped_sk_pw(account->wrappedSkPw);
      reply->set_has_extra_pw(account->hasExtraPw);
      if (account->hasExtraPw) {
        reply->set_extra_pw_wrap(account->extraPwWrap);
        reply->set_extra_pw_salt(account->extraPwSalt);
      }
    }
    // The server proof and the key material are already in the reply at this point, so the client
    // receives them even when the answer is a second-factor challenge and not tokens.
    answerSignIn(exchange->email, request->device_id(), request->trusted_device_token(),
                 reply->mutable_auth());
    return grpc::Status::OK;
  }

  grpc::Status Register(grpc::ServerContext* context, const ::marlune::RegisterRequest* request,
                        ::marlune::AuthResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/Register", *request, reply)) {
      return *end;
    }
    const std::string email = FakeAuthAccounts::normalise(request->email());
    if (email.empty() || request->password().empty()) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "email and password required");
    }
    if (accounts_.account(email)) {
      return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "email already registered");
    }
    accounts_.addAccount(email, request->password(), request->username());
    // Goes straight to a session without answerSignIn: a new account has no TOTP, so there is no
    // second factor to ask for.
    issueSession(email, reply);
    return grpc::Status::OK;
  }

  grpc::Status VerifyTwoFactor(grpc::ServerContext* context,
                               const ::marlune::VerifyTwoFactorRequest* request,
                               ::marlune::AuthResponse* reply) override {
    if (auto end =
            state_->enter(context, "/marlune.AuthService/VerifyTwoFactor", *request, reply)) {
      return *end;
    }
    std::string email;
    {
      std::lock_guard lock(accounts_.mutex);
      auto it = accounts_.challenges.find(request->challenge_token());
      if (it == accounts_.challenges.end()) {
        return unauthenticated("challenge not valid");
      }
      // The challenge stays in the map for now, so a mistyped code can be followed by another try
      // with the same token. It is erased further down, once a code was accepted.
      email = it->second;
    }
    bool accepted = false;
    std::string deviceToken;
    accounts_.withAccount(email, [&](FakeAccount& account) {
      if (request->has_totp_code()) {
        accepted = request->totp_code() == accounts_.totpCode;
      } else if (request->has_backup_code()) {
        // Checks and spends the code in one step: erase returns 1 for a code that was in the set
        // and 0 otherwise, so a backup code works once. A request with neither kind of code leaves
        // accepted false.
        accepted = account.backupCodes.erase(request->backup_code()) > 0;
      }
      if (accepted && request->trust_this_device()) {
        FakeTrustedDevice device;
        // The counter may be touched directly because withAccount already holds the mutex. Id and
        // token share one number: from a counter of 4 come "device-5", which the lists and
        // RevokeTrustedDevice use, and "trusted-5", which the client presents at its next sign-in.
        device.id = "device-" + std::to_string(++accounts_.counter);
        device.token = "trusted-" + std::to_string(accounts_.counter);
        device.deviceId = request->device_id();
        device.deviceName = request->device_name();
        deviceToken = device.token;
        account.trustedDevices.push_back(device);
      }
    });
    if (!accepted) {
      return unauthenticated("invalid code");
    }
    {
      // A separate lock, since withAccount has released its own and issueSession below takes the
      // mutex again.
      std::lock_guard lock(accounts_.mutex);
      accounts_.challenges.erase(request->challenge_token());
    }
    issueSession(email, reply);
    // Empty unless the request asked to trust the device.
    reply->set_trusted_device_token(deviceToken);
    return grpc::Status::OK;
  }

  grpc::Status MigrateAccount(grpc::ServerContext* context,
                              const ::marlune::MigrateAccountRequest* request,
                              ::marlune::MigrateAccountResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/MigrateAccount", *request, reply)) {
      return *end;
    }
    std::string email;
    if (auto denied = signedIn(context, email)) {
      return *denied;
    }
    // A wrong password is not an error status here: the call ends with OK and migrated stays
    // false. An account without password and hash also ends that way, because passwordIs does not
    // fall back to the verifier.
    bool migrated = false;
    accounts_.withAccount(email, [&](FakeAccount& account) {
      if (!account.passwordIs(request->password())) {
        return;
      }
      // The verifier is computed from this salt, so the two have to change together under one
      // lock. The password is left in place, and Login goes on working beside SRP.
      account.saltAuth = request->salt_auth();
      account.saltEnc = request->salt_enc();
      account.srpVerifier = request->srp_verifier();
      account.wrappedSkPw = request->wrapped_sk_pw();
      migrated = true;
    });
    reply->set_migrated(migrated);
    return grpc::Status::OK;
  }

  grpc::Status RequestPasswordReset(grpc::ServerContext* context,
                                    const ::marlune::RequestPasswordResetRequest* request,
                                    ::marlune::RequestPasswordResetResponse* reply) override {
    if (auto end =
            state_->enter(context, "/marlune.AuthService/RequestPasswordReset", *request, reply)) {
      return *end;
    }
    // Succeeds for any e-mail, known or not; no mail is sent and no account is changed.
    reply->set_success(true);
    return grpc::Status::OK;
  }

  grpc::Status StartRecoveryReset(grpc::ServerContext* context,
                                  const ::marlune::StartRecoveryResetRequest* request,
                                  ::marlune::StartRecoveryResetResponse* reply) override {
    if (auto end =
            state_->enter(context, "/marlune.AuthService/StartRecoveryReset", *request, reply)) {
      return *end;
    }
    const std::string email = FakeAuthAccounts::normalise(request->email());
    const auto account = accounts_.account(email);
    // An empty wrapped recovery key means that no phrase was set up, which is answered like an
    // unknown account.
    if (!account || account->wrappedSkRecov.empty()) {
      return grpc::Status(grpc::StatusCode::NOT_FOUND, "no recovery phrase set up");
    }
    std::lock_guard lock(accounts_.mutex);
    const std::string id = "recovery-" + std::to_string(++accounts_.counter);
    // The session keeps the e-mail and not the account, so FinishRecoveryReset works on the
    // account as it is then.
    accounts_.recoveries[id] = email;
    reply->set_recovery_session_id(id);
    reply->set_salt_recov(account->saltRecov);
    reply->set_wrapped_sk_recov(account->wrappedSkRecov);
    reply->set_challenge(account->recoveryChallenge);
    return grpc::Status::OK;
  }

  grpc::Status FinishRecoveryReset(grpc::ServerContext* context,
                                   const ::marlune::FinishRecoveryResetRequest* request,
                                   ::marlune::FinishRecoveryResetResponse* reply) override {
    if (auto end =
            state_->enter(context, "/marlune.AuthService/FinishRecoveryReset", *request, reply)) {
      return *end;
    }
    std::string email;
    {
      std::lock_guard lock(accounts_.mutex);
      auto it = accounts_.recoveries.find(request->recovery_session_id());
      if (it == accounts_.recoveries.end()) {
        return unauthenticated("recovery session not valid");
      }
      email = it->second;
      // Spent before the proof is looked at: after a wrong proof the client has to call
      // StartRecoveryReset again.
      accounts_.recoveries.erase(it);
    }
    bool proven = false;
    accounts_.withAccount(email, [&](FakeAccount& account) {
      // The test for an empty stored proof matters: without it, an account that has none would
      // accept a request with an empty proof.
      if (account.recoveryProof.empty() || account.recoveryProof != request->proof()) {
        return;
      }
      proven = true;
      // Clears the plain password and the hash together, so the old password stops working. From
      // here on Login refuses the account, sign-in goes through the new verifier, and
      // passwordMatches checks typed passwords against that verifier.
      account.setPassword({});
      account.saltAuth = request->new_salt_auth();
      account.saltEnc = request->new_salt_enc();
      account.srpVerifier = request->new_srp_verifier();
      account.wrappedSkPw = request->new_wrapped_sk_pw();
      // The old wrap and salt strings stay in the account, but both login answers send them only
      // while this flag is set.
      account.hasExtraPw = false;
    });
    if (!proven) {
      return unauthenticated("recovery proof not valid");
    }
    issueSession(email, reply->mutable_auth());
    return grpc::Status::OK;
  }

  grpc::Status Logout(grpc::ServerContext* context, const ::marlune::LogoutRequest* request,
                      ::marlune::LogoutResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/Logout", *request, reply)) {
      return *end;
    }
    // Only checks the access token; this method itself withdraws no tokens.
    if (auto denied = state_->checkBearer(context); !denied.ok()) {
      return denied;
    }
    reply->set_success(true);
    return grpc::Status::OK;
  }

  grpc::Status GetUserProfile(grpc::ServerContext* context,
                              const ::marlune::GetUserProfileRequest* request,
                              ::marlune::UserProfile* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/GetUserProfile", *request, reply)) {
      return *end;
    }
    std::string email;
    // Serves only as the sign-in check. The profile returned is that of the user id in the
    // request, which may be someone else's.
    if (auto denied = signedIn(context, email)) {
      return *denied;
    }
    std::lock_guard lock(accounts_.mutex);
    for (const auto& [key, account] : accounts_.accounts) {
      if (account.user.id() == request->user_id()) {
        // Copied field by field and not as a whole user, because a profile shown to others leaves
        // out the e-mail.
        reply->set_id(account.user.id());
        reply->set_username(account.user.username());
        reply->set_discriminator(account.user.discriminator());
        reply->set_avatar_url(account.user.avatar_url());
        reply->set_status(account.user.status());
        reply->set_role(account.user.role());
        reply->set_description(account.user.description());
        return grpc::Status::OK;
      }
    }
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such user");
  }

  grpc::Status UpdateProfile(grpc::ServerContext* context,
                             const ::marlune::UpdateProfileRequest* request,
                             ::marlune::User* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/UpdateProfile", *request, reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount& account) {
      // The name is overwritten even by an empty one, so a client has to send the current name
      // when it changes only the description.
      account.user.set_username(request->username());
      // Reads a boolean field of the request, although it looks like a setter. It tells "clear the
      // description" (true with empty text) from "leave it as it is" (false).
      if (request->set_description()) {
        account.user.set_description(request->description());
      }
      *reply = account.user;
    });
  }

  grpc::Status UpdateAvatar(grpc::ServerContext* context,
                            const ::marlune::UpdateAvatarRequest* request,
                            ::marlune::UpdateAvatarResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/UpdateAvatar", *request, reply)) {
      return *end;
    }
    // Checked ahead of withSignedIn, which checks again, so that a call without a valid token
    // leaves no file in the store.
    if (grpc::Status auth = state_->checkBearer(context); !auth.ok()) return auth;
    // The bytes are kept before the account is locked.
    std::string url;
    // An exception from the file store becomes a status here, so the test sees a failed call with
    // the reason as its message.
    try {
      url = state_->extension<FakeFileStore>().put({}, request->content_type(),
                                                   request->image_data());
    } catch (const std::exception& e) {
      return grpc::Status(grpc::StatusCode::INTERNAL, e.what());
    }
    return withSignedIn(context, [&](FakeAccount& account) {
      account.user.set_avatar_url(url);
      reply->set_avatar_url(url);
    });
  }

  grpc::Status UpdateStatus(grpc::ServerContext* context,
                            const ::marlune::UpdateStatusRequest* request,
                            ::marlune::User* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/UpdateStatus", *request, reply)) {
      return *end;
    }
    grpc::Status done = withSignedIn(context, [&](FakeAccount& account) {
      account.user.set_status(request->status());
      *reply = account.user;
    });
    // Runs after withSignedIn has released the accounts mutex, so it is not held together with the
    // one of the people store. The reply already holds a copy of the user to build the update
    // from.
    if (done.ok()) {
      // Presence fan-out: every open presence stream learns the new status.
      ::marlune::PresenceUpdate update;
      auto* presence = update.mutable_user_updated();
      presence->set_user_id(reply->id());
      presence->set_username(reply->username());
      // The number is carried over unchanged, so this relies on the two enums giving the same
      // numbers to the same states.
      presence->set_status(static_cast<::marlune::PresenceStatus>(reply->status()));
      {
        // The block ends the lock before the update is published. Storing the presence first means
        // that a reader who reacts to the event finds the new status.
        auto& people = state_->extension<FakePeopleStore>();
        std::lock_guard lock(people.mutex);
        people.presence[reply->id()] = *presence;
      }
      state_->publish(
          "/marlune.PresenceService/SubscribeToPresence", [](const StreamCaller&) { return true; },
          update);
    }
    return done;
  }

  grpc::Status SetMood(grpc::ServerContext* context, const ::marlune::SetMoodRequest* request,
                       ::marlune::Empty* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/SetMood", *request, reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount& account) {
      account.user.set_mood(request->mood());
      account.user.set_mood_label(request->mood_label());
    });
  }

  grpc::Status SetRole(grpc::ServerContext* context, const ::marlune::SetRoleRequest* request,
                       ::marlune::User* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/SetRole", *request, reply)) {
      return *end;
    }
    std::string email;
    if (auto denied = signedIn(context, email)) {
      return *denied;
    }
    std::lock_guard lock(accounts_.mutex);
    // The account changed is the one named by the user id in the request, not the caller's, which
    // is why this searches the map instead of using withSignedIn.
    for (auto& [key, account] : accounts_.accounts) {
      if (account.user.id() == request->user_id()) {
        account.user.set_role(request->role());
        *reply = account.user;
        return grpc::Status::OK;
      }
    }
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such user");
  }

  grpc::Status ChangePassword(grpc::ServerContext* context,
                              const ::marlune::ChangePasswordRequest* request,
                              ::marlune::ChangePasswordResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/ChangePassword", *request, reply)) {
      return *end;
    }
    // The lambda cannot return a status, so it reports through this flag. A wrong old password and
    // a wrong TOTP code both leave it false and end in the same PERMISSION_DENIED.
    bool changed = false;
    grpc::Status status = withSignedIn(context, [&](FakeAccount& account) {
      if (!passwordMatches(account, request->old_password())) {
        return;
      }
      if (account.totpEnabled && request->totp_code() != accounts_.totpCode) {
        return;
      }
      account.setPassword(request->new_password());
      // The old verifier answers for the old password only; the client sends
      // the new password's SRP material (MigrateAccount) after the change.
      account.saltAuth.clear();
      // An empty verifier makes StartLogin refuse the account until MigrateAccount has run. The
      // encryption salt and the wrapped key are kept, to be replaced by that call.
      account.srpVerifier.clear();
      changed = true;
    });
    if (!status.ok()) {
      return status;
    }
    if (!changed) {
      return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "current password is wrong");
    }
    reply->set_success(true);
    return grpc::Status::OK;
  }

  grpc::Status ResendVerificationEmail(grpc::ServerContext* context,
                                       const ::marlune::ResendVerificationEmailRequest* request,
                                       ::marlune::ResendVerificationEmailResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/ResendVerificationEmail", *request,
                                 reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount&) { reply->set_success(true); });
  }

  grpc::Status SetupTotp(grpc::ServerContext* context, const ::marlune::SetupTotpRequest* request,
                         ::marlune::SetupTotpResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/SetupTotp", *request, reply)) {
      return *end;
    }
    // Does not switch TOTP on; that takes a right code in ConfirmTotp. The secret is the same for
    // all accounts and no code is computed from it, as the checks compare with totpCode. Calling
    // this again replaces the backup codes, including those left from an earlier setup.
    return withSignedIn(context, [&](FakeAccount& account) {
      reply->set_secret("JBFHX9CSUMMI2IFV");
      reply->set_uri("otpauth://totp/Marlune:" + account.user.email() +
                     "?secret=JBFHX9CSUMMI2IFV&issuer=Marlune");
      account.backupCodes.clear();
      for (int i = 1; i <= 8; ++i) {
        const std::string code = "backup-" + std::to_string(i);
        account.backupCodes.insert(code);
        reply->add_backup_codes(code);
      }
    });
  }

  grpc::Status ConfirmTotp(grpc::ServerContext* context,
                           const ::marlune::ConfirmTotpRequest* request,
                           ::marlune::ConfirmTotpResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/ConfirmTotp", *request, reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount& account) {
      const bool ok = request->code() == accounts_.totpCode;
      // A wrong code reports failure but does not switch off a TOTP that is already on.
      account.totpEnabled = account.totpEnabled || ok;
      reply->set_success(ok);
    });
  }

  grpc::Status DisableTotp(grpc::ServerContext* context,
                           const ::marlune::DisableTotpRequest* request,
                           ::marlune::DisableTotpResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/DisableTotp", *request, reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount& account) {
      // False as well when TOTP was off to begin with, even with the right code. The backup codes
      // are dropped only on success.
      const bool ok = account.totpEnabled && request->totp_code() == accounts_.totpCode;
      if (ok) {
        account.totpEnabled = false;
        account.backupCodes.clear();
      }
      reply->set_success(ok);
    });
  }

  grpc::Status GetTwoFactorStatus(grpc::ServerContext* context,
                                  const ::marlune::GetTwoFactorStatusRequest* request,
                                  ::marlune::TwoFactorStatus* reply) override {
    if (auto end =
            state_->enter(context, "/marlune.AuthService/GetTwoFactorStatus", *request, reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount& account) {
      reply->set_totp_enabled(account.totpEnabled);
      reply->set_passkey_count(0);
      reply->set_backup_codes_remaining(static_cast<int>(account.backupCodes.size()));
    });
  }

  grpc::Status RegenerateBackupCodes(grpc::ServerContext* context,
                                     const ::marlune::RegenerateBackupCodesRequest* request,
                                     ::marlune::RegenerateBackupCodesResponse* reply) override {
    if (auto end =
            state_->enter(context, "/marlune.AuthService/RegenerateBackupCodes", *request, reply)) {
      return *end;
    }
    // Tells a refused password from a missing account: the latter already comes back as a status
    // of withSignedIn and is passed on unchanged.
    bool allowed = false;
    grpc::Status status = withSignedIn(context, [&](FakeAccount& account) {
      if (!passwordMatches(account, request->password())) {
        return;
      }
      allowed = true;
      account.backupCodes.clear();
      for (int i = 1; i <= 8; ++i) {
        // Numbered by the shared counter, so no code repeats an earlier one: from a counter of 10
        // come "fresh-11" to "fresh-18". A test can thus see that the old codes were replaced.
        const std::string code = "fresh-" + std::to_string(++accounts_.counter);
        account.backupCodes.insert(code);
        reply->add_backup_codes(code);
      }
    });
    if (status.ok() && !allowed) {
      return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "password is wrong");
    }
    return status;
  }

  grpc::Status ListTrustedDevices(grpc::ServerContext* context,
                                  const ::marlune::ListTrustedDevicesRequest* request,
                                  ::marlune::ListTrustedDevicesResponse* reply) override {
    if (auto end =
            state_->enter(context, "/marlune.AuthService/ListTrustedDevices", *request, reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount& account) {
      for (const auto& device : account.trustedDevices) {
        auto* out = reply->add_devices();
        out->set_id(device.id);
        out->set_device_name(device.deviceName);
        // Fixed times, so that lists compare equal from run to run. The expiry lies 2,592,000
        // seconds, or 30 days, after the last use; no sign-in check looks at it.
        out->mutable_last_used_at()->set_seconds(1'700'000'000);
        out->mutable_expires_at()->set_seconds(1'702'592'000);
        out->set_ip_address_hint("127.0.0.x");
        out->set_is_current(false);
      }
    });
  }

  grpc::Status RevokeTrustedDevice(grpc::ServerContext* context,
                                   const ::marlune::RevokeTrustedDeviceRequest* request,
                                   ::marlune::RevokeTrustedDeviceResponse* reply) override {
    if (auto end =
            state_->enter(context, "/marlune.AuthService/RevokeTrustedDevice", *request, reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount& account) {
      const auto before = account.trustedDevices.size();
      std::erase_if(account.trustedDevices,
                    [&](const FakeTrustedDevice& d) { return d.id == request->device_id(); });
      // An id that is not in the list is no error status: the size stays the same and success is
      // false.
      reply->set_success(account.trustedDevices.size() != before);
    });
  }

  grpc::Status RevokeAllTrustedDevices(grpc::ServerContext* context,
                                       const ::marlune::RevokeAllTrustedDevicesRequest* request,
                                       ::marlune::RevokeAllTrustedDevicesResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/RevokeAllTrustedDevices", *request,
                                 reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount& account) {
      reply->set_revoked_count(static_cast<int>(account.trustedDevices.size()));
      account.trustedDevices.clear();
    });
  }

  grpc::Status RequestDataExport(grpc::ServerContext* context,
                                 const ::marlune::RequestDataExportRequest* request,
                                 ::marlune::RequestDataExportResponse* reply) override {
    if (auto end =
            state_->enter(context, "/marlune.AuthService/RequestDataExport", *request, reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount& account) {
      // Derived from the user id, so repeated requests by one user name the same export. No job is
      // started; the status comes from what the test has set.
      reply->set_export_id("export-" + account.user.id());
      reply->set_message("Your export is being prepared.");
    });
  }

  grpc::Status GetExportStatus(grpc::ServerContext* context,
                               const ::marlune::GetExportStatusRequest* request,
                               ::marlune::GetExportStatusResponse* reply) override {
    if (auto end =
            state_->enter(context, "/marlune.AuthService/GetExportStatus", *request, reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount&) {
      // Echoes the id without checking it, so any id gets the status and size of the one export.
      reply->set_export_id(request->export_id());
      reply->set_status(accounts_.exportStatus);
      reply->set_file_size(static_cast<std::int64_t>(accounts_.exportData.size()));
    });
  }

  grpc::Status DownloadExport(grpc::ServerContext* context,
                              const ::marlune::DownloadExportRequest* request,
                              grpc::ServerWriter<::marlune::ExportDataChunk>* writer) override {
    // No reply message is passed, since the answer is a stream of chunks.
    if (auto end =
            state_->enter(context, "/marlune.AuthService/DownloadExport", *request, nullptr)) {
      return *end;
    }
    if (auto denied = state_->checkBearer(context); !denied.ok()) {
      return denied;
    }
    // Copied under the lock so that the writes below, which can block on a slow client, run
    // without holding the mutex. A test that changes the export meanwhile does not affect a
    // download under way.
    std::string data;
    std::size_t chunk = 1;
    {
      std::lock_guard lock(accounts_.mutex);
      data = accounts_.exportData;
      // At least one byte, because a chunk size of 0 would keep the loop below from advancing.
      chunk = std::max<std::size_t>(1, accounts_.exportChunkSize);
    }
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      ::marlune::ExportDataChunk item;
      item.set_data(data.substr(at, chunk));
      // With 10 bytes in chunks of 4, the chunks start at 0, 4 and 8; the last has 2 bytes and is
      // final because 8 + 4 reaches past 10. With 8 bytes, the chunk at 4 is final, and no empty
      // one follows. An empty export sends no chunk at all and ends with OK.
      item.set_is_final(at + chunk >= data.size());
      // Write returns false once the stream is broken, for instance when the client has cancelled,
      // so the rest need not be sent.
      if (!writer->Write(item)) {
        return grpc::Status::CANCELLED;
      }
    }
    return grpc::Status::OK;
  }

  grpc::Status NominateBetaUser(grpc::ServerContext* context,
                                const ::marlune::NominateBetaUserRequest* request,
                                ::marlune::NominateBetaUserResponse* reply) override {
    if (auto end =
            state_->enter(context, "/marlune.AuthService/NominateBetaUser", *request, reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount& account) {
      // A refused nomination costs nothing. Three accepted ones take the count from 3 to 0, and
      // the fourth fails with 0 still reported.
      const bool ok = account.nominationsEnabled && account.nominationsRemaining > 0 &&
                      !request->email().empty();
      if (ok) {
        --account.nominationsRemaining;
      }
      reply->set_success(ok);
      reply->set_nominations_remaining(account.nominationsRemaining);
    });
  }

  grpc::Status GetBetaNominationStatus(grpc::ServerContext* context,
                                       const ::marlune::GetBetaNominationStatusRequest* request,
                                       ::marlune::GetBetaNominationStatusResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/GetBetaNominationStatus", *request,
                                 reply)) {
      return *end;
    }
    return withSignedIn(context, [&](FakeAccount& account) {
      reply->set_nominations_enabled(account.nominationsEnabled);
      reply->set_nominations_remaining(account.nominationsRemaining);
    });
  }

  grpc::Status DeleteAccount(grpc::ServerContext* context,
                             const ::marlune::DeleteAccountRequest* request,
                             ::marlune::DeleteAccountResponse* reply) override {
    if (auto end = state_->enter(context, "/marlune.AuthService/DeleteAccount", *request, reply)) {
      return *end;
    }
    std::string email;
    // Has to come before the lock below, because signedIn looks up the e-mail under the same
    // mutex.
    if (auto denied = signedIn(context, email)) {
      return *denied;
    }
    std::lock_guard lock(accounts_.mutex);
    auto it = accounts_.accounts.find(email);
    // Check and removal happen under one lock, so the account cannot change in between.
    // passwordMatches takes no lock and can be called here. A missing account gets the same answer
    // as a wrong password.
    if (it == accounts_.accounts.end() || !passwordMatches(it->second, request->password())) {
      return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "password is wrong");
    }
    // Tokens are not withdrawn here. A later refresh fails because no account has the user id any
    // more.
    accounts_.accounts.erase(it);
    reply->set_success(true);
    return grpc::Status::OK;
  }

 private:
  // A new session for the account: tokens the shared state accepts, and the
  // account's user as the one later refreshes name.
  void issueSession(const std::string& email, ::marlune::AuthResponse* reply) {
    // Locks the mutex through account(), so callers must have released it. If the account has
    // vanished since the caller looked, the reply is left without tokens.
    const auto account = accounts_.account(email);
    if (!account) {
      return;
    }
    // Bound to the user id and not to the e-mail; RefreshToken and signedIn lead back from it
    // through emailOf.
    auto [access, refresh] = state_->issueTokens(account->user.id());
    reply->set_access_token(access);
    reply->set_refresh_token(refresh);
    *reply->mutable_user() = account->user;
  }

  // Tokens, or the second-factor challenge when the account has TOTP and no
  // trusted device matches.
  void answerSignIn(const std::string& email, const std::string& deviceId,
                    const std::string& trustedDeviceToken, ::marlune::AuthResponse* reply) {
    // Decided under the lock and acted on after it, because both ways out of this method lock the
    // mutex again.
    bool needsSecondFactor = false;
    ::marlune::User user;
    accounts_.withAccount(email, [&](FakeAccount& account) {
      user = account.user;
      if (!account.totpEnabled) {
        return;
      }
      const bool trusted =
          !trustedDeviceToken.empty() &&
          std::any_of(account.trustedDevices.begin(), account.trustedDevices.end(),
                      [&](const FakeTrustedDevice& d) {
                        // Token and device have to belong to the same entry: "trusted-5" sent with
                        // another device's id still leads to a challenge.
                        return d.token == trustedDeviceToken && d.deviceId == deviceId;
                      });
      needsSecondFactor = !trusted;
    });
    if (!needsSecondFactor) {
      issueSession(email, reply);
      return;
    }
    std::lock_guard lock(accounts_.mutex);
    const std::string token = "challenge-" + std::to_string(++accounts_.counter);
    // VerifyTwoFactor finds the account again through this entry. The reply names the user but
    // carries no tokens until the code is accepted.
    accounts_.challenges[token] = email;
    reply->set_requires_two_factor(true);
    reply->set_challenge_token(token);
    reply->add_allowed_methods("totp");
    reply->add_allowed_methods("backup_code");
    *reply->mutable_user() = user;
  }

  // The typed password against the account's password or, for an account
  // known only by its SRP verifier, against the verifier it recomputes to.
  static bool passwordMatches(const FakeAccount& account, const std::string& typed) {
    // Unlike passwordIs, this also serves accounts whose password was cleared by a recovery reset.
    // While a password or hash exists it alone decides, and the verifier is not tried as a second
    // chance.
    if (account.hasPassword()) {
      return account.passwordIs(typed);
    }
    if (account.srpVerifier.empty() || typed.empty()) {
      return false;
    }
    const std::string identity = account.user.email();
    std::uint8_t* verifier = nullptr;
    std::uint32_t verifierLen = 0;
    // Recomputes the verifier from the e-mail, the typed password and the stored salt, the same
    // inputs the client used to make it. A different form of the e-mail or a changed salt would
    // make even the right password fail.
    if (!crypto_srp_compute_verifier(reinterpret_cast<const std::uint8_t*>(identity.data()),
                                     static_cast<std::uint32_t>(identity.size()),
                                     reinterpret_cast<const std::uint8_t*>(typed.data()),
                                     static_cast<std::uint32_t>(typed.size()),
                                     reinterpret_cast<const std::uint8_t*>(account.saltAuth.data()),
                                     static_cast<std::uint32_t>(account.saltAuth.size()), &verifier,
                                     &verifierLen)) {
      return false;
    }
    // Built with an explicit length, as the verifier is binary and may contain zero bytes. The
    // comparison has to finish before the buffer is given back.
    const bool same =
        std::string(reinterpret_cast<const char*>(verifier), verifierLen) == account.srpVerifier;
    // The library allocated the buffer, so it also has to free it; the early return above is the
    // failure case.
    crypto_free(verifier, verifierLen);
    return same;
  }

  // The e-mail of the account whose session the call carries (for a session
  // of the default user, the account with the default user's id).
  std::optional<grpc::Status> signedIn(grpc::ServerContext* context, std::string& email) {
    if (auto denied = state_->checkBearer(context); !denied.ok()) {
      return denied;
    }
    auto account = state_->callerAccount(context);
    if (!account) {
      return unauthenticated("access token not valid");
    }
    // An empty account marks a session of the default user, for whom the shared state supplies the
    // id.
    const std::string id = account->empty() ? accountUser(*state_, {}).id() : *account;
    // An id without an account is not refused here: the e-mail is left empty, and the caller's own
    // lookup has to report the missing account.
    email = accounts_.emailOf(id).value_or(std::string());
    return std::nullopt;
  }

  // The function runs with the accounts mutex held, so it must not call account(), emailOf() or
  // issueSession(), which would deadlock. The status is OK whatever it decided, so a refusal has
  // to go out through the reply or a captured flag, as in ChangePassword.
  template <typename F>
  grpc::Status withSignedIn(grpc::ServerContext* context, F&& f) {
    std::string email;
    if (auto denied = signedIn(context, email)) {
      return *denied;
    }
    if (!accounts_.withAccount(email, std::forward<F>(f))) {
      return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such account");
    }
    return grpc::Status::OK;
  }

  // Declared before the reference below because members are initialised in this order and the
  // reference is taken from the state. The shared pointer keeps the state alive as long as the
  // service.
  std::shared_ptr<FakeApiState> state_;
  FakeAuthAccounts& accounts_;
};

}  // namespace

// The service shares the state with its caller, so what a test sets in FakeAuthAccounts through
// that state takes effect on the calls served here.
void addFakeAuthServices(const std::shared_ptr<FakeApiState>& state, FakeServices& out) {
  out.push_back(std::make_unique<FakeAuthService>(state));
}

}  // namespace marlune::fake
