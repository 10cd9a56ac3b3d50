// The chat state: order, copyWith, the load, pages, the stream, the merge,
// the trim and the background key fetch, over the fake server.
#include "chat_test_support.h"

#include "features/chat/state/message_order.h"

#include <QAbstractItemModelTester>

namespace marlune::chat_testing {
namespace {

// The comparison tells whether the first message goes before the second. Identical messages give
// false, as a strict ordering must, or sorting and searching with it would be undefined.
TEST(MessageOrder, LaterFirstThenIdAscending) {
  struct Case {
    qint64 aMs;
    QString aId;
    qint64 bMs;
    QString bId;
    bool aFirst;
  };
  const Case cases[] = {
      {2000, QStringLiteral("a"), 1000, QStringLiteral("b"), true},
      {1000, QStringLiteral("a"), 2000, QStringLiteral("b"), false},
      {1000, QStringLiteral("a"), 1000, QStringLiteral("b"), true},
      {1000, QStringLiteral("b"), 1000, QStringLiteral("a"), false},
      {1000, QStringLiteral("B"), 1000, QStringLiteral("a"), true},  // code units: 'B' < 'a'
      {1000, QStringLiteral("a"), 1000, QStringLiteral("a"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareMessagesForDisplay(message(c.aId, {}, c.aMs), message(c.bId, {}, c.bMs)),
              c.aFirst)
        << c.aId.toStdString() << "@" << c.aMs << " vs " << c.bId.toStdString() << "@" << c.bMs;
  }
  // Inserting in turn gives x, then b x, then a b x, then a b c x: c with time 2 falls between the
  // two messages of time 3 and the one of time 1.
  QList<models::ChatMessage> list;
  for (const auto& [id, ms] : {std::pair{"x", 1}, {"b", 3}, {"a", 3}, {"c", 2}}) {
    insertMessageForDisplay(list, message(QString::fromLatin1(id), {}, ms));
  }
  EXPECT_EQ(idsOf(list), (QStringList{"a", "b", "c", "x"}));
}

// An omitted field keeps its old value, except for the error and its operation, which are dropped
// unless passed. An old error therefore disappears with the next state change without anyone
// clearing it.
TEST(ChatStateCopyWith, ErrorClearsUnlessGivenAndClearFlagsWin) {
  ChatState s;
  s.error = QStringLiteral("boom");
  s.errorOperation = QStringLiteral("load");
  s.replyingTo = models::MessageReference{QStringLiteral("m1"), {}, {}, {}};
  s.editingMessage = message(QStringLiteral("m2"), {}, 1);
  s.isStale = true;

  const ChatState kept = s.copyWith({.isLoading = true});
  EXPECT_FALSE(kept.error);
  EXPECT_FALSE(kept.errorOperation);
  EXPECT_TRUE(kept.isLoading);
  EXPECT_TRUE(kept.isStale);
  ASSERT_TRUE(kept.replyingTo);
  ASSERT_TRUE(kept.editingMessage);

  // Passing only the error text drops the operation too, so a caller that wants both must name
  // both on each copy.
  const ChatState named = s.copyWith({.error = QStringLiteral("again")});
  EXPECT_EQ(named.error, QStringLiteral("again"));
  EXPECT_FALSE(named.errorOperation);

  // An omitted value already means "keep", so emptying a field needs a flag of its own. The flag
  // wins even when a new value is passed in the same call.
  const ChatState cleared =
      s.copyWith({.editingMessage = message(QStringLiteral("m3"), {}, 1),
                  .replyingTo = models::MessageReference{QStringLiteral("m4"), {}, {}, {}},
                  .clearEditingMessage = true,
                  .clearReplyingTo = true});
  EXPECT_FALSE(cleared.editingMessage);
  EXPECT_FALSE(cleared.replyingTo);
}

using ChatLoadTest = ChatTest;

TEST_F(ChatLoadTest, CachedAtOnceThenThePageWhichDropsCachedLeftoversButKeepsStreamed) {
  // The cache holds one message the server still has and one, five seconds older, that it no
  // longer has. The second must vanish once the page arrives.
  cache.upsertMessages({message(QStringLiteral("m1"), QStringLiteral("c1"), kBase),
                        message(QStringLiteral("gone"), QStringLiteral("c1"), kBase - 5000)});
  seedServer({wireMessage("m1", "c1", kBase), wireMessage("m2", "c1", kBase + 1000)});
  // Holding the page makes the state built from the cache alone observable.
  auto gate = std::make_shared<fake::CallGate>();
  state().script(kGetMessages, {.hold = gate});

  ChatNotifier& n = make();
  // The tester checks the model's signals and indexes on each change of rows, so an inconsistent
  // insert or removal shows up while the test runs.
  QAbstractItemModelTester tester(n.messages());
  ASSERT_TRUE(spinUntil([&] { return n.state().count() == 2; }));
  EXPECT_EQ(idsOf(n.state().messages), (QStringList{"m1", "gone"}));
  EXPECT_FALSE(n.state().isLoading);
  EXPECT_EQ(n.newestSeenMs(), kBase);
  EXPECT_EQ(sideSubscriptions, QStringList{"c1"});

  // The stream opens from the newest cached time and brings a message meanwhile.
  ASSERT_TRUE(state().stream(kStreamMessages).waitUntilOpen(std::chrono::seconds(20)));
  ASSERT_EQ(requests(kStreamMessages).at(0).since_timestamp(), kBase);
  push(wireMessage("s1", "c1", kBase + 2000, "live"));
  ASSERT_TRUE(spinUntil([&] { return n.findMessage(QStringLiteral("s1")).has_value(); }));
  // An arriving message ends its author's typing notice.
  EXPECT_EQ(removedTypists, QStringList{"u-bob"});

  gate->open();
  ASSERT_TRUE(spinUntil([&] { return n.findMessage(QStringLiteral("m2")).has_value(); }));
  // The page lacks both gone and s1, but only gone is dropped: it came from the cache, while s1
  // came over the stream after the page was requested. m1 is in the cache and on the page and
  // appears once.
  EXPECT_EQ(idsOf(n.state().messages), (QStringList{"s1", "m2", "m1"}));
  EXPECT_FALSE(n.state().isStale);
  EXPECT_FALSE(n.state().hasMore);
  EXPECT_EQ(n.messageModel().rows().size(), 3);
  EXPECT_EQ(n.messages()->count(), 3);
}

TEST_F(ChatLoadTest, EmptyCacheShowsLoadingUntilThePage) {
  seedServer({wireMessage("m1", "c1", kBase)});
  // Without the gate the page could arrive before the loading state is ever seen.
  auto gate = std::make_shared<fake::CallGate>();
  state().script(kGetMessages, {.hold = gate});
  ChatNotifier& n = make();
  ASSERT_TRUE(spinUntil([&] { return n.state().isLoading; }));
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return !n.state().isLoading; }));
  EXPECT_EQ(idsOf(n.state().messages), QStringList{"m1"});
  // The page is in the cache for the next start.
  EXPECT_EQ(idsOf(cache.recentMessages(QStringLiteral("c1"))), QStringList{"m1"});
}

TEST_F(ChatLoadTest, OfflineAndFailedLoads) {
  struct Case {
    const char* name;
    bool cached;
    bool isOffline;
    bool serverFails;
    bool expectCall;
    bool expectStale;
    bool expectError;
    bool expectHasMore;
  };
  // Offline, a cache makes the call unnecessary; without one the call is tried anyway, because
  // there is nothing else to show. A failed page counts as an error only when no cached message
  // can stand in for it. hasMore stays true after a failed call and is false when the load stops
  // at the cache.
  const Case cases[] = {
      {"offline with a cache: stale, no call", true, true, false, false, true, false, false},
      {"offline without a cache: the call, its error", false, true, true, true, false, true, true},
      {"online, the page fails with a cache: stale", true, false, true, true, true, false, true},
      {"online, the page fails without a cache: error", false, false, true, true, false, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty cache and a server without calls, so the fixture is rebuilt for it.
    TearDown();
    SetUp();
    if (c.cached) cache.upsertMessage(message(QStringLiteral("m1"), QStringLiteral("c1"), kBase));
    offline = c.isOffline;
    if (c.serverFails) refuse(kGetMessages);
    ChatNotifier& n = make();
    // Where no call is expected, the stale mark is the only sign that the load has ended.
    // Otherwise the call must have been made and its failure processed.
    ASSERT_TRUE(spinUntil([&] {
      return c.expectCall ? state().callCount(kGetMessages) == 1 && !n.state().isLoading &&
                                (n.state().isStale || n.state().hasError())
                          : n.state().isStale;
    }));
    // A call that should not happen gets time to arrive before the count is checked.
    settle();
    EXPECT_EQ(state().callCount(kGetMessages), c.expectCall ? 1 : 0);
    EXPECT_EQ(n.state().isStale, c.expectStale);
    EXPECT_EQ(n.state().hasError(), c.expectError);
    EXPECT_EQ(n.state().hasMore, c.expectHasMore);
    EXPECT_FALSE(n.state().isLoading);
    if (c.expectError) {
      EXPECT_EQ(n.state().errorOperation, QStringLiteral("load"));
    }
    EXPECT_EQ(n.state().count(), c.cached ? 1 : 0);
  }
}

TEST_F(ChatLoadTest, TheCacheNeverStopsTheChat) {
  failCacheReads = true;
  failCacheWrites = true;
  seedServer({wireMessage("m1", "c1", kBase)});
  ChatNotifier& n = make();
  settleLoad(n);
  // The failing read was really attempted, so the test does not pass merely because the cache was
  // skipped.
  EXPECT_EQ(cacheReads, 1);
  EXPECT_EQ(idsOf(n.state().messages), QStringList{"m1"});
  EXPECT_FALSE(n.state().hasError());

  push(wireMessage("s1", "c1", kBase + 1000));
  ASSERT_TRUE(spinUntil([&] { return n.state().count() == 2; }));

  // The stream and the send both try to store their messages, and a failing write must not stop
  // either from reaching the list.
  await(n.sendMessage(QStringLiteral("hello")));
  ASSERT_EQ(n.state().count(), 3);
  EXPECT_EQ(n.state().messages.first().status, models::MessageStatus::sent);
  EXPECT_FALSE(n.state().messages.first().id.startsWith(QStringLiteral("pending:")));
}

TEST_F(ChatLoadTest, OlderPagesSendWholeSecondsAndSkipIdsAlreadyLoaded) {
  // The history is one message longer than the 100 that the first load brings, so h0 alone is left
  // for the older page.
  std::vector<::marlune::ChatMessage> history;
  for (int i = 0; i < 101; ++i) {
    history.push_back(wireMessage("h" + std::to_string(i), "c1", kBase + 123 + i * 1000));
  }
  seedServer(history);
  ChatNotifier& n = make();
  settleLoad(n);
  ASSERT_EQ(n.state().count(), 100);
  ASSERT_TRUE(n.state().hasMore);
  EXPECT_EQ(n.state().messages.last().id, QStringLiteral("h1"));

  // The server answers the oldest loaded message again with an older one.
  ::marlune::MessageList page;
  *page.add_messages() = wireMessage("h1", "c1", kBase + 1123);
  *page.add_messages() = wireMessage("h0", "c1", kBase + 123);
  page.set_has_more(false);
  state().setReply(kGetMessages, page, 1);
  await(n.loadMore());
  ASSERT_EQ(requests(kGetMessages).size(), 2u);
  // The oldest loaded message, h1, is 1123 ms after kBase. The request drops the 123 ms and sends
  // whole seconds, 1,700,000,001.
  EXPECT_EQ(requests(kGetMessages).back().before_timestamp(), 1'700'000'001);
  // The page held two messages but only h0 was new: 100 + 1 = 101. Adding h1 again would have
  // shown it twice.
  EXPECT_EQ(n.state().count(), 101);
  EXPECT_EQ(n.state().messages.last().id, QStringLiteral("h0"));
  EXPECT_FALSE(n.state().hasMore);
  EXPECT_FALSE(n.state().isLoadingMore);

  // Nothing more to page.
  await(n.loadMore());
  EXPECT_EQ(requests(kGetMessages).size(), 2u);
}

// The failure leaves hasMore set and raises no error, so the loaded messages stay as they are and
// scrolling back can simply try again.
TEST_F(ChatLoadTest, AFailedOlderPageOnlyEndsLoadingMore) {
  std::vector<::marlune::ChatMessage> history;
  for (int i = 0; i < 101; ++i) {
    history.push_back(wireMessage("h" + std::to_string(i), "c1", kBase + i * 1000));
  }
  seedServer(history);
  ChatNotifier& n = make();
  settleLoad(n);
  refuse(kGetMessages);
  await(n.loadMore());
  EXPECT_FALSE(n.state().isLoadingMore);
  EXPECT_TRUE(n.state().hasMore);
  EXPECT_FALSE(n.state().hasError());
  EXPECT_EQ(n.state().count(), 100);
}

using ChatMergeTest = ChatTest;

// While older pages remain, a message older than the oldest loaded one would sit at the end of the
// list with a gap before it. It is left to the paging instead. Once everything is loaded there is
// no gap, and the same message is added at the end.
TEST_F(ChatMergeTest, AnOlderMessageStaysOutWhileOlderPagesRemain) {
  std::vector<::marlune::ChatMessage> history;
  for (int i = 0; i < 101; ++i) {
    history.push_back(wireMessage("h" + std::to_string(i), "c1", kBase + i * 1000));
  }
  seedServer(history);
  ChatNotifier& n = make();
  settleLoad(n);
  ASSERT_TRUE(n.state().hasMore);
  n.applyIncomingMessage(message(QStringLiteral("old"), QStringLiteral("c1"), kBase - 1));
  EXPECT_FALSE(n.findMessage(QStringLiteral("old")));
  // A message kept out of the list must not leave reactions behind either.
  EXPECT_FALSE(seededReactions.contains(QStringLiteral("old")));

  TearDown();
  SetUp();
  seedServer({wireMessage("m1", "c1", kBase)});
  ChatNotifier& all = make();
  settleLoad(all);
  ASSERT_FALSE(all.state().hasMore);
  all.applyIncomingMessage(message(QStringLiteral("old"), QStringLiteral("c1"), kBase - 1));
  EXPECT_EQ(idsOf(all.state().messages), (QStringList{"m1", "old"}));
}

TEST_F(ChatMergeTest, OlderMessageHeldOutIsStillStored) {
  auto s = services();
  s.client = client.get();
  // The notifier is built directly and never started, so no load runs, and hasMore still has its
  // initial value of true.
  ChatNotifier n(QStringLiteral("c1"), std::move(s));
  n.applyIncomingMessage(message(QStringLiteral("m1"), QStringLiteral("c1"), kBase));
  ASSERT_TRUE(n.state().hasMore);
  n.applyIncomingMessage(message(QStringLiteral("old"), QStringLiteral("c1"), kBase - 1));
  EXPECT_EQ(idsOf(n.state().messages), QStringList{"m1"});
  // Being held out concerns only the visible list; the cache takes the message all the same.
  EXPECT_EQ(idsOf(cache.recentMessages(QStringLiteral("c1"))), (QStringList{"m1", "old"}));
  n.dispose();
}

// Trimming removes the oldest entries, which would pull them away from a reader who has scrolled
// back or from a jump towards an older message. One such view is enough to prevent it, and having
// no view at all counts as being at the bottom.
TEST_F(ChatMergeTest, TrimOnlyWhenEveryViewIsNearTheBottomAndNoJumpRuns) {
  struct Case {
    const char* name;
    std::vector<bool> views;
    int suspensions;
    bool trims;
  };
  const Case cases[] = {
      {"no view", {}, 0, true},
      {"one view at the bottom", {true}, 0, true},
      {"two views, one scrolled back", {true, false}, 0, false},
      {"a jump to an older message", {true}, 1, false},
      {"a resumed jump", {true}, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = services();
    s.upsertMessage = nullptr;  // no cache: only the list matters here
    ChatNotifier n(QStringLiteral("c1"), std::move(s));
    // A view is known only by its address, so plain objects will do. They are kept here because
    // each needs a distinct address for the whole case.
    std::vector<std::unique_ptr<QObject>> views;
    for (bool near : c.views) {
      views.push_back(std::make_unique<QObject>());
      n.setViewNearBottom(views.back().get(), near);
    }
    if (c.suspensions > 0) n.suspendTrim();
    // Suspensions are counted: 1 after the suspend, 0 after the resume, and still 0 after the
    // extra one. Were it to drop to -1, the next suspend would only bring it back to 0 and hold
    // nothing.
    if (c.suspensions < 0) {
      n.suspendTrim();
      n.resumeTrim();
      n.resumeTrim();  // unmatched: stays at 0
      EXPECT_EQ(n.trimSuspensions(), 0);
    }
    // The list is filled exactly to the limit, which must not trim yet; only the message after it
    // goes over.
    for (int i = 0; i < ChatNotifier::kTrimLimit; ++i) {
      n.applyIncomingMessage(
          message(QStringLiteral("m%1").arg(i), QStringLiteral("c1"), kBase + i));
    }
    auto full = n.state();
    ASSERT_EQ(full.count(), ChatNotifier::kTrimLimit);
    n.applyIncomingMessage(message(QStringLiteral("new"), QStringLiteral("c1"), kBase + 5000));
    EXPECT_EQ(n.state().count(), c.trims ? ChatNotifier::kTrimLimit : ChatNotifier::kTrimLimit + 1);
    EXPECT_EQ(n.state().messages.first().id, QStringLiteral("new"));
    if (c.trims) {
      // The trim dropped m0, the oldest. hasMore turns true with it, because m0 can now be reached
      // only by loading an older page.
      EXPECT_EQ(n.state().messages.last().id, QStringLiteral("m1"));
      EXPECT_TRUE(n.state().hasMore);
    }
    n.dispose();
  }
  ChatNotifier bare(QStringLiteral("c1"), services());
  EXPECT_TRUE(bare.viewIsNearBottom());
  QObject view;
  bare.setViewNearBottom(&view, false);
  EXPECT_FALSE(bare.viewIsNearBottom());
  // A view that closes while scrolled back must be detached, or it would keep blocking the trim.
  bare.detachView(&view);
  EXPECT_TRUE(bare.viewIsNearBottom());
  bare.dispose();
}

using ChatStreamTest = ChatTest;

// The delay depends only on how the last stream ended and does not grow with repeated failures:
// the third step, an orderly end after an error, waits the same time as the first.
TEST_F(ChatStreamTest, ReopensAfterFixedDelaysWithOneTimerAtATime) {
  seedServer({wireMessage("m1", "c1", kBase)});
  ChatNotifier& n = make();
  settleLoad(n);
  auto& stream = state().stream(kStreamMessages);

  struct Step {
    grpc::Status end;
    int delay;
  };
  const Step steps[] = {
      {grpc::Status::OK, ChatNotifier::kStreamEndReopenMs},
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), ChatNotifier::kStreamErrorReopenMs},
      {grpc::Status::OK, ChatNotifier::kStreamEndReopenMs}};
  // The stream opened by the load is the first call, so each step expects one more.
  int opened = 1;
  for (const auto& step : steps) {
    stream.finish(step.end);
    ASSERT_TRUE(spinUntil([&] { return n.reconnectPending(); }));
    // A second timer set by mistake would have appeared by now and raised the pending count to 2.
    settle();
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    EXPECT_EQ(scheduler.nextDelay(), step.delay);
    // Stopping one millisecond short shows that the stream does not reopen early; the last
    // millisecond must then trigger it.
    scheduler.advance(step.delay - 1);
    settle();
    EXPECT_EQ(state().callCount(kStreamMessages), opened);
    scheduler.advance(1);
    ++opened;
    ASSERT_TRUE(waitForCalls(kStreamMessages, opened));
    // The next step ends this stream, so it has to be open first.
    ASSERT_TRUE(stream.waitUntilOpen(std::chrono::seconds(20)));
    EXPECT_FALSE(n.reconnectPending());
  }
  // The first stream opened before the page (nothing cached); every reopened
  // one resumes from the newest message seen.
  const auto opens = requests(kStreamMessages);
  EXPECT_EQ(opens.front().since_timestamp(), 0);
  for (std::size_t i = 1; i < opens.size(); ++i) EXPECT_EQ(opens[i].since_timestamp(), kBase);
}

TEST_F(ChatStreamTest, ADisposedNotifierPublishesNothingMore) {
  auto gate = std::make_shared<fake::CallGate>();
  state().script(kGetMessages, {.hold = gate});
  seedServer({wireMessage("m1", "c1", kBase)});
  ChatNotifier& n = make();
  // The notifier is disposed only once its page request is held at the server. This makes the
  // reply arrive after the disposal.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  int publishes = 0;
  // The subscription is kept in a variable so that it stays active while the late reply comes in.
  auto sub = n.listen([&](const ChatState&, const ChatState&) { ++publishes; });
  n.dispose();
  gate->open();
  settle();
  EXPECT_EQ(publishes, 0);
  EXPECT_FALSE(n.streamOpen());
}

using ChatKeyTest = ChatTest;

// Two messages lack the same version, and they share one series of attempts. It makes three: one
// at once, one 300 ms later and one another 600 ms after that. Then the version is marked lost and
// the placeholder text of both messages changes.
TEST_F(ChatKeyTest, OneFetchForAMissingVersionThenKeysLostForGood) {
  // The content is not real ciphertext. That is enough here, because without a key no decryption
  // is possible.
  auto sealed = [](const std::string& id, qint64 ms) {
    auto m = wireMessage(id, "dm1", ms, "");
    m.set_encrypted_content("opaque-bytes");
    m.set_nonce(std::string(24, 'n'));
    m.set_sender_key_version(5);
    return m;
  };
  seedServer({sealed("e1", kBase), sealed("e2", kBase + 1000)});
  ChatNotifier& n = make(QStringLiteral("dm1"));
  settleLoad(n);
  EXPECT_EQ(keySetups, 1);
  for (const auto& m : n.state().messages) {
    EXPECT_EQ(m.content, QStringLiteral("[Encrypted message - fetching key...]"));
    EXPECT_EQ(m.senderKeyVersion, 5);
  }
  ASSERT_TRUE(spinUntil([&] { return keyFetches.size() == 1; }));
  EXPECT_TRUE(n.keyFetchRunning());
  // After 299 ms nothing may happen yet; the next millisecond completes the 300 and starts the
  // second attempt.
  scheduler.advance(299);
  settle();
  EXPECT_EQ(keyFetches.size(), 1);
  scheduler.advance(1);
  ASSERT_TRUE(spinUntil([&] { return keyFetches.size() == 2; }));
  scheduler.advance(600);
  ASSERT_TRUE(spinUntil([&] { return !n.keyFetchRunning(); }));
  EXPECT_EQ(keyFetches, (QList<std::int64_t>{5, 5, 5}));
  EXPECT_EQ(n.lostKeyVersions(), (std::set<std::int64_t>{5}));
  for (const auto& m : n.state().messages) {
    EXPECT_EQ(m.content, QStringLiteral("[Encrypted message - keys lost]"));
  }
  // A later message of that version shows it at once, with no new fetch.
  push(sealed("e3", kBase + 2000));
  ASSERT_TRUE(spinUntil([&] { return n.findMessage(QStringLiteral("e3")).has_value(); }));
  EXPECT_EQ(n.findMessage(QStringLiteral("e3"))->content,
            QStringLiteral("[Encrypted message - keys lost]"));
  settle();
  // The count is still 3, so a version marked lost is remembered and not asked for again.
  EXPECT_EQ(keyFetches.size(), 3);
  EXPECT_FALSE(n.keyFetchRunning());
}

TEST_F(ChatKeyTest, AFetchedKeyOpensTheMessagesShownWithThePlaceholder) {
  cacheKey(QStringLiteral("dm1"), 2);
  // The order matters: the text is encrypted and the key copied while the service still holds it,
  // and only then is the key removed. The load therefore starts without the key, on a message that
  // can really be opened with it.
  const auto payload =
      crypto.service->encryptMessage(QStringLiteral("dm1"), QStringLiteral("psst"));
  ASSERT_TRUE(payload);
  const SecretBytes key = *crypto.service->getChannelKeyForVersion(QStringLiteral("dm1"), 2);
  crypto.service->removeChannelKey(QStringLiteral("dm1"));
  auto m = wireMessage("e1", "dm1", kBase, "");
  m.set_encrypted_content(std::string(payload->ciphertext.begin(), payload->ciphertext.end()));
  m.set_nonce(std::string(payload->nonce.begin(), payload->nonce.end()));
  m.set_sender_key_version(2);
  seedServer({m});
  // The key setup brings nothing, so the key can come only from the fetch below.
  keyOnSetup = false;
  auto s = services();
  s.fetchChannelKeys = [&](QString id, std::optional<std::int64_t> version) -> QCoro::Task<> {
    // A request without a version would be recorded as -1. The expected list of just 2 thus proves
    // that the missing version was named and that one attempt was enough.
    keyFetches.append(version.value_or(-1));
    crypto.service->cacheChannelKey(id, key, 2);
    co_return;
  };
  // The notifier is built by hand because it needs the replaced fetch function. It therefore has
  // to be added to the fixture's list and started explicitly.
  notifiers.push_back(std::make_unique<ChatNotifier>(QStringLiteral("dm1"), std::move(s)));
  ChatNotifier& n = *notifiers.back();
  n.start();
  // The placeholder turns into the readable text in place; the count stays at 1, so the entry is
  // updated and not added again.
  ASSERT_TRUE(spinUntil([&] {
    return n.state().count() == 1 && n.state().messages[0].content == QStringLiteral("psst");
  }));
  EXPECT_EQ(keyFetches, QList<std::int64_t>{2});
  EXPECT_TRUE(n.lostKeyVersions().empty());
}

}  // namespace
}  // namespace marlune::chat_testing
