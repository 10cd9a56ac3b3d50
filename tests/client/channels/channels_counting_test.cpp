// Counting unread messages and mentions, the notifications they give and the
// focus summary, fed to the channels state's stream handlers; and the
// all-messages stream's catch-up over the fake server.

#include "channels_test_support.h"

#include "marlune/chat.pb.h"

#include <QDateTime>

#include <vector>

namespace marlune {
namespace {

using namespace channels_testing;
using L = NotificationLevelValue;
using M = models::Mood;

const std::string kAllMessages = "/marlune.ChatService/StreamAllMessages";

models::ChatMessage message(const QString& channelId, const QString& content,
                            const QString& author = QStringLiteral("bob"), qint64 ms = 1000,
                            const QString& replyAuthor = {}) {
  models::ChatMessage m;
  m.id = QStringLiteral("m1");
  m.channelId = channelId;
  m.authorId = author;
  m.authorName = author + QStringLiteral("-name");
  m.content = content;
  m.timestamp = QDateTime::fromMSecsSinceEpoch(ms);
  if (!replyAuthor.isEmpty()) {
    m.replyTo = models::MessageReference{QStringLiteral("m0"), replyAuthor, {}, {}};
  }
  return m;
}

class ChannelsCountingTest : public ChannelsTest {
 protected:
  void seed() {
    setChannels({wireChannel("t1", "text", "s1"), wireChannel("t2", "text", "s1"),
                 wireChannel("d1", "dm", "", {"me", "bob"})});
    make();
    notifier->setCurrentUser(QStringLiteral("me"), QStringLiteral("alice"));
    load(QStringLiteral("s1"));  // selects t1
    load(std::nullopt);
  }
  qint64 unread(const char* id) { return now().unreadCounts.value(QString::fromLatin1(id), 0); }
  qint64 mentions(const char* id) { return now().mentionCounts.value(QString::fromLatin1(id), 0); }
};

TEST_F(ChannelsCountingTest, MoodLevelFocusAndSwitchesDecideCountsAndNotifications) {
  seed();
  struct Case {
    const char* name;
    const char* channel;
    QString content;
    L level = L::all;
    M mood = M::none;
    bool focused = true;
    NotificationSwitches switches = {};
    bool closeFriend = false;
    QString replyAuthor = {};
    int unread;     // added to the channel's count
    bool toast;     // an in-app toast
    int desktop;    // desktop notifications
    QString title;  // of the desktop notification
    QString payloadKind;
  };
  NotificationSwitches dnd;
  dnd.dndMode = true;
  NotificationSwitches noMentions;
  noMentions.mentionNotifications = false;
  NotificationSwitches noDms;
  noDms.dmNotifications = false;
  NotificationSwitches off;
  off.enableNotifications = false;
  const std::vector<Case> cases = {
      {"server message, focused window",
       "t2",
       "hi",
       L::all,
       M::none,
       true,
       {},
       false,
       {},
       1,
       true,
       0,
       {},
       "channel"},
      {"server message, window in the background",
       "t2",
       "hi",
       L::all,
       M::none,
       false,
       {},
       false,
       {},
       1,
       true,
       1,
       "##t2",
       "channel"},
      {"selected channel, focused: viewing",
       "t1",
       "hi",
       L::all,
       M::none,
       true,
       {},
       false,
       {},
       0,
       false,
       0,
       {},
       {}},
      {"selected channel, background: notified, never counted",
       "t1",
       "hi",
       L::all,
       M::none,
       false,
       {},
       false,
       {},
       0,
       true,
       1,
       "##t1",
       "channel"},
      {"level none", "t2", "hi", L::none, M::none, false, {}, false, {}, 0, false, 0, {}, {}},
      {"level none, mentioned: counted, not notified",
       "t2",
       "hey @alice",
       L::none,
       M::none,
       false,
       {},
       false,
       {},
       1,
       false,
       0,
       {},
       {}},
      {"mentions only, not mentioned",
       "t2",
       "hi",
       L::mentionsOnly,
       M::none,
       false,
       {},
       false,
       {},
       1,
       false,
       0,
       {},
       {}},
      {"mentions only, a longer name still mentions",
       "t2",
       "@alicea",
       L::mentionsOnly,
       M::none,
       false,
       {},
       false,
       {},
       1,
       true,
       1,
       "bob-name mentioned you",
       "mention"},
      {"reply to me",
       "t2",
       "sure",
       L::all,
       M::happy,
       false,
       {},
       false,
       "me",
       1,
       true,
       1,
       "bob-name replied to you",
       "reply"},
      {"focused mood, all becomes mentions only",
       "t2",
       "hi",
       L::all,
       M::focused,
       false,
       {},
       false,
       {},
       1,
       false,
       0,
       {},
       {}},
      {"focused mood, a mention goes through",
       "t2",
       "@alice",
       L::all,
       M::focused,
       false,
       {},
       false,
       {},
       1,
       true,
       1,
       "bob-name mentioned you",
       "mention"},
      {"focused mood, a friend's direct message",
       "d1",
       "yo",
       L::all,
       M::focused,
       false,
       {},
       false,
       {},
       1,
       false,
       0,
       {},
       {}},
      {"focused mood, a close friend's direct message",
       "d1",
       "yo",
       L::all,
       M::focused,
       false,
       {},
       true,
       {},
       1,
       true,
       1,
       "Message from bob-name",
       "dm"},
      {"deep focus: counted, silent",
       "d1",
       "@alice",
       L::all,
       M::deeplyFocused,
       false,
       {},
       true,
       {},
       1,
       false,
       0,
       {},
       {}},
      {"do not disturb",
       "t2",
       "@alice",
       L::all,
       M::none,
       false,
       dnd,
       false,
       {},
       1,
       false,
       0,
       {},
       {}},
      {"notifications off",
       "t2",
       "hi",
       L::all,
       M::none,
       false,
       off,
       false,
       {},
       1,
       false,
       0,
       {},
       {}},
      {"mention switch off, even in a direct message",
       "d1",
       "@alice",
       L::all,
       M::none,
       false,
       noMentions,
       false,
       {},
       1,
       false,
       0,
       {},
       {}},
      {"direct-message switch off",
       "d1",
       "yo",
       L::all,
       M::none,
       false,
       noDms,
       false,
       {},
       1,
       false,
       0,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString channelId = QString::fromLatin1(c.channel);
    levels = {{channelId, c.level}};
    mood = c.mood;
    focused = c.focused;
    switches = c.switches;
    closeFriends = c.closeFriend ? QSet<QString>{"bob"} : QSet<QString>{};
    toasts.clear();
    desktops.clear();
    const qint64 before = unread(c.channel);
    notifier->handleMessage(
        message(channelId, c.content, QStringLiteral("bob"), 1000, c.replyAuthor));
    EXPECT_EQ(unread(c.channel) - before, c.unread);
    EXPECT_EQ(toasts.size(), c.toast ? 1u : 0u);
    ASSERT_EQ(desktops.size(), static_cast<std::size_t>(c.desktop));
    if (c.toast) {
      EXPECT_EQ(toasts[0].title, QStringLiteral("New message from bob-name"));
      EXPECT_TRUE(toasts[0].payload.startsWith(c.payloadKind + QStringLiteral(":")))
          << toasts[0].payload.toStdString();
    }
    if (c.desktop > 0) {
      EXPECT_EQ(desktops[0].title, c.title);
      EXPECT_TRUE(desktops[0].payload.startsWith(c.payloadKind + QStringLiteral(":")));
    }
  }
}

TEST_F(ChannelsCountingTest, OwnUnknownHiddenAndUndecryptableMessages) {
  seed();
  // Own message: time raised, nothing else.
  notifier->handleMessage(
      message(QStringLiteral("t2"), QStringLiteral("mine"), QStringLiteral("me"), 5000));
  EXPECT_EQ(now().lastMessageAt.value(QStringLiteral("t2")), 5000);
  EXPECT_EQ(notifier->lastSeenMs(), 5000);
  EXPECT_EQ(unread("t2"), 0);
  EXPECT_TRUE(toasts.empty());

  // A channel not in the state: not counted, named after its author; a
  // locally added id counts as a direct message.
  focused = false;
  notifier->handleMessage(message(QStringLiteral("elsewhere"), QStringLiteral("hi")));
  EXPECT_EQ(unread("elsewhere"), 0);
  ASSERT_EQ(desktops.size(), 1u);
  EXPECT_EQ(desktops[0].title, QStringLiteral("#bob-name"));
  EXPECT_EQ(desktops[0].payload, QStringLiteral("channel:elsewhere:"));

  // A hidden direct message comes back even when the switches silence it.
  switches.enableNotifications = false;
  notifier->handleMessage(message(QStringLiteral("d1"), QStringLiteral("yo")));
  EXPECT_EQ(unhidden, QStringList{"d1"});
  switches.enableNotifications = true;

  // Undecryptable: counted and notified with the placeholder.
  desktops.clear();
  auto sealed = message(QStringLiteral("d1"), QString());
  sealed.encryptedContent = "sealed:broken";
  notifier->handleMessage(sealed);
  ASSERT_EQ(desktops.size(), 1u);
  EXPECT_EQ(desktops[0].body, QStringLiteral("[Unable to decrypt]"));
  auto opened = message(QStringLiteral("t2"), QString());
  opened.encryptedContent = "sealed:ok";
  levels = {{QStringLiteral("t2"), L::mentionsOnly}};
  desktops.clear();
  notifier->handleMessage(opened);
  ASSERT_EQ(desktops.size(), 1u);
  EXPECT_EQ(desktops[0].title, QStringLiteral("bob-name mentioned you"));

  // Previews: 50 characters whole, 51 cut with "...".
  for (const auto& [length, expected] : std::vector<std::pair<int, QString>>{
           {50, QString(50, 'x')}, {51, QString(50, 'x') + QStringLiteral("...")}}) {
    desktops.clear();
    levels.clear();
    notifier->handleMessage(message(QStringLiteral("d1"), QString(length, 'x')));
    ASSERT_EQ(desktops.size(), 1u);
    EXPECT_EQ(desktops[0].body, expected);
  }
}

TEST_F(ChannelsCountingTest, MentionsCountOutsideTheViewedChannelAndNotifyByTheirRules) {
  seed();
  const auto mention = [&](const char* channel, const char* author = "bob") {
    models::MentionEvent e;
    e.messageId = QStringLiteral("m9");
    e.channelId = QString::fromLatin1(channel);
    e.authorId = QString::fromLatin1(author);
    e.authorName = QStringLiteral("Bob");
    e.contentPreview = QString(60, 'y');
    notifier->handleMention(e);
  };
  mention("t1", "me");
  EXPECT_EQ(mentions("t1"), 0);
  mention("t1");  // selected and focused: nothing
  EXPECT_EQ(mentions("t1"), 0);
  EXPECT_TRUE(toasts.empty());
  mention("ghost");  // not in the state: still counted
  EXPECT_EQ(mentions("ghost"), 1);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].title, QStringLiteral("Bob mentioned you"));
  EXPECT_EQ(toasts[0].body, QString(50, 'y') + QStringLiteral("..."));
  EXPECT_EQ(toasts[0].payload, QStringLiteral("mention:ghost::m9"));
  focused = false;
  mention("t2");
  ASSERT_EQ(desktops.size(), 1u);
  EXPECT_EQ(desktops[0].payload, QStringLiteral("mention:t2:s1:m9"));
  mood = M::deeplyFocused;
  mention("t2");
  EXPECT_EQ(mentions("t2"), 2);
  EXPECT_EQ(desktops.size(), 1u);
}

TEST_F(ChannelsCountingTest, TheFocusSummaryCountsEveryUnreadMessageAtMostEveryTenSeconds) {
  seed();
  mood = M::deeplyFocused;
  notifier->moodChanged(M::deeplyFocused, M::none);  // nothing unread
  EXPECT_TRUE(toasts.empty());
  notifier->handleMessage(message(QStringLiteral("t2"), QStringLiteral("a")));
  notifier->moodChanged(M::deeplyFocused, M::happy);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].title, QStringLiteral("1 unread message while you were focused"));
  notifier->handleMessage(message(QStringLiteral("d1"), QStringLiteral("b")));
  notifier->handleMessage(message(QStringLiteral("d1"), QStringLiteral("c")));
  notifier->moodChanged(M::deeplyFocused, M::none);  // within 10 s
  EXPECT_EQ(toasts.size(), 1u);
  scheduler.advance(10'000);
  notifier->moodChanged(M::focused, M::none);  // not leaving deep focus
  EXPECT_EQ(toasts.size(), 1u);
  notifier->moodChanged(M::deeplyFocused, M::focused);
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[1].title, QStringLiteral("3 unread messages while you were focused"));
  signedIn = false;
  scheduler.advance(10'000);
  notifier->moodChanged(M::deeplyFocused, M::none);
  EXPECT_EQ(toasts.size(), 2u);
}

TEST_F(ChannelsCountingTest, ARestartAsksForTheMessagesSinceTheLastOneSeen) {
  setChannels({wireChannel("t1", "text", "s1")});
  make(true);
  ASSERT_TRUE(spinUntil([&] { return state().stream(kAllMessages).openCount() == 1; }));
  ::marlune::ChatMessage wire;
  wire.set_id("w1");
  wire.set_channel_id("t1");
  wire.set_author_id("bob");
  wire.set_timestamp(77'000);
  state().stream(kAllMessages).push(wire.SerializeAsString());
  ASSERT_TRUE(spinUntil([&] { return notifier->lastSeenMs() == 77'000; }));
  // A new channel restarts the stream with the catch-up time.
  await(notifier->addChannel(channel("d7", "dm", std::nullopt, {"me", "zoe"})));
  ASSERT_TRUE(waitForCalls(kAllMessages, 2));
  const auto calls = state().calls(kAllMessages);
  ::marlune::StreamAllMessagesRequest first, second;
  first.ParseFromString(calls[0].requestBytes);
  second.ParseFromString(calls[1].requestBytes);
  EXPECT_EQ(first.since_timestamp(), 0);
  EXPECT_EQ(second.since_timestamp(), 77'000);
  // A known channel restarts nothing.
  await(notifier->addChannel(channel("d7", "dm")));
  settle();
  EXPECT_EQ(state().callCount(kAllMessages), 2);
}

}  // namespace
}  // namespace marlune
