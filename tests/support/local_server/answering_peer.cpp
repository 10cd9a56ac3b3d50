// The answering peer: a client of the server inside it, over TLS on loopback.
#include "answering_peer.h"

#include "fake_auth_accounts.h"
#include "fake_channel_store.h"
#include "seed_keys.h"

#include "marlune/chat.grpc.pb.h"
#include "marlune/keys.grpc.pb.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace marlune::local {

// Signs in as one account and answers the direct messages it receives, using the same encrypted
// path as a client. The constructor opens the account's secret key and starts a thread. That
// thread holds a message stream open, decrypts each message meant for the account, seals a reply
// with the newest channel key it can use and sends it, reconnecting when the stream ends. The
// destructor stops the thread through stop_, open_ and stopped_, with mutex_ guarding the first
// two.
struct AnsweringPeer::Wire {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<::marlune::ChatService::Stub> chat;
  std::unique_ptr<::marlune::ChannelKeyService::Stub> keys;
  std::string accessToken;
};

namespace {

void note(const std::string& line) {
  std::fprintf(stderr, "answering peer: %s\n", line.c_str());
  std::fflush(stderr);
}

// True when `channelId` is a direct-message channel that `userId` is in.
bool isOwnDirectMessage(fake::FakeApiState& state, const std::string& channelId,
                        const std::string& userId) {
  // The first channel with the id decides; an unknown id gives false.
  return state.extension<fake::FakeChannelStore>().with([&](fake::FakeChannelStore::Data& d) {
    for (const auto& c : d.channels) {
      if (c.id() != channelId) continue;
      const auto& m = c.members();
      return c.type() == ::marlune::CHANNEL_TYPE_DM &&
             std::find(m.begin(), m.end(), userId) != m.end();
    }
    return false;
  });
}

// True when `userId` is an account the server drives: peers never answer
// each other, or two of them in one channel would answer without end.
bool isDrivenPeer(fake::FakeApiState& state, const std::string& userId) {
  auto& peers = state.extension<SeedPeers>();
  std::lock_guard lock(peers.mutex);
  return std::any_of(peers.peers.begin(), peers.peers.end(),
                     [&](const SeedPeers::Peer& p) { return p.userId == userId; });
}

}  // namespace

std::string AnsweringPeer::answerTo(const std::string& text) {
  return "Got it, end to end: \u201c" + text +
         "\u201d \u2014 I am the local server's answering peer, and I answer every message you "
         "send me.";
}

// Throws when the account is missing or its login wrap does not open. The thread is started last
// because run uses the key and the stubs straight away, and because a throw after the start would
// leave it unjoined.
AnsweringPeer::AnsweringPeer(fake::FakeApiState& state, Endpoint endpoint, std::string userId)
    : state_(state), endpoint_(std::move(endpoint)), userId_(std::move(userId)) {
  auto& accounts = state_.extension<fake::FakeAuthAccounts>();
  const auto email = accounts.emailOf(userId_);
  const auto account = email ? accounts.account(*email) : std::nullopt;
  if (!account) throw std::runtime_error("no account " + userId_ + " to drive");
  // The peer's device: its identity comes from its login wrap, as at a sign-in.
  auto secret = openLoginWrap(account->password, account->saltEnc, account->wrappedSkPw);
  if (!secret) throw std::runtime_error("the login wrap of " + *email + " does not open");
  secretKey_ = std::move(*secret);
  wire_ = std::make_unique<Wire>();
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = endpoint_.rootPem;
  wire_->channel = grpc::CreateChannel(endpoint_.host + ":" + std::to_string(endpoint_.port),
                                       grpc::SslCredentials(ssl));
  wire_->chat = ::marlune::ChatService::NewStub(wire_->channel);
  wire_->keys = ::marlune::ChannelKeyService::NewStub(wire_->channel);
  thread_ = std::thread([this] { run(); });
}

AnsweringPeer::~AnsweringPeer() {
  {
    // Setting the flag and cancelling under one lock keeps run from clearing open_ and destroying
    // the context in between. The cancel makes a blocked Read return.
    std::lock_guard lock(mutex_);
    stop_ = true;
    if (open_ != nullptr) open_->TryCancel();
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Only after the join, since the thread uses the key until it ends.
  wipe(secretKey_);
}

// Returns true as soon as a stop is requested, even if that was before the wait began, and false
// once the time has passed.
bool AnsweringPeer::waitOrStop(int ms) {
  std::unique_lock lock(mutex_);
  return stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

void AnsweringPeer::run() {
  const auto signedIn = [this](grpc::ClientContext& context) {
    context.AddMetadata("authorization", "Bearer " + wire_->accessToken);
  };
  // For the unary calls. The destructor cancels only the stream, so this deadline is what limits
  // how long its join waits for an answer under way.
  const auto bounded = [&](grpc::ClientContext& context) {
    signedIn(context);
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  };
  // The channel's key of `version` (the newest with a copy for us when 0).
  const auto channelKey = [&](const std::string& channelId,
                              std::uint32_t version) -> std::pair<std::string, std::uint32_t> {
    grpc::ClientContext context;
    bounded(context);
    ::marlune::GetChannelKeysRequest request;
    request.set_channel_id(channelId);
    ::marlune::GetChannelKeysResponse reply;
    if (!wire_->keys->GetChannelKeys(&context, request, &reply).ok()) return {};
    const ::marlune::WrappedKey* best = nullptr;
    std::uint32_t bestVersion = 0;
    for (const auto& bundle : reply.bundles()) {
      // A version other than 0 must match exactly. For 0 the highest version with a copy for this
      // user wins: with copies in 1 and 3 but not in 4, version 3 is chosen.
      if (version != 0 ? bundle.key_version() != version : bundle.key_version() <= bestVersion) {
        continue;
      }
      for (const auto& copy : bundle.wrapped_keys()) {
        if (copy.user_id() == userId_) {
          best = &copy;
          bestVersion = bundle.key_version();
        }
      }
    }
    if (best == nullptr) return {};
    auto key = unwrapChannelKey(*best, secretKey_);
    return key ? std::make_pair(std::move(*key), bestVersion)
               : std::pair<std::string, std::uint32_t>{};
  };
  const auto answer = [&](const ::marlune::ChatMessage& m) {
    // The message is read with the key version it was sealed with, which may be older than the one
    // used for the answer.
    auto [readKey, readVersion] = channelKey(m.channel_id(), m.sender_key_version());
    if (readKey.empty()) {
      note("no key of version " + std::to_string(m.sender_key_version()) + " for " +
           m.channel_id());
      return;
    }
    auto text = openPayload(readKey, m.encrypted_content(), m.nonce());
    wipe(readKey);
    if (!text) {
      note("a message in " + m.channel_id() + " does not decrypt");
      return;
    }
    // Asks again with version 0, so the answer is sealed with the newest key, and its version goes
    // out with the message.
    auto [key, version] = channelKey(m.channel_id(), 0);
    auto sealed = key.empty() ? std::nullopt : sealPayload(key, answerTo(*text));
    // Both wipes come before the check, so they also happen when nothing could be sealed.
    wipe(key);
    wipe(*text);
    if (!sealed) return;
    grpc::ClientContext context;
    bounded(context);
    ::marlune::SendMessageRequest request;
    request.set_channel_id(m.channel_id());
    request.set_encrypted_content(sealed->ciphertext);
    request.set_nonce(sealed->nonce);
    request.set_sender_key_version(version);
    request.set_client_request_id(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    ::marlune::ChatMessage sent;
    const grpc::Status status = wire_->chat->SendMessage(&context, request, &sent);
    if (status.ok()) {
      ++answered_;
    } else {
      note("the answer in " + m.channel_id() + " failed: " + status.error_message());
    }
  };

  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    // A fresh session for each connection: an earlier one may have been revoked.
    wire_->accessToken = state_.issueTokens(userId_).first;
    grpc::ClientContext context;
    signedIn(context);
    {
      // The stop check and the registration share one lock, so the destructor either is noticed
      // here or finds a context to cancel.
      std::lock_guard lock(mutex_);
      if (stop_) return;
      open_ = &context;
    }
    ::marlune::StreamAllMessagesRequest request;
    // The context has only the token and no deadline, as a deadline would cut off a stream that is
    // meant to stay open.
    auto reader = wire_->chat->StreamAllMessages(&context, request);
    ::marlune::ChatMessage m;
    while (reader->Read(&m)) {
      // Skipping the peer's own messages keeps it from answering itself. Messages without
      // encrypted content, messages in threads and channels other than its own direct messages are
      // passed over too.
      if (m.author_id() == userId_ || m.encrypted_content().empty() || !m.thread_id().empty() ||
          isDrivenPeer(state_, m.author_id()) ||
          !isOwnDirectMessage(state_, m.channel_id(), userId_)) {
        continue;
      }
      answer(m);
    }
    const grpc::Status status = reader->Finish();
    {
      std::lock_guard lock(mutex_);
      // Cleared before the context goes out of scope at the end of this round, so the destructor
      // cannot cancel a destroyed one.
      open_ = nullptr;
      if (stop_) return;
    }
    if (!status.ok()) note("the message stream ended: " + status.error_message());
    // Pauses a second before reconnecting, so a server that keeps refusing is not called in a
    // tight loop; a stop ends the pause early.
    if (waitOrStop(1000)) return;
  }
}

}  // namespace marlune::local
