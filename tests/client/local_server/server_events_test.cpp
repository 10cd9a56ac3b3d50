// What the server sends as things change: each event kind reaches another
// member's open stream; created servers have their default role; every
// administrative act is in the audit log; notification levels are each
// account's own.
#include "local_server_test_support.h"

#include "fake_entry.h"

#include <functional>

namespace marlune::local::test {
namespace {

using testing::await;
using testing::configFor;
using testing::spinUntil;

// ada owns the server; bob and cy are members; dan is not (yet).
const char* const kEventSeed = R"(
{"kind":"account","id":"u-ada","email":"ada@example.test","password":"ada pass","username":"ada"}
{"kind":"account","id":"u-bob","email":"bob@example.test","password":"bob pass","username":"bob"}
{"kind":"account","id":"u-cy","email":"cy@example.test","password":"cy pass","username":"cy"}
{"kind":"account","id":"u-dan","email":"dan@example.test","password":"dan pass","username":"dan"}
{"kind":"server","id":"s-ev","name":"Events","owner":"u-ada","members":["u-bob","u-cy"]}
{"kind":"role","id":"r-everyone","server":"s-ev","name":"everyone","permissions":229379,"default":true}
{"kind":"role","id":"r-helper","server":"s-ev","name":"Helper","position":1}
{"kind":"channel","id":"c-text","server":"s-ev","name":"general","type":"text"}
{"kind":"channel","id":"c-forum","server":"s-ev","name":"ideas","type":"forum"}
{"kind":"message","id":"m-1","channel":"c-text","author":"u-bob","content":"first"}
{"kind":"notification","account":"u-ada","server":"s-ev","level":"all"}
{"kind":"notification","account":"u-bob","server":"s-ev","level":"mentions"}
{"kind":"notification","account":"u-bob","channel":"c-text","level":"none"}
)";

// The text with each account's short name ("u-bob") as its user id.
QString withIds(const char* text) {
  // Account ids are derived from the aliases, so expected lines are written with aliases and
  // translated here: "added m-1 👍 u-ada" ends up with ada's real id as its last word. Reading the
  // text as UTF-8 keeps the emoji intact.
  QString out = QString::fromUtf8(text);
  for (const char* alias : {"u-ada", "u-bob", "u-cy", "u-dan"}) {
    out.replace(QString::fromLatin1(alias), qidOf(alias));
  }
  return out;
}

// The deleted case breaks out to the final return, so every path returns a value, and without a
// default label a compiler can still warn about a newly added kind that isn't handled.
QString threadKind(models::ThreadEventKind kind) {
  switch (kind) {
    case models::ThreadEventKind::created:
      return QStringLiteral("created");
    case models::ThreadEventKind::updated:
      return QStringLiteral("updated");
    case models::ThreadEventKind::deleted:
      break;
  }
  return QStringLiteral("deleted");
}

// Flattens an event into one line that can be compared as text. The server and member parts appear
// only when the event carries them, so the line's shape is tested too: a role change gives
// "ServerEventType.memberUpdated s-ev" and then the member's id, name and roles, while a join has
// "Events 3" in between.
QString serverEventLine(const models::ServerEvent& e) {
  QStringList parts = {models::serverEventTypeText(e.type), e.serverId.value_or(QString())};
  if (e.server) parts << e.server->name << QString::number(e.server->memberCount);
  if (e.member) parts << e.member->userId << e.member->username << e.member->roleIds.join(',');
  return parts.join(' ');
}

// The members are public because the case tables hold functions that take a ServerEventsTest&.
// Code in a test's own class couldn't reach protected members through a reference to this base.
class ServerEventsTest : public ::testing::Test {
 public:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    loadSeedText(server->state(), kEventSeed, QStringLiteral("seed"));
    ada = login("ada@example.test", "ada pass");
    bob = login("bob@example.test", "bob pass");
  }
  void TearDown() override {
    // The clients are disposed of while the server is still running, and only then destroyed, with
    // the server last. The null check is needed because other is filled by just one case, and a
    // failed SetUp could leave the rest empty.
    for (auto* c : {ada.get(), bob.get(), other.get()}) {
      if (c != nullptr) await(c->dispose());
    }
    ada.reset();
    bob.reset();
    other.reset();
    server.reset();
  }
  std::unique_ptr<api::GrpcClient> login(const char* email, const char* password) {
    return signedIn(configFor(*server), QString::fromLatin1(email), QString::fromLatin1(password));
  }

  std::unique_ptr<fake::FakeApiServer> server;
  // ada acts and bob watches or replies. other stays null until the invite case signs dan in.
  std::unique_ptr<api::GrpcClient> ada, bob, other;
};

TEST_F(ServerEventsTest, EachKindOfEventReachesAnotherMembersOpenStream) {
  using Lines = QStringList;
  // open starts bob's stream and writes each event to got as a line, then act makes the change
  // that should cause one. Returning shared_ptr<void> lets stream calls with different handle
  // types share one signature, while the handle still keeps its stream alive.
  struct Case {
    const char* name;
    const char* method;  // the stream bob holds open
    std::function<std::shared_ptr<void>(api::GrpcClient& bob, Lines& got)> open;
    std::function<void(ServerEventsTest& t)> act;  // by ada (or dan)
    QString expected;                              // one of the lines that arrive
  };
  // Stands in for the callback that reports a stream's end. It takes any arguments, so it fits
  // every stream call here.
  const auto none = [](auto&&...) {};
  const auto threads = [none](api::GrpcClient& c, Lines& got) -> std::shared_ptr<void> {
    return c.streamThreadEvents(
        QStringLiteral("c-text"),
        [&got](const models::ThreadEvent& e) {
          // The thread's details count only if the event carries them and their id agrees with the
          // event's own. Otherwise the line reads like "created ? -1", which matches no expected
          // line, so the case fails and its output shows why.
          const bool same = e.thread && e.thread->id == e.threadId;
          got << threadKind(e.kind) + ' ' + (same ? e.thread->name : QStringLiteral("?")) + ' ' +
                     QString::number(same ? e.thread->messageCount : -1);
        },
        none);
  };
  const auto posts = [none](api::GrpcClient& c, Lines& got) -> std::shared_ptr<void> {
    return c.streamForumPosts(
        QStringLiteral("c-forum"),
        [&got](const models::ForumPostEvent& e) {
          // An event without a post adds no line, so it can't satisfy a case by accident.
          if (e.post) got << e.post->title + ' ' + QString::number(e.post->replyCount);
        },
        none);
  };
  const auto servers = [none](api::GrpcClient& c, Lines& got) -> std::shared_ptr<void> {
    return c.streamServerEvents([&got](const models::ServerEvent& e) { got << serverEventLine(e); },
                                none);
  };
  // Threads hang off the seeded message m-1. The new thread is returned because the counting case
  // needs its id to send into it.
  const auto thread = [](ServerEventsTest& t, const char* name) {
    return await(t.ada->createThread(QStringLiteral("c-text"), QString::fromLatin1(name),
                                     QStringLiteral("m-1")));
  };
  const auto post = [](ServerEventsTest& t, const char* title) {
    return await(t.ada->createForumPost(QStringLiteral("c-forum"), QString::fromLatin1(title),
                                        QStringLiteral("Along the ridge?"), {}));
  };
  const std::vector<Case> cases = {
      {"a thread is created", "/marlune.ChatService/StreamThreadEvents", threads,
       [&](ServerEventsTest& t) { thread(t, "Plans"); }, QStringLiteral("created Plans 0")},
      {"a thread message is counted", "/marlune.ChatService/StreamThreadEvents", threads,
       [&](ServerEventsTest& t) {
         // Two events are expected to follow from this case: the creation, with a count of 0, and
         // the update after the message, with a count of 1. Only the second is looked for, which
         // is why a line just has to be among those received.
         const auto made = thread(t, "Notes");
         api::SendMessageOptions options;
         options.threadId = made.id;
         await(t.ada->sendMessage(QStringLiteral("c-text"), QStringLiteral("in the thread"),
                                  QStringLiteral("req-t"), options));
       },
       QStringLiteral("updated Notes 1")},
      {"a forum post is created", "/marlune.ChannelService/StreamForumPosts", posts,
       [&](ServerEventsTest& t) { post(t, "Route ideas"); }, QStringLiteral("Route ideas 0")},
      {"a forum reply is counted", "/marlune.ChannelService/StreamForumPosts", posts,
       [&](ServerEventsTest& t) {
         // A forum post has no thread id of its own in this call. Its root message's id is used as
         // the thread id, and that is what makes the message a reply that raises the count from 0
         // to 1.
         const auto made = post(t, "Gear list");
         api::SendMessageOptions options;
         options.threadId = made.rootMessageId;
         await(t.ada->sendMessage(QStringLiteral("c-forum"), QStringLiteral("Yes, the ridge"),
                                  QStringLiteral("req-f"), options));
       },
       QStringLiteral("Gear list 1")},
      {"a message is pinned", "/marlune.ChatService/StreamPins",
       [none](api::GrpcClient& c, Lines& got) -> std::shared_ptr<void> {
         return c.streamPins(
             QStringLiteral("c-text"),
             [&got](const models::PinEventInfo& e) {
               got << QStringLiteral("%1 %2 %3")
                          .arg(e.pinned ? "pinned" : "unpinned", e.messageId, e.pinnedByUserName);
             },
             none);
       },
       [](ServerEventsTest& t) { await(t.ada->pinMessage(QStringLiteral("m-1"))); },
       QStringLiteral("pinned m-1 ada")},
      {"a reaction is added", "/marlune.ChatService/StreamReactions",
       [none](api::GrpcClient& c, Lines& got) -> std::shared_ptr<void> {
         return c.streamReactions(
             QStringLiteral("c-text"),
             [&got](const models::ReactionEvent& e) {
               // The reaction is optional in the event. Without it the emoji and user come out
               // empty, so the line differs from the expected one instead of dereferencing
               // nothing.
               got << QStringLiteral("%1 %2 %3 %4")
                          .arg(e.added ? "added" : "removed", e.messageId,
                               e.reaction ? e.reaction->emoji : QString(),
                               e.reaction ? e.reaction->userId : QString());
             },
             none);
       },
       [](ServerEventsTest& t) {
         await(t.ada->addReaction(QStringLiteral("m-1"), QStringLiteral("👍")));
       },
       withIds("added m-1 👍 u-ada")},
      {"a mention is told", "/marlune.ChatService/StreamMentions",
       [none](api::GrpcClient& c, Lines& got) -> std::shared_ptr<void> {
         return c.streamMentions(
             [&got](const models::MentionEvent& e) {
               got << e.channelId + ' ' + e.authorName + ' ' + e.contentPreview;
             },
             none);
       },
       [](ServerEventsTest& t) {
         api::SendMessageOptions options;
         // The mention's 0 and 4 fit the text below, where "@bob" starts at position 0 and is four
         // characters long. Changing the message text means changing these as well.
         options.mentions = {{qidOf("u-bob"), QStringLiteral("bob"), 0, 4}};
         await(t.ada->sendMessage(QStringLiteral("c-text"), QStringLiteral("@bob look"),
                                  QStringLiteral("req-m"), options));
       },
       QStringLiteral("c-text ada @bob look")},
      {"a role is given", "/marlune.ServerService/StreamServerEvents", servers,
       [](ServerEventsTest& t) {
         // The member's whole role list is expected back, with the default role still in it and
         // not just the role that was added.
         await(
             t.ada->assignRole(QStringLiteral("s-ev"), qidOf("u-bob"), QStringLiteral("r-helper")));
       },
       withIds("ServerEventType.memberUpdated s-ev u-bob bob r-everyone,r-helper")},
      {"a role is taken back", "/marlune.ServerService/StreamServerEvents", servers,
       [](ServerEventsTest& t) {
         // Relies on the case before it having given bob r-helper. The line then goes back to
         // r-everyone alone.
         await(
             t.ada->removeRole(QStringLiteral("s-ev"), qidOf("u-bob"), QStringLiteral("r-helper")));
       },
       withIds("ServerEventType.memberUpdated s-ev u-bob bob r-everyone")},
      {"a role is created", "/marlune.ServerService/StreamServerEvents", servers,
       [](ServerEventsTest& t) {
         // A new role arrives as an update of the server itself, without a member part. The count
         // is still 3: ada, bob and cy.
         await(t.ada->createRole(QStringLiteral("s-ev"), QStringLiteral("Guide"), 0, 1));
       },
       QStringLiteral("ServerEventType.updated s-ev Events 3")},
      {"a member is banned", "/marlune.ServerService/StreamServerEvents", servers,
       [](ServerEventsTest& t) {
         // Takes the member count from 3 to 2. The event still names cy and his role although he
         // is already out of the count.
         await(t.ada->banMember(QStringLiteral("s-ev"), qidOf("u-cy"),
                                QStringLiteral("Banned by moderator")));
       },
       withIds("ServerEventType.memberLeft s-ev Events 2 u-cy cy r-everyone")},
      {"a member joins by invite", "/marlune.ServerService/StreamServerEvents", servers,
       [](ServerEventsTest& t) {
         // dan is in no seeded server, so he signs in here and joins with the code ada has just
         // made. That brings the count back to 3 after the ban, and he receives the default role
         // on joining. His client is kept in the fixture so that TearDown can dispose of it.
         const auto invite = await(t.ada->createInvite(QStringLiteral("s-ev")));
         t.other = t.login("dan@example.test", "dan pass");
         await(t.other->joinServerByInvite(invite.code));
       },
       withIds("ServerEventType.memberJoined s-ev Events 3 u-dan dan r-everyone")},
      {"the server is renamed", "/marlune.ServerService/StreamServerEvents", servers,
       [](ServerEventsTest& t) {
         // The new name carries over: the kick case after this one expects "Happenings" in its
         // line, so the two can't be swapped.
         await(t.ada->updateServer(QStringLiteral("s-ev"), QStringLiteral("Happenings")));
       },
       QStringLiteral("ServerEventType.updated s-ev Happenings 3")},
      {"a member is kicked", "/marlune.ServerService/StreamServerEvents", servers,
       [](ServerEventsTest& t) {
         // Needs dan to have joined in the invite case. His leaving takes the count from 3 to 2
         // again.
         await(t.ada->kickMember(QStringLiteral("s-ev"), qidOf("u-dan"),
                                 QStringLiteral("Kicked by moderator")));
       },
       withIds("ServerEventType.memberLeft s-ev Happenings 2 u-dan dan r-everyone")},
  };
  // The cases run in this order on one server (the seed's key material makes
  // a server per case slow): the member counts and roles follow from the
  // cases before. Each case holds its own stream, opened after the one before
  // it has gone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& stream = server->state().stream(c.method);
    // Matches bob's streams alone, so one held by another account can't satisfy either wait below.
    const fake::StreamMatch bobs = fake::streamsOf(idOf("u-bob"));
    // The previous case let go of its handle at the end of its round, but the server may notice a
    // little later. Without this wait, the old stream could be taken for the new one when two
    // cases in a row use the same method, and act would run too early.
    ASSERT_TRUE(spinUntil([&] { return stream.openMatching(bobs) == 0; }, 20000));
    // Declared before the stream handle so that it outlives it: the callbacks hold a reference to
    // this list, and locals are destroyed in reverse order.
    Lines got;
    const std::shared_ptr<void> open = c.open(*bob, got);
    // Opening a stream on the client returns before the server has necessarily registered it. The
    // change must not be made until the server counts bob as listening.
    ASSERT_TRUE(stream.waitUntilOpen(bobs, 1, std::chrono::seconds(20)));
    c.act(*this);
    // Other events may arrive before or after the expected one, so the test looks for the line
    // anywhere in the list. On a timeout, everything that did arrive is printed.
    EXPECT_TRUE(spinUntil([&] { return got.contains(c.expected); }, 20000))
        << "got: " << got.join(QStringLiteral(" | ")).toStdString();
  }
}

TEST_F(ServerEventsTest, AForumPostKeepsItsBodyAheadOfItsReplies) {
  const auto made = await(ada->createForumPost(QStringLiteral("c-forum"), QStringLiteral("Gear"),
                                               QStringLiteral("What do you pack?"), {}));
  api::SendMessageOptions options;
  // Replies are addressed by the post's root message, the same id that fetches the thread below.
  options.threadId = made.rootMessageId;
  await(bob->sendMessage(QStringLiteral("c-forum"), QStringLiteral("A flask."),
                         QStringLiteral("req-1"), options));
  const auto thread = await(bob->getThreadMessages(made.rootMessageId));
  // The post's body is itself the first message of the thread, so one body and one reply make two
  // entries.
  ASSERT_EQ(thread.size(), 2);
  EXPECT_EQ(thread[0].id, made.rootMessageId);
  EXPECT_EQ(thread[0].content, QStringLiteral("What do you pack?"));
  EXPECT_EQ(thread[0].authorId, qidOf("u-ada"));
  EXPECT_EQ(thread[1].content, QStringLiteral("A flask."));
  // Neither is a message of the channel's own history.
  EXPECT_TRUE(await(bob->getMessages(QStringLiteral("c-forum"))).messages.isEmpty());
  const auto listed = await(bob->listForumPosts(QStringLiteral("c-forum"), true));
  ASSERT_EQ(listed.size(), 1);
  // The count leaves out the body: the thread holds two messages, yet the post reports one reply.
  EXPECT_EQ(listed[0].replyCount, 1);
  // The root id is the chat's own, never one a channel message already has.
  EXPECT_NE(made.rootMessageId, QStringLiteral("m-1"));
}

TEST_F(ServerEventsTest, ACreatedServerHasItsDefaultRoleHeldByItsMembers) {
  // The roles here can't come from the seed, since this server is made through the client during
  // the test. What it has at this point was added by the server on creation.
  const auto created = await(ada->createServer(QStringLiteral("New place"), QString(), false));
  const auto roles = await(ada->listRoles(created.id));
  ASSERT_EQ(roles.size(), 1);
  EXPECT_EQ(roles[0].name, QStringLiteral("everyone"));
  EXPECT_TRUE(roles[0].isDefault);
  const auto members = await(ada->getServerMembers(created.id));
  ASSERT_EQ(members.size(), 1);
  // Comparing the whole list shows that ada, who created the server, holds the default role and
  // nothing else.
  EXPECT_EQ(members[0].roleIds, QStringList{roles[0].id});

  // A seeded server's members hold its default role too, so it counts them.
  const auto seeded = await(ada->getServerMembers(QStringLiteral("s-ev")));
  // The three are the owner plus the two seeded members. The seed gives no role to any of them
  // explicitly, and the owner isn't in its members list, so the loop also covers how an owner gets
  // the default role.
  ASSERT_EQ(seeded.size(), 3);
  for (const auto& m : seeded) EXPECT_TRUE(m.roleIds.contains(QStringLiteral("r-everyone")));
}

TEST_F(ServerEventsTest, EveryAdministrativeActIsInTheAuditLogNewestFirst) {
  struct Case {
    const char* name;
    std::function<void(api::GrpcClient& ada)> act;
    int action;  // the wire's AuditLogAction
    QString targetType;
  };
  const QString s = QStringLiteral("s-ev");
  // The order matters, as all acts share one server. A role is given before it is taken, and m-1
  // is pinned, unpinned and then deleted before its channel goes. The ban is aimed at dan, who is
  // not a member, so it doesn't depend on the kick of cy just before it.
  const std::vector<Case> cases = {
      {"channel created",
       [&](auto& a) { await(a.createChannel(QStringLiteral("new"), QStringLiteral("text"), s)); },
       1, QStringLiteral("channel")},
      {"channel renamed",
       [&](auto& a) {
         // Only the name is set in the update. Later cases refer to the channel by its id, c-text,
         // so the new name doesn't affect them.
         api::ChannelUpdate changes;
         changes.name = QStringLiteral("lobby");
         await(a.updateChannel(QStringLiteral("c-text"), changes));
       },
       2, QStringLiteral("channel")},
      {"role created", [&](auto& a) { await(a.createRole(s, QStringLiteral("R"), 0, 0)); }, 10,
       QStringLiteral("role")},
      {"role changed",
       [&](auto& a) { await(a.updateRole(QStringLiteral("r-helper"), QStringLiteral("H"), 0, 0)); },
       11, QStringLiteral("role")},
      {"role given",
       [&](auto& a) { await(a.assignRole(s, qidOf("u-bob"), QStringLiteral("r-helper"))); }, 13,
       QStringLiteral("user")},
      {"role taken",
       [&](auto& a) { await(a.removeRole(s, qidOf("u-bob"), QStringLiteral("r-helper"))); }, 14,
       QStringLiteral("user")},
      {"member muted",
       [&](auto& a) { await(a.muteMember(s, qidOf("u-bob"), QStringLiteral("hush"))); }, 23,
       QStringLiteral("user")},
      {"member unmuted", [&](auto& a) { await(a.unmuteMember(s, qidOf("u-bob"))); }, 24,
       QStringLiteral("user")},
      {"member kicked",
       [&](auto& a) { await(a.kickMember(s, qidOf("u-cy"), QStringLiteral("out"))); }, 20,
       QStringLiteral("user")},
      {"member banned",
       [&](auto& a) { await(a.banMember(s, qidOf("u-dan"), QStringLiteral("spam"))); }, 21,
       QStringLiteral("user")},
      {"member unbanned", [&](auto& a) { await(a.unbanMember(s, qidOf("u-dan"))); }, 22,
       QStringLiteral("user")},
      {"server renamed", [&](auto& a) { await(a.updateServer(s, QStringLiteral("Renamed"))); }, 30,
       QStringLiteral("server")},
      {"invite created", [&](auto& a) { await(a.createInvite(s)); }, 40, QStringLiteral("invite")},
      {"category created", [&](auto& a) { await(a.createCategory(s, QStringLiteral("Talk"))); }, 60,
       QStringLiteral("category")},
      {"message pinned", [&](auto& a) { await(a.pinMessage(QStringLiteral("m-1"))); }, 81,
       QStringLiteral("message")},
      {"message unpinned", [&](auto& a) { await(a.unpinMessage(QStringLiteral("m-1"))); }, 82,
       QStringLiteral("message")},
      {"another's message deleted", [&](auto& a) { await(a.deleteMessage(QStringLiteral("m-1"))); },
       80, QStringLiteral("message")},
      {"channel deleted", [&](auto& a) { await(a.deleteChannel(QStringLiteral("c-text"))); }, 3,
       QStringLiteral("channel")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act(*ada);
    // The log is fetched again after every act, so the entry just written must be at the front.
    // This checks the newest-first order eighteen times over and not just once at the end.
    const auto log = await(ada->getAuditLog(s));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.front().action, c.action);
    EXPECT_EQ(log.front().actorName, QStringLiteral("ada"));
    EXPECT_EQ(log.front().targetType, c.targetType);
    // Several targets get their ids from the server during the act, such as a new channel or
    // invite, so the table can't list them. The check is limited to there being one.
    EXPECT_FALSE(log.front().targetId.isEmpty());
  }
  // Looking at the front entry alone would miss an act that wrote two. One entry per case gives 18
  // for the 18 cases, so any extra would show here.
  EXPECT_EQ(await(ada->getAuditLog(s)).size(), static_cast<int>(cases.size()));
  // An author removing their own message is no administrative act.
  const auto own = await(bob->sendMessage(QStringLiteral("c-forum"), QStringLiteral("oops"),
                                          QStringLiteral("req-own")));
  await(bob->deleteMessage(own.id));
  // The total has to be the same as before bob's delete, which shows that neither sending nor
  // removing his own message added an entry.
  EXPECT_EQ(await(ada->getAuditLog(s)).size(), static_cast<int>(cases.size()));
}

TEST_F(ServerEventsTest, ABanIsListedWithTheUsersNameAndOnlyOnce) {
  // The second ban hits someone who is already banned and no longer a member. It must neither fail
  // nor add a second entry.
  for (int i = 0; i < 2; ++i) {
    await(ada->banMember(QStringLiteral("s-ev"), qidOf("u-cy"),
                         QStringLiteral("Banned by moderator")));
  }
  const auto bans = await(ada->getBanList(QStringLiteral("s-ev")));
  ASSERT_EQ(bans.size(), 1);
  EXPECT_EQ(bans[0].userId, qidOf("u-cy"));
  EXPECT_EQ(bans[0].username, QStringLiteral("cy"));
  EXPECT_EQ(bans[0].reason, QStringLiteral("Banned by moderator"));
  const auto server = await(ada->getServer(QStringLiteral("s-ev")));
  // Three members less cy leaves 2. Had the repeated ban lowered the count again it would be 1,
  // and the member list below confirms the same number independently.
  EXPECT_EQ(server.memberCount, 2);
  EXPECT_EQ(await(ada->getServerMembers(QStringLiteral("s-ev"))).size(), 2);
}

TEST_F(ServerEventsTest, NotificationLevelsAreEachAccountsOwn) {
  // Turns an account's preferences into lines such as "s-ev=3", with server levels ahead of
  // channel levels. The expected lists are compared in order, so a new channel level has to come
  // after the ones already there.
  const auto levels = [](api::GrpcClient& c) {
    const auto prefs = await(c.getNotificationPreferences());
    QStringList out;
    for (const auto& l : prefs.server_levels()) {
      out << QString::fromStdString(l.server_id()) + '=' + QString::number(l.level());
    }
    for (const auto& l : prefs.channel_levels()) {
      out << QString::fromStdString(l.channel_id()) + '=' + QString::number(l.level());
    }
    return out;
  };
  // The seed's words come back as the wire's numbers: ada's "all" is 3, while bob's "mentions" is
  // 2 and his "none" is 1.
  EXPECT_EQ(levels(*ada), QStringList{QStringLiteral("s-ev=3")});
  EXPECT_EQ(levels(*bob), (QStringList{QStringLiteral("s-ev=2"), QStringLiteral("c-text=1")}));
  await(bob->setChannelNotificationLevel(QStringLiteral("c-forum"),
                                         ::marlune::NOTIFICATION_LEVEL_ALL));
  // bob already has a level for s-ev, so this must replace it. The expected list keeps a single
  // s-ev entry that goes from 2 to 1, whereas c-forum, which had none, gains a new one.
  await(
      bob->setServerNotificationLevel(QStringLiteral("s-ev"), ::marlune::NOTIFICATION_LEVEL_NONE));
  EXPECT_EQ(levels(*bob), (QStringList{QStringLiteral("s-ev=1"), QStringLiteral("c-text=1"),
                                       QStringLiteral("c-forum=3")}));
  // ada has a level for the same server that bob has just changed. Hers must still be 3, which
  // would fail if levels were stored per server and not per account.
  EXPECT_EQ(levels(*ada), QStringList{QStringLiteral("s-ev=3")});
}

}  // namespace
}  // namespace marlune::local::test
