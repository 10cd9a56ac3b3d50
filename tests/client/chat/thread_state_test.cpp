// A channel's threads and its open thread against the fake server: recency
// order and grouping, the event rules, the event stream's recovery; create
// mode, opening with the stream before the page, late pages dropped, and the
// message stream reopened with a refetch after an end or an error.
#include "chat_state_test_support.h"

#include "features/chat/state/thread_state.h"

#include <QCoreApplication>

namespace marlune {
namespace {

using namespace chat_testing;

// These strings key the fake server's call log, its refusals, its held calls and its streams, so
// every check on an RPC has to name it by the same constant.
const std::string kList = chatRpc("ListThreads");
const std::string kCreate = chatRpc("CreateThread");
const std::string kPage = chatRpc("GetThreadMessages");
const std::string kEvents = chatRpc("StreamThreadEvents");
const std::string kMessages = chatRpc("StreamThreadMessages");

::marlune::Thread wireThread(const std::string& id, const std::string& parent, qint64 createdAt,
                             qint64 lastMessageAt = 0, const std::string& channel = "c1") {
  ::marlune::Thread t;
  t.set_id(id);
  t.set_channel_id(channel);
  t.set_parent_message_id(parent);
  t.set_name("name " + id);
  t.set_created_at(createdAt);
  // Zero stands for a thread without messages. Recency then falls back on the creation time, which
  // is how t2 (created 900) comes ahead of threads with messages at 700 in the first test.
  t.set_last_message_at(lastMessageAt);
  t.set_message_count(2);
  return t;
}

// The app-side counterpart of wireThread, for calls that go straight into a notifier rather than
// through the server. The message count keeps its default, so tests built on it cannot check
// counts.
models::ThreadInfo threadInfo(const QString& id, const QString& parent, qint64 createdAt,
                              qint64 lastMessageAt = 0) {
  models::ThreadInfo t;
  t.id = id;
  t.parentMessageId = parent;
  t.name = QStringLiteral("name ") + id;
  t.createdAt = createdAt;
  t.lastMessageAt = lastMessageAt;
  return t;
}

::marlune::ChatMessage threadMessage(const std::string& id, const std::string& thread,
                                     const std::string& content = "hello") {
  // Thread messages share channel c1 with ordinary channel messages, and only the thread id tells
  // them apart.
  auto m = wireMessage(id, "c1", content);
  m.set_thread_id(thread);
  return m;
}

// Lets queued deliveries land, for checks that nothing more happens.
void settle() {
  // Each round ends after 5 ms or as soon as nothing is pending. A check that something did not
  // happen has no condition to spin on, so it needs this bounded wait instead.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Selects streams by the thread they were opened for, so that publishing to or ending t1's stream
// leaves one for t2 alone.
fake::StreamMatch threadStreams(const std::string& threadId) {
  return fake::streamsWith("thread_id", threadId);
}

QStringList idsOf(const QList<models::ThreadInfo>& threads) {
  QStringList ids;
  for (const auto& t : threads) ids << t.id;
  return ids;
}

QStringList messageIds(const QList<models::ChatMessage>& messages) {
  QStringList ids;
  for (const auto& m : messages) ids << m.id;
  return ids;
}

class ThreadStateTest : public ChatStateTest {
 protected:
  // Both notifiers are built with raw pointers to the fixture's client and clock, so they have to
  // be gone before those are.
  void disposeOwners() override {
    threads.reset();
    active.reset();
  }
  ChannelThreadsNotifier& makeThreads() {
    // The notifier is started at once, so a refusal or stored data meant for its first load must
    // be in place before this is called.
    threads = std::make_unique<ChannelThreadsNotifier>(
        "c1", ChannelThreadsNotifier::Services{client.get(), &clock, 5});
    threads->start();
    return *threads;
  }
  ActiveThreadNotifier& makeActive() {
    // Unlike the thread list, this one has no start step: it stays closed until a test calls open
    // or startCreating.
    active = std::make_unique<ActiveThreadNotifier>(
        "c1", ActiveThreadNotifier::Services{client.get(), &clock, 5});
    return *active;
  }
  void storeThreads(std::initializer_list<::marlune::Thread> list) {
    // Appends to what the store holds. Tests that loop over cases clear the list first, otherwise
    // threads of an earlier case would show up in the next load.
    state().extension<fake::FakeChatStore>().with([&](fake::FakeChatStore::Data& d) {
      d.threads.insert(d.threads.end(), list.begin(), list.end());
    });
  }
  // Reaches the notifier through its stream only. The message is not put into the store, so a
  // later page does not contain it unless the test stores it too.
  void publishMessage(const std::string& threadId, const ::marlune::ChatMessage& m) {
    state().publish(kMessages, threadStreams(threadId), m);
  }
  bool threadStreamOpen(const std::string& threadId) {
    // Waits for the server's side of the subscription, with exactly one stream for the thread.
    // Tests call it before publishing, because publishMessage picks its receivers by the same
    // match.
    return spinUntil(
        [&] { return state().stream(kMessages).openMatching(threadStreams(threadId)) == 1; });
  }
  // Loaded and following the event stream.
  void settleThreads() {
    // The client may count its stream as open before the server has registered it, or the other
    // way round, so both sides are awaited before a test publishes or ends anything.
    ASSERT_TRUE(spinUntil([&] { return !threads->state().isLoading && threads->streamOpen(); }));
    ASSERT_TRUE(streamOpen(kEvents, "c1"));
  }

  std::unique_ptr<ChannelThreadsNotifier> threads;
  std::unique_ptr<ActiveThreadNotifier> active;
};

// The sort keys come out as t2 900, t3 700, t4 700 and t1 500. x1 has the highest key but belongs
// to c2, so it would lead the list if the channel were not respected.
TEST_F(ThreadStateTest, TheFirstLoadSortsByRecencyAndGroupsByParent) {
  // t2 has no message and sorts by its creation; t3 and t4 tie and go by id.
  storeThreads({wireThread("t1", "m1", 100, 500), wireThread("t2", "m2", 900),
                wireThread("t4", "m1", 300, 700), wireThread("t3", "m2", 700),
                wireThread("x1", "m9", 5000, 0, "c2")});
  makeThreads();
  // Read before the event loop has run, so it shows that loading is set by start itself and not by
  // the reply.
  EXPECT_TRUE(threads->state().isLoading);
  settleThreads();
  const ChannelThreadsState& s = threads->state();
  EXPECT_FALSE(s.hasError());
  EXPECT_EQ(idsOf(s.threads), (QStringList{"t2", "t3", "t4", "t1"}));
  // Parents follow their most recent thread: t2 puts m2 first, and t4, the first thread under m1,
  // puts m1 second. Within a parent the overall order is kept.
  EXPECT_EQ(s.parentOrder, (QStringList{"m2", "m1"}));
  EXPECT_EQ(idsOf(threads->threadsForParent("m1")), (QStringList{"t4", "t1"}));
  EXPECT_EQ(idsOf(threads->threadsForParent("m2")), (QStringList{"t2", "t3"}));
  EXPECT_TRUE(threads->threadsForParent("m9").isEmpty());
  ::marlune::ListThreadsRequest request;
  request.ParseFromString(state().calls(kList).front().requestBytes);
  EXPECT_EQ(request.channel_id(), "c1");
  EXPECT_EQ(request.limit(), 50);
  // The first load carries no time cursor.
  EXPECT_EQ(request.before_timestamp(), 0);
}

TEST_F(ThreadStateTest, EventsInsertReplaceAndRemoveByTheirRules) {
  struct Case {
    const char* name;
    models::ThreadEvent event;
    QStringList order;
    QStringList parents;
  };
  const auto event = [](models::ThreadEventKind kind, std::optional<models::ThreadInfo> thread,
                        const QString& id = {}) {
    return models::ThreadEvent{kind, std::move(thread), id};
  };
  using K = models::ThreadEventKind;
  // Every case starts from t1 at 300 and t2 at 100. A t9 at 250 therefore lands between them, t2
  // with a message at 900 rises above t1, and t1 replaced by a copy created at 50 sinks below t2.
  // A deletion is matched by the separate id, but that id does not rescue a created event that
  // lacks its thread.
  const std::vector<Case> cases = {
      {"created is placed by recency",
       event(K::created, threadInfo("t9", "m3", 250)),
       {"t1", "t9", "t2"},
       {"m1", "m3", "m2"}},
      {"updated with a newer message moves to the top",
       event(K::updated, threadInfo("t2", "m2", 100, 900)),
       {"t2", "t1"},
       {"m2", "m1"}},
      {"created for a known id replaces it",
       event(K::created, threadInfo("t1", "m1", 50)),
       {"t2", "t1"},
       {"m2", "m1"}},
      {"updated for an unknown id inserts it",
       event(K::updated, threadInfo("t0", "m1", 1000)),
       {"t0", "t1", "t2"},
       {"m1", "m2"}},
      {"deleted removes only that thread and its parent group",
       event(K::deleted, std::nullopt, "t2"),
       {"t1"},
       {"m1"}},
      {"deleted of an unknown id changes nothing",
       event(K::deleted, std::nullopt, "zz"),
       {"t1", "t2"},
       {"m1", "m2"}},
      {"created without a thread is ignored",
       event(K::created, std::nullopt, "t1"),
       {"t1", "t2"},
       {"m1", "m2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().extension<fake::FakeChatStore>().with(
        [](fake::FakeChatStore::Data& d) { d.threads.clear(); });
    storeThreads({wireThread("t1", "m1", 300), wireThread("t2", "m2", 100)});
    makeThreads();
    settleThreads();
    // Calling apply directly skips the stream, so the result can be read on the next line without
    // waiting.
    threads->apply(c.event);
    EXPECT_EQ(idsOf(threads->state().threads), c.order);
    EXPECT_EQ(threads->state().parentOrder, c.parents);
    // The next case empties the store and needs a notifier that has seen none of this case's
    // events.
    threads.reset();
  }
}

TEST_F(ThreadStateTest, StreamedEventsApplyAndAFailedFirstLoadStillOpensTheStream) {
  // Set before the notifier exists, because its first list call goes out on start.
  refuse(kList, grpc::StatusCode::UNAVAILABLE, "down");
  makeThreads();
  // This waits for the event stream as well as for the end of loading, so passing it already
  // proves that the refused list did not stop the subscription.
  settleThreads();
  EXPECT_EQ(threads->state().errorText(),
            "gRPC Error (code: 14, codeName: UNAVAILABLE, message: down)");
  EXPECT_TRUE(threads->state().threads.isEmpty());

  ::marlune::ThreadEvent e;
  e.set_event_type(::marlune::THREAD_EVENT_TYPE_CREATED);
  *e.mutable_thread() = wireThread("t1", "m1", 100);
  state().publish(kEvents, channelStreams("c1"), e);
  ASSERT_TRUE(spinUntil([&] { return threads->state().threads.size() == 1; }));
  EXPECT_FALSE(threads->state().hasError());  // a later change clears it
  EXPECT_EQ(threads->threadsForParent("m1").first().name, "name t1");
}

TEST_F(ThreadStateTest, AnEndedOrFailedEventStreamReloadsTheListAndResubscribesAfterBackoff) {
  struct Case {
    const char* name;
    grpc::Status end;
    bool reloadFails;
  };
  const std::vector<Case> cases = {
      {"end", grpc::Status::OK, false},
      {"error", grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"), false},
      {"error, the reload failing too", grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().extension<fake::FakeChatStore>().with(
        [](fake::FakeChatStore::Data& d) { d.threads.clear(); });
    storeThreads({wireThread("t1", "m1", 100)});
    // The call counts checked below, one list before the backoff and two after it, hold per case
    // only because the log is emptied here.
    state().clearCalls();
    makeThreads();
    settleThreads();
    // t2 is stored without an event, so the notifier can learn of it only by reloading the list.
    // That is what makes its presence below proof of the reload.
    storeThreads({wireThread("t2", "m2", 200)});
    if (c.reloadFails) refuse(kList, grpc::StatusCode::INTERNAL, "still down");
    state().stream(kEvents).finishMatching(channelStreams("c1"), c.end);
    ASSERT_TRUE(spinUntil([&] { return threads->reconnector().isPending(); }));
    // The stream's end alone must not trigger a reload; the list is fetched again only once the
    // backoff has run out.
    EXPECT_EQ(state().callCount(kList), 1);
    clock.advance(1250);  // the first backoff is at most 1.25 s
    ASSERT_TRUE(waitForCalls(kList, 2));
    ASSERT_TRUE(
        spinUntil([&] { return state().callCount(kEvents) == 2 && threads->streamOpen(); }));
    ASSERT_TRUE(streamOpen(kEvents, "c1"));
    // When the reload is refused, the threads already shown stay and no error appears, while the
    // stream is opened again all the same.
    const QStringList expected = c.reloadFails ? QStringList{"t1"} : QStringList{"t2", "t1"};
    EXPECT_EQ(idsOf(threads->state().threads), expected);
    EXPECT_FALSE(threads->state().isLoading);
    EXPECT_FALSE(threads->state().hasError());
    threads.reset();
    // Waits for the server to see the old stream go, so that the next case's wait for an open
    // stream on c1 cannot be met by this one.
    ASSERT_TRUE(streamClosed(kEvents, "c1"));
  }
}

TEST_F(ThreadStateTest, OpeningSubscribesFirstAndAMessageStreamedDuringTheFetchShowsOnceAfterIt) {
  // b1 belongs to another thread and c0 to no thread at all; neither may appear in t1.
  storeMessages({threadMessage("a1", "t1"), threadMessage("a2", "t1"), threadMessage("b1", "t2"),
                 wireMessage("c0", "c1")});
  makeActive();
  // With the page held back, the stream has to open by itself. Were it opened only after the page,
  // the wait for it below would fail.
  auto gate = holdNext(kPage);
  auto opening = active->open(threadInfo("t1", "m1", 100));
  EXPECT_TRUE(active->state().isOpen());
  EXPECT_TRUE(active->state().isLoading);
  ASSERT_TRUE(threadStreamOpen("t1"));
  // Someone posts while the page is on its way; the page holds a2 too.
  publishMessage("t1", threadMessage("a3", "t1", "late"));
  publishMessage("t1", threadMessage("a2", "t1", "a2 streamed"));
  // Both streamed messages have to be in the list before the page is released, or the test would
  // not exercise the merge.
  ASSERT_TRUE(spinUntil([&] { return active->state().messages.size() == 2; }));
  gate->open();
  await(opening);
  const ActiveThreadState& s = active->state();
  EXPECT_FALSE(s.isLoading);
  // The page brings a1 and a2. As a2 is already there from the stream, only a1 is added, ahead of
  // the streamed a3 and a2, and the streamed copy of a2 keeps its content.
  EXPECT_EQ(messageIds(s.messages), (QStringList{"a1", "a3", "a2"}));
  EXPECT_EQ(s.messages.last().content, "a2 streamed");
  ::marlune::GetThreadMessagesRequest request;
  request.ParseFromString(state().calls(kPage).front().requestBytes);
  EXPECT_EQ(request.thread_id(), "t1");
  EXPECT_EQ(request.limit(), 50);
  EXPECT_EQ(request.before_timestamp(), 0);

  // An edit replaces its copy in place; opening the same thread again fetches nothing.
  publishMessage("t1", threadMessage("a1", "t1", "edited"));
  ASSERT_TRUE(spinUntil([&] { return active->state().messages.first().content == "edited"; }));
  EXPECT_EQ(messageIds(active->state().messages), (QStringList{"a1", "a3", "a2"}));
  await(active->open(threadInfo("t1", "m1", 100)));
  EXPECT_EQ(state().callCount(kPage), 1);
}

TEST_F(ThreadStateTest, APageArrivingAfterAnotherThreadOpenedOrThePanelClosedIsDropped) {
  storeMessages({threadMessage("a1", "t1"), threadMessage("b1", "t2")});
  makeActive();
  auto gate = holdNext(kPage);
  auto first = active->open(threadInfo("t1", "m1", 100));
  // The gate has to catch t1's request before t2 is opened; otherwise t2's page could be the one
  // held and the next await would never finish.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  await(active->open(threadInfo("t2", "m2", 100)));
  EXPECT_EQ(messageIds(active->state().messages), QStringList{"b1"});
  gate->open();
  await(first);
  // The page for t1 has arrived by now, yet neither the thread, its messages nor the loading flag
  // of t2 may be touched by it.
  EXPECT_EQ(active->state().threadId(), "t2");
  EXPECT_EQ(messageIds(active->state().messages), QStringList{"b1"});
  EXPECT_FALSE(active->state().isLoading);
  ASSERT_TRUE(threadStreamOpen("t2"));
  ASSERT_TRUE(
      spinUntil([&] { return state().stream(kMessages).openMatching(threadStreams("t1")) == 0; }));

  auto held = holdNext(kPage);
  // The second half repeats the race with a close instead of another thread: t1's page is in
  // flight when the panel closes, and its arrival must not reopen the panel or fill it.
  active->close();
  auto reopened = active->open(threadInfo("t1", "m1", 100));
  ASSERT_TRUE(spinUntil([&] { return held->held() == 1; }));
  active->close();
  EXPECT_TRUE(active->state().isClosed());
  held->open();
  await(reopened);
  EXPECT_TRUE(active->state().isClosed());
  EXPECT_TRUE(active->state().messages.isEmpty());
  EXPECT_FALSE(active->streamOpen());
}

TEST_F(ThreadStateTest, TheMessageStreamReopensWithBackoffAndARefetchAfterAnEndOrAnError) {
  struct Case {
    const char* name;
    grpc::Status end;
  };
  const std::vector<Case> cases = {
      {"end", grpc::Status::OK},
      {"error", grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().extension<fake::FakeChatStore>().with(
        [](fake::FakeChatStore::Data& d) { d.messages.clear(); });
    storeMessages({threadMessage("a1", "t1"), threadMessage("a2", "t1")});
    state().clearCalls();
    makeActive();
    await(active->open(threadInfo("t1", "m1", 100)));
    ASSERT_TRUE(threadStreamOpen("t1"));
    // s1 travels only over the stream and is never stored, so the refetched page lacks it. It is
    // there to show that a refetch merges into the list instead of replacing it.
    publishMessage("t1", threadMessage("s1", "t1", "streamed"));
    ASSERT_TRUE(spinUntil([&] { return active->state().messages.size() == 3; }));
    // While the stream is down a2 is edited and a4 posted.
    state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
      d.findMessage("a2")->set_content("a2 edited");
      d.messages.push_back(threadMessage("a4", "t1"));
    });
    state().stream(kMessages).finishMatching(threadStreams("t1"), c.end);
    ASSERT_TRUE(spinUntil([&] { return active->reconnector().isPending(); }));
    EXPECT_EQ(state().callCount(kPage), 1);
    clock.advance(1250);
    ASSERT_TRUE(waitForCalls(kPage, 2));
    ASSERT_TRUE(
        spinUntil([&] { return state().callCount(kMessages) == 2 && active->streamOpen(); }));
    ASSERT_TRUE(threadStreamOpen("t1"));
    // The refetched page holds a1, a2 and a4. Its a2 replaces the old copy in place, s1 survives
    // although the page lacks it, and a4 goes to the end.
    EXPECT_EQ(messageIds(active->state().messages), (QStringList{"a1", "a2", "s1", "a4"}));
    EXPECT_EQ(active->state().messages[1].content, "a2 edited");
    active.reset();
  }
}

TEST_F(ThreadStateTest, AReconnectForAThreadNoLongerOpenDoesNothing) {
  storeMessages({threadMessage("a1", "t1")});
  makeActive();
  await(active->open(threadInfo("t1", "m1", 100)));
  ASSERT_TRUE(threadStreamOpen("t1"));
  state().stream(kMessages).finishMatching(threadStreams("t1"),
                                           grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"));
  ASSERT_TRUE(spinUntil([&] { return active->reconnector().isPending(); }));
  // Closing while the reconnect is still waiting is the point here: the timer belongs to a thread
  // that is no longer open when it would fire.
  active->close();
  // Far beyond the 1.25 s that bounds the first backoff, so a reconnect left armed would certainly
  // have come due.
  clock.advance(40'000);
  settle();
  EXPECT_EQ(state().callCount(kPage), 1);
  EXPECT_EQ(state().callCount(kMessages), 1);
  EXPECT_TRUE(active->state().isClosed());
}

TEST_F(ThreadStateTest, CreatingOpensTheNewThreadAndConfirmingOutsideCreateModeSendsNothing) {
  makeActive();
  // Without a startCreating before it, confirmCreate resolves to no thread and makes no call.
  EXPECT_FALSE(await(active->confirmCreate("x")).has_value());
  EXPECT_EQ(state().callCount(kCreate), 0);

  active->startCreating("m1", "the parent");
  EXPECT_TRUE(active->state().isCreating());
  EXPECT_EQ(active->state().parentText(), "the parent");
  // Creating for another parent replaces the pending one.
  active->startCreating("m2", "another");
  // An empty name is allowed and sent as it is. The request below names m2, so the earlier
  // startCreating for m1 left nothing behind.
  const auto created = await(active->confirmCreate(""));
  ASSERT_TRUE(created.has_value());
  ::marlune::CreateThreadRequest request;
  request.ParseFromString(state().calls(kCreate).front().requestBytes);
  EXPECT_EQ(request.channel_id(), "c1");
  EXPECT_EQ(request.parent_message_id(), "m2");
  EXPECT_EQ(request.name(), "");
  const ActiveThreadState& s = active->state();
  EXPECT_TRUE(s.isOpen());
  EXPECT_EQ(s.threadId(), created->id);
  EXPECT_EQ(s.threadName(), "");
  EXPECT_FALSE(s.pendingParentMessageId.has_value());
  EXPECT_FALSE(s.isLoading);
  // A created thread goes through the normal opening, with one page fetched and its stream
  // subscribed, even though it has just been made.
  EXPECT_EQ(state().callCount(kPage), 1);
  ASSERT_TRUE(threadStreamOpen(created->id.toStdString()));
}

TEST_F(ThreadStateTest, ACreateFailureKeepsCreateModeWithTheStatusMessageOrTheFallback) {
  struct Case {
    const char* name;
    std::string message;
    QString error;
  };
  // The status message is shown bare when there is one, without the code and wrapper text that a
  // failed load puts around it. The fallback covers an empty message.
  const std::vector<Case> cases = {
      {"with a status message", "Name too long", "Name too long"},
      {"without one", "", "Failed to create thread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeActive();
    active->startCreating("m1", "parent");
    refuse(kCreate, grpc::StatusCode::INVALID_ARGUMENT, c.message);
    EXPECT_FALSE(await(active->confirmCreate("n")).has_value());
    EXPECT_TRUE(active->state().isCreating());
    EXPECT_EQ(active->state().errorText(), c.error);
    // No page request means that opening was not attempted without a created thread.
    EXPECT_EQ(state().callCount(kPage), 0);
    active.reset();
  }
}

TEST_F(ThreadStateTest, AFailedFirstPageKeepsTheStreamOpen) {
  makeActive();
  refuse(kPage, grpc::StatusCode::UNAVAILABLE, "down");
  await(active->open(threadInfo("t1", "m1", 100)));
  EXPECT_FALSE(active->state().isLoading);
  EXPECT_EQ(active->state().errorText(),
            "gRPC Error (code: 14, codeName: UNAVAILABLE, message: down)");
  ASSERT_TRUE(threadStreamOpen("t1"));
  publishMessage("t1", threadMessage("a1", "t1"));
  ASSERT_TRUE(spinUntil([&] { return active->state().messages.size() == 1; }));
  // The message that arrives over the stream also clears the error left by the failed page.
  EXPECT_FALSE(active->state().hasError());
}

}  // namespace
}  // namespace marlune
