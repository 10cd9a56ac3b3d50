/*
 * Runs chat notifiers against a fake server and answers their service hooks with lambdas that
 * count, record, throw, or forward to a real temporary cache and crypto service. SetUp resets the
 * switches and logs, make() builds and starts a notifier, and settleLoad() waits for its first
 * load and its stream. After that a test pushes wire messages or reads captured requests back. The
 * lambdas read the fixture's fields when they are called, so a test can flip a switch such as
 * offline while a notifier is running. For the same reason the notifiers must be gone before the
 * fixture's fields are.
 */
#pragma once

#include "core/database/message_database.h"
#include "core/models/chat/chat_models.h"
#include "core/services/crypto/crypto_service.h"
#include "crypto_test_support.h"
#include "fake_chat_store.h"
#include "features/chat/state/chat_state.h"
#include "servers_test_support.h"
#include "wire_test_support.h"

#include "marlune/chat.pb.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

namespace marlune::chat_testing {

using namespace servers_testing;

inline const std::string kGetMessages = "/marlune.ChatService/GetMessages";
inline const std::string kStreamMessages = "/marlune.ChatService/StreamMessages";
inline const std::string kSendMessage = "/marlune.ChatService/SendMessage";
inline const std::string kEditMessage = "/marlune.ChatService/EditMessage";
inline const std::string kDeleteMessage = "/marlune.ChatService/DeleteMessage";
inline const QString kCacheKey = QString(64, QLatin1Char('7'));
// 2023-11-14 22:13:20 UTC: a round second, so whole-second bounds are easy to read.
inline constexpr qint64 kBase = 1'700'000'000'000;

// Author "me" gets the name alice, matching the signed-in user that services() reports. Any other
// id is named bob, so "u-carol" would still read bob.
inline ::marlune::ChatMessage wireMessage(const std::string& id, const std::string& channel,
                                          qint64 ms, const std::string& content = "hi",
                                          const std::string& author = "u-bob") {
  ::marlune::ChatMessage m;
  m.set_id(id);
  m.set_channel_id(channel);
  m.set_author_id(author);
  m.set_author_name(author == "me" ? "alice" : "bob");
  m.set_content(content);
  m.set_timestamp(ms);
  return m;
}

// The model twin of wireMessage. The author is fixed to u-bob, so it never counts as the signed-in
// user's own message.
inline models::ChatMessage message(const QString& id, const QString& channel, qint64 ms,
                                   const QString& content = QStringLiteral("hi")) {
  models::ChatMessage m;
  m.id = id;
  m.channelId = channel;
  m.authorId = QStringLiteral("u-bob");
  m.authorName = QStringLiteral("bob");
  m.content = content;
  m.timestamp = QDateTime::fromMSecsSinceEpoch(ms);
  return m;
}

inline QStringList idsOf(const QList<models::ChatMessage>& messages) {
  QStringList ids;
  for (const auto& m : messages) ids << m.id;
  return ids;
}

// A "dm" channel gets two members and no server, while any other type gets server s1 and no
// members. The members hold the ids "me" and "u-bob" that the message builders use.
inline models::ChannelInfo channelInfo(const QString& id, const QString& type) {
  models::ChannelInfo c;
  c.id = id;
  c.name = id;
  c.type = type;
  if (type == QLatin1String("dm")) {
    c.members = {QStringLiteral("me"), QStringLiteral("u-bob")};
  } else {
    c.serverId = QStringLiteral("s1");
  }
  return c;
}

// A chat notifier over the fake server with a real temporary cache, a real
// crypto service whose key cache the test fills, a fake clock for timers and
// an injected wall clock.
class ChatTest : public ServerLinkTest {
 protected:
  // The zone is fixed before anything else because fromMSecsSinceEpoch yields local date-times.
  void SetUp() override {
    testing::useFixedLocalZone();
    ServerLinkTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    // A table test runs SetUp again per case: the cache starts empty each time.
    if (cache.isOpen()) {
      cache.deleteAll();
    } else {
      cache.openAtPath(dir.path(), kCacheKey);
    }
    offline = failCacheReads = failCacheWrites = keySetupFails = keyOnFetch = false;
    // By default a key setup succeeds and caches version 1. Turning this off gives a setup that
    // finishes without an error and without a key.
    keyOnSetup = true;
    cacheReads = keySetups = 0;
    keyFetches.clear();
    sideSubscriptions.clear();
    seededReactions.clear();
    prunedReactions.clear();
    removedTypists.clear();
    bumps.clear();
    // Inserting replaces c1 and dm1, so changes an earlier case made to them are undone. Other
    // channels a test added stay in the hash.
    channels.insert(QStringLiteral("c1"),
                    channelInfo(QStringLiteral("c1"), QStringLiteral("text")));
    channels.insert(QStringLiteral("dm1"),
                    channelInfo(QStringLiteral("dm1"), QStringLiteral("dm")));
  }
  // Every notifier is disposed before the first one is destroyed.
  void disposeOwners() override {
    for (auto& n : notifiers) n->dispose();
    notifiers.clear();
  }

  // The lambdas capture the fixture by pointer and the client is passed as a raw pointer, so the
  // result must not outlive either.
  ChatNotifier::Services services() {
    ChatNotifier::Services s;
    s.client = client.get();
    s.scheduler = &scheduler;
    s.now = [this] { return wallClock; };
    s.recentMessages = [this](const QString& id) {
      // Counted before the failure switch, so a read that throws is counted too.
      ++cacheReads;
      if (failCacheReads)
        throw DatabaseError(11, QStringLiteral("database disk image is malformed"));
      return cache.recentMessages(id);
    };
    s.upsertMessage = [this](const models::ChatMessage& m) {
      // Throws before the cache is touched, so a failed write leaves the stored rows as they were.
      if (failCacheWrites) throw DatabaseError(13, QStringLiteral("database or disk is full"));
      cache.upsertMessage(m);
    };
    s.upsertMessages = [this](const QList<models::ChatMessage>& list) {
      if (failCacheWrites) throw DatabaseError(13, QStringLiteral("database or disk is full"));
      cache.upsertMessages(list);
    };
    // Not governed by failCacheWrites: a deletion reaches the cache even while upserts throw.
    s.markDeleted = [this](const QString& id) { cache.markDeleted(id); };
    s.offline = [this] { return offline; };
    s.channelById = [this](const QString& id) -> std::optional<models::ChannelInfo> {
      if (!channels.contains(id)) return std::nullopt;
      return channels.value(id);
    };
    s.bumpLastMessageAt = [this](const QString& id, qint64 ms) { bumps.append({id, ms}); };
    s.currentUser = [] {
      models::User u;
      u.id = QStringLiteral("me");
      u.username = QStringLiteral("alice");
      return std::optional<models::User>(u);
    };
    s.crypto = crypto.service.get();
    s.encrypt = [this](const QString& id, const QString& text) {
      return crypto.service->encryptMessage(id, text);
    };
    // The arguments are taken by value because a coroutine keeps them in its frame. The throw is
    // held in the task and surfaces where the task is awaited.
    s.fetchOrCreateChannelKeys = [this](QString id, QStringList) -> QCoro::Task<> {
      ++keySetups;
      if (keySetupFails) throw std::runtime_error("Crypto not ready - cannot setup E2E keys");
      if (keyOnSetup) cacheKey(id, 1);
      co_return;
    };
    s.fetchChannelKeys = [this](QString id, std::optional<std::int64_t> version) -> QCoro::Task<> {
      // A fetch without a version is logged as -1, but the key it caches gets version 1.
      keyFetches.append(version.value_or(-1));
      if (keyOnFetch) cacheKey(id, version.value_or(1));
      co_return;
    };
    s.subscribeReactionsAndPins = [this](const QString& id) { sideSubscriptions << id; };
    // Only the message ids are logged. They come in hash order, so a test with several ids can't
    // rely on their sequence.
    s.seedReactions = [this](const QHash<QString, QList<models::Reaction>>& seeded) {
      for (auto it = seeded.cbegin(); it != seeded.cend(); ++it) seededReactions << it.key();
    };
    s.pruneReactions = [this](const QStringList& ids) { prunedReactions << ids; };
    s.removeTypist = [this](const QString& userId) { removedTypists << userId; };
    return s;
  }

  // Built and started; the first turn of the event loop runs the load.
  ChatNotifier& make(const QString& channelId = QStringLiteral("c1")) {
    // Held by unique_ptr, so a returned reference stays valid when a later make() grows the
    // vector.
    notifiers.push_back(std::make_unique<ChatNotifier>(channelId, services()));
    ChatNotifier& n = *notifiers.back();
    n.start();
    return n;
  }
  // Waits until the load has answered and the stream is open.
  void settleLoad(ChatNotifier& n, int getCalls = 1) {
    // A failed ASSERT leaves only this helper; the calling test goes on unless it checks for a
    // fatal failure.
    ASSERT_TRUE(waitForCalls(kGetMessages, getCalls));
    ASSERT_TRUE(spinUntil([&] { return !n.state().isLoading && n.streamOpen(); }));
    // The client's view of the stream was checked above; this waits for the server's side, which
    // push() needs.
    ASSERT_TRUE(state().stream(kStreamMessages).waitUntilOpen(std::chrono::seconds(20)));
    settle();
  }

  void cacheKey(const QString& channelId, std::int64_t version) {
    const SecretBytes key = crypto.service->generateChannelKey();
    crypto.service->cacheChannelKey(channelId, key, version);
  }
  void seedServer(std::vector<::marlune::ChatMessage> messages) {
    // Replaces the stored messages instead of adding to them.
    chatStore().with([&](fake::FakeChatStore::Data& d) { d.messages = std::move(messages); });
  }
  fake::FakeChatStore& chatStore() { return state().extension<fake::FakeChatStore>(); }
  // Pushes a message into the open message stream.
  void push(const ::marlune::ChatMessage& m) {
    state().stream(kStreamMessages).push(m.SerializeAsString());
  }
  std::vector<::marlune::SendMessageRequest> sends() {
    std::vector<::marlune::SendMessageRequest> out;
    for (const auto& call : state().calls(kSendMessage)) {
      ::marlune::SendMessageRequest r;
      r.ParseFromString(call.requestBytes);
      out.push_back(r);
    }
    return out;
  }
  // Parses every call as a GetMessagesRequest, so pass only methods that take this request type.
  std::vector<::marlune::GetMessagesRequest> requests(const std::string& method) {
    std::vector<::marlune::GetMessagesRequest> out;
    for (const auto& call : state().calls(method)) {
      ::marlune::GetMessagesRequest r;
      r.ParseFromString(call.requestBytes);
      out.push_back(r);
    }
    return out;
  }

  // Declared before the cache, so the database is destroyed before its directory is removed.
  QTemporaryDir dir;
  MessageDatabase cache;
  crypto_testing::ServiceFixture crypto;
  QHash<QString, models::ChannelInfo> channels;
  // One hour after kBase: 3,600,000 ms later, which is 23:13:20 UTC.
  QDateTime wallClock = QDateTime::fromMSecsSinceEpoch(kBase + 3'600'000);
  bool offline = false;
  bool failCacheReads = false;
  bool failCacheWrites = false;
  int cacheReads = 0;
  int keySetups = 0;
  bool keySetupFails = false;
  bool keyOnSetup = true;
  bool keyOnFetch = false;
  QList<std::int64_t> keyFetches;
  QStringList sideSubscriptions;
  QStringList seededReactions;
  QStringList prunedReactions;
  QStringList removedTypists;
  QList<QPair<QString, qint64>> bumps;
  // Declared last and so destroyed first, while the fields its lambdas use still exist.
  std::vector<std::unique_ptr<ChatNotifier>> notifiers;
};

}  // namespace marlune::chat_testing
