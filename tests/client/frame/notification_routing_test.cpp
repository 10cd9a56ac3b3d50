/*
 * Checks notification payload strings from both ends: the builders that write them, and the parser
 * and router that turn them back into app actions. A payload is a kind followed by ids with colons
 * between them, so an id that could break that layout is written as empty. Recorder notes the
 * actions in order, and ConsoleCapture catches what the router prints to stderr. The last test
 * uses a container's real actions instead, to see that repeated taps stay distinguishable.
 */
#include "core/providers/desktop/notification_requests.h"
#include "core/services/desktop/notification_payloads.h"
#include "core/services/desktop/notification_router.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <unistd.h>

#include <cstdio>
#include <optional>

namespace marlune {
namespace {

namespace P = NotificationPayloads;

// An id that fails the check becomes empty while its colon stays, so later fields keep their
// places. mention("c1", "m1", "s 1") gives "mention:c1::m1": the space spoils the server id only.
// The builder takes the message before the server, the payload has them the other way round.
TEST(NotificationPayloads, BuildersWriteOnlySafeIds) {
  // The length limit is tested on both sides: 64 characters pass whole, 65 give an empty id and
  // not a shortened one, which would name something else.
  const QString id64(64, QLatin1Char('a'));
  const QString id65(65, QLatin1Char('a'));
  const struct {
    QString built;
    QString expected;
  } cases[] = {
      {P::serverChannel("c1", std::nullopt), "channel:c1:"},
      {P::serverChannel("c1", "s-1_x"), "channel:c1:s-1_x"},
      {P::dm("d1"), "dm:d1"},
      {P::dm("a:b"), "dm:"},
      {P::mention("c1", "m1", "s 1"), "mention:c1::m1"},
      {P::reply("c1", "m1", "s1"), "reply:c1:s1:m1"},
      {P::call("k1", "u1"), "call:k1:u1"},
      {P::friendAccepted("d1"), "friend_accepted:d1"},
      {P::friendOnline("u1"), "friend_online:u1:"},
      {P::dm(id64), "dm:" + id64},
      {P::dm(id65), "dm:"},
      {P::dm(QStringLiteral("caf\u00e9")), "dm:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.built, c.expected);
  }
  EXPECT_EQ(P::sanitizeId(std::nullopt), QString());
  EXPECT_EQ(P::sanitizeId(QString()), QString());
}

// What the router did, as one line per action.
struct Recorder {
  QStringList calls;
  // The lambdas hold this, so the recorder must outlive the actions it hands out, copies included.
  NotificationActions actions() {
    NotificationActions a;
    a.selectServer = [this](const std::optional<QString>& id) {
      calls << "server " + id.value_or(QStringLiteral("none"));
    };
    a.selectChannel = [this](const QString& id) { calls << "channel " + id; };
    a.openMobileChat = [this](const QString& id) { calls << "chat " + id; };
    a.requestScroll = [this](const QString& c, const QString& m) {
      calls << "scroll " + c + " " + m;
    };
    a.requestFriendsPendingTab = [this] { calls << "pending"; };
    return a;
  }
};

// The console line of the router, as stderr receives it.
class ConsoleCapture {
 public:
  // Swaps the descriptor under stderr and not the stream, so output that goes straight to the
  // descriptor is caught too. The flush comes first, or text buffered earlier would land in the
  // capture.
  ConsoleCapture() {
    std::fflush(stderr);
    saved_ = dup(fileno(stderr));
    file_ = std::tmpfile();
    dup2(fileno(file_), fileno(stderr));
  }
  ~ConsoleCapture() { restore(); }
  // Ends the capture: stderr goes back before the reading starts. The redirected stderr and the
  // temporary file share one offset, left at the end by the writes, hence the rewind.
  QString text() {
    restore();
    std::rewind(file_);
    QByteArray all;
    char buffer[512];
    // Bytes are gathered before decoding, because a UTF-8 character may lie across the edge of a
    // 512 byte chunk.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
      all.append(buffer, static_cast<qsizetype>(n));
    }
    return QString::fromUtf8(all);
  }

 private:
  // Runs from text() and again from the destructor; saved_ set to -1 makes the second run do
  // nothing. The flush must precede dup2, or the last buffered text would go to the real stderr
  // and be missed.
  void restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, fileno(stderr));
      close(saved_);
      saved_ = -1;
    }
  }
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// The order of the calls counts: server, channel, chat, then scroll when there is a message id. A
// dm, channel or reply without a channel id does nothing, while friend_accepted and friend_online
// without one still select no server and an empty channel. In friend_online the channel comes
// after the user, so "friend_online:u1:" opens no chat. Kinds are case-sensitive, and fields past
// the last expected one are dropped.
TEST(NotificationRouting, PayloadsParseAndRouteToTheirActions) {
  const QString id64(64, QLatin1Char('c'));
  const QString id65(65, QLatin1Char('c'));
  const struct {
    QString payload;
    std::optional<ParsedNotificationPayload> parsed;
    QStringList calls;
  } cases[] = {
      {"", std::nullopt, {}},
      {"dm", ParsedNotificationPayload{"dm", "", "", ""}, {}},
      {"dm:", ParsedNotificationPayload{"dm", "", "", ""}, {}},
      {"dm:d1",
       ParsedNotificationPayload{"dm", "d1", "", ""},
       {"server none", "channel d1", "chat d1"}},
      {"dm:" + id64,
       ParsedNotificationPayload{"dm", id64, "", ""},
       {"server none", "channel " + id64, "chat " + id64}},
      {"dm:" + id65, ParsedNotificationPayload{"dm", "", "", ""}, {}},
      {"channel:abc:",
       ParsedNotificationPayload{"channel", "abc", "", ""},
       {"server none", "channel abc", "chat abc"}},
      {"channel:c1:s1",
       ParsedNotificationPayload{"channel", "c1", "s1", ""},
       {"server s1", "channel c1", "chat c1"}},
      {"channel:a b:srv", ParsedNotificationPayload{"channel", "", "srv", ""}, {}},
      {"channel:c1:../s",
       ParsedNotificationPayload{"channel", "c1", "", ""},
       {"server none", "channel c1", "chat c1"}},
      {"mention:c1:s1:",
       ParsedNotificationPayload{"mention", "c1", "s1", ""},
       {"server s1", "channel c1", "chat c1"}},
      {"mention:c1:s1:m1",
       ParsedNotificationPayload{"mention", "c1", "s1", "m1"},
       {"server s1", "channel c1", "chat c1", "scroll c1 m1"}},
      {"mention:c1::m1:extra",
       ParsedNotificationPayload{"mention", "c1", "", "m1"},
       {"server none", "channel c1", "chat c1", "scroll c1 m1"}},
      {"reply:c1:s1:m1",
       ParsedNotificationPayload{"reply", "c1", "s1", "m1"},
       {"server s1", "channel c1", "chat c1", "scroll c1 m1"}},
      {"reply::s1:m1", ParsedNotificationPayload{"reply", "", "s1", "m1"}, {}},
      {"friend_request",
       ParsedNotificationPayload{"friend_request", "", "", ""},
       {"server none", "channel ", "pending"}},
      {"friend_accepted:d1",
       ParsedNotificationPayload{"friend_accepted", "d1", "", ""},
       {"server none", "channel d1", "chat d1"}},
      {"friend_accepted:",
       ParsedNotificationPayload{"friend_accepted", "", "", ""},
       {"server none", "channel "}},
      {"friend_online:u1:",
       ParsedNotificationPayload{"friend_online", "", "", ""},
       {"server none", "channel "}},
      {"friend_online:u1:d1",
       ParsedNotificationPayload{"friend_online", "d1", "", ""},
       {"server none", "channel d1", "chat d1"}},
      {"call:k1:u1", ParsedNotificationPayload{"call", "u1", "", ""}, {}},
      {"update", ParsedNotificationPayload{"update", "", "", ""}, {}},
      {"DM:d1", ParsedNotificationPayload{"unknown", "", "", ""}, {}},
      {"foo:bar", ParsedNotificationPayload{"unknown", "", "", ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.toStdString());
    EXPECT_EQ(ParsedNotificationPayload::parse(c.payload), c.parsed);
    Recorder recorder;
    NotificationRouter::dispatch(c.payload, recorder.actions());
    EXPECT_EQ(recorder.calls, c.calls);
  }
}

TEST(NotificationRouting, UnknownPayloadsAndFailingActionsAreConsoleLinesOnly) {
  ConsoleCapture console;
  Recorder recorder;
  NotificationRouter::dispatch(QStringLiteral("foo:bar"), recorder.actions());
  // Only the channel step is replaced, so the server step before it still reaches the recorder.
  NotificationActions failing = recorder.actions();
  failing.selectChannel = [](const QString&) { throw std::runtime_error("no channels state"); };
  NotificationRouter::dispatch(QStringLiteral("mention:c1:s1:m1"), failing);
  const QString text = console.text();
  EXPECT_TRUE(text.contains(QStringLiteral("Unknown notification payload: foo:bar")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(
      "NotificationRouter failed to dispatch payload=mention:c1:s1:m1: no channels state")))
      << text.toStdString();
  // The failure stopped the steps after it.
  EXPECT_EQ(recorder.calls, QStringList{QStringLiteral("server s1")});
}

TEST(NotificationRouting, TheContainersRequestsCountEveryTap) {
  state::ProviderContainer container;
  for (int i = 0; i < 2; ++i) {
    NotificationRouter::dispatch(QStringLiteral("mention:c1:s1:m1"), [&container] {
      NotificationActions a = NotificationRouter::actionsFor(container);
      // An action set to nullptr is passed over, and the scroll step behind it still runs.
      a.selectServer = nullptr;  // not the features' to test here
      a.selectChannel = nullptr;
      a.openMobileChat = nullptr;
      return a;
    }());
  }
  auto& scroll = container.read(pendingScrollMessageIdProvider);
  ASSERT_TRUE(scroll.state().has_value());
  // Both taps name the same message; the sequence number, 2 after the second, is what makes the
  // new request differ from the old.
  EXPECT_EQ(*scroll.state(), (PendingScrollTarget{"c1", "m1", 2}));
  scroll.clear();
  EXPECT_FALSE(scroll.state().has_value());
  scroll.request(QStringLiteral("c2"), QStringLiteral("m2"));
  EXPECT_EQ(scroll.state()->sequence, 3);  // clearing keeps the counter

  auto& pending = container.read(friendsPendingTabRequestProvider);
  NotificationActions a = NotificationRouter::actionsFor(container);
  a.selectServer = nullptr;
  a.selectChannel = nullptr;
  NotificationRouter::dispatch(QStringLiteral("friend_request"), a);
  NotificationRouter::dispatch(QStringLiteral("friend_request"), a);
  EXPECT_EQ(pending.state(), 2);
}

}  // namespace
}  // namespace marlune
