// Lifecycle: the server hung (the keep-alive gives up on it and the person is
// told), stopped and started again (the notice, then recovery without any
// action, and a message typed meanwhile delivered once), and the ends of a
// run: the window closed, SIGTERM.
#include "journey.h"

namespace marlune::journeys {
namespace {

const QString kNotice = QStringLiteral("Connection lost. Reconnecting...");
// The keep-alive pings every 30 s and gives up 10 s after an unanswered
// ping; the notice comes after both, and the bound leaves room for a loaded
// machine.
constexpr int kKeepAliveGivesUpMs = 180'000;

class Lifecycle : public Journey {
 protected:
  void openStudioGeneral() {
    ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Night Owl Studio"))));
    ASSERT_NO_FATAL_FAILURE(
        click(By::role_(QStringLiteral("list item"), QStringLiteral("general"))));
    ASSERT_FALSE(waitFor(entry(QStringLiteral("Message #general"))).path.isEmpty());
  }
  void send(const QString& text, const QString& channel = QStringLiteral("general")) {
    ASSERT_NO_FATAL_FAILURE(click(entry(QStringLiteral("Message #") + channel)));
    type(text + QLatin1Char('\n'));
  }
  qsizetype sent(const QString& text) const {
    qsizetype n = 0;
    for (const QJsonObject& call : calls(QStringLiteral("/marlune.ChatService/SendMessage"))) {
      n += call.value("request").toObject().value("content").toString() == text;
    }
    return n;
  }
};

TEST_F(Lifecycle, AHungServerIsNoticedAndTheClientRecoversWhenItAnswersAgain) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_NO_FATAL_FAILURE(openStudioGeneral());
  shot(QStringLiteral("before"));

  // A channel opened while the server hangs has nothing to show but its
  // placeholder rows: the notice says why.
  hangServer();
  ASSERT_NO_FATAL_FAILURE(
      click(By::role_(QStringLiteral("list item"), QStringLiteral("announcements"))));
  waitFor(alert(kNotice), kKeepAliveGivesUpMs);
  shot(QStringLiteral("hung"));

  resumeServer();
  waitGone(alert(kNotice), kKeepAliveGivesUpMs);
  send(QStringLiteral("back after the pause"), QStringLiteral("announcements"));
  EXPECT_TRUE(poll([&] { return sent(QStringLiteral("back after the pause")) == 1; }));
  shot(QStringLiteral("recovered"));
  ASSERT_NO_FATAL_FAILURE(terminateClient());
}

TEST_F(Lifecycle, AStoppedServerIsNoticedAndAMessageTypedMeanwhileArrivesOnce) {
  if (!serverTakesState()) {
    GTEST_SKIP() << "this local server makes a new TLS root at each start (no --state)";
  }
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_NO_FATAL_FAILURE(openStudioGeneral());

  ASSERT_NO_FATAL_FAILURE(stopServer());
  waitFor(alert(kNotice), kKeepAliveGivesUpMs);
  send(QStringLiteral("typed while offline"));
  shot(QStringLiteral("offline"));

  // The send fails while the server is away, and says so.
  waitFor(label(QStringLiteral("Failed to send")));
  EXPECT_EQ(sent(QStringLiteral("typed while offline")), 0);

  // Back without any action; the failed message goes on a retry.
  ASSERT_NO_FATAL_FAILURE(startServer());
  waitGone(alert(kNotice), kKeepAliveGivesUpMs);
  shot(QStringLiteral("back"));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Retry"))));
  EXPECT_TRUE(poll([&] { return sent(QStringLiteral("typed while offline")) >= 1; }))
      << "the message typed offline never arrived";
  waitGone(label(QStringLiteral("Failed to send")));
  // A later message arrives after any second delivery of the first would have.
  send(QStringLiteral("and one more"));
  EXPECT_TRUE(poll([&] { return sent(QStringLiteral("and one more")) == 1; }));
  EXPECT_EQ(sent(QStringLiteral("typed while offline")), 1);
  shot(QStringLiteral("recovered"));
  ASSERT_NO_FATAL_FAILURE(closeWindow());
}

}  // namespace
}  // namespace marlune::journeys
