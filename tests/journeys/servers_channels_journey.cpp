// Servers and channels: from server to server, into folders, to direct
// messages and back, the open channel is always one of the server shown and
// the composer names it; a server, a category and a channel created; a
// server joined by invite.
#include "journey.h"

namespace marlune::journeys {
namespace {

// Drives the client through its accessibility tree and checks that the channel column, the
// selected row, the header and the composer agree on one server and channel. open() takes a
// snapshot of the four, expectOpen() polls it until all fit, and sendAndExpectIn() compares the
// channel id that the server got with a message. The first test moves between servers, a folder
// and a direct message; the second creates a server, a category and a channel, then joins the
// seeded server by its invite.
class ServersAndChannels : public Journey {
 protected:
  // A server the demo account is not in yet, and its invite.
  QStringList extraSeed() const override {
    // The role, the channel and the invite all refer to the server by s-clay. The second test
    // types the code clay-corner and expects wheel-throwing and c-clay-wheel, so these values
    // change together with it.
    return {
        QStringLiteral(R"({"kind":"server","id":"s-clay","name":"Clay Corner","owner":"u-mei",)"
                       R"("members":["u-priya"]})"),
        QStringLiteral(R"({"kind":"role","id":"r-clay-everyone","server":"s-clay",)"
                       R"("name":"everyone","permissions":229379,"default":true})"),
        QStringLiteral(R"({"kind":"channel","id":"c-clay-wheel","server":"s-clay",)"
                       R"("name":"wheel-throwing","type":"text"})"),
        QStringLiteral(R"({"kind":"invite","code":"clay-corner","server":"s-clay"})"),
    };
  }
  bool nothingOpen() {
    // The column is left out on purpose: a new server still shows its own name there, even with no
    // channel open.
    const Open seen = open();
    return seen.selected.isEmpty() && seen.header.isEmpty() && seen.composer.isEmpty();
  }
  // What the person sees as open: the channel column's server, the list's
  // selected row, the chat header and the composer.
  struct Open {
    QString column, selected, header, composer;
    std::string text() const {
      return QStringLiteral("column \"%1\", selected \"%2\", header \"%3\", composer \"%4\"")
          .arg(column, selected, header, composer)
          .toStdString();
    }
  };
  Open open() {
    Open seen;
    const QList<A11yNode> all = tree();
    for (const A11yNode& node : all) {
      // Tree order tells the headings apart: the first one with a name is the column's, and each
      // later one overwrites the header, so the last wins. With a single heading the header stays
      // empty, as nothingOpen() needs.
      if (node.role == QLatin1String("heading") && seen.column.isEmpty()) {
        seen.column = node.name;
      } else if (node.role == QLatin1String("heading")) {
        seen.header = node.name;
      } else if (node.role == QLatin1String("list item") && node.has(A11yState::Selected) &&
                 node.description != QLatin1String("dm") && seen.selected.isEmpty()) {
        seen.selected = node.name;
      } else if (node.role == QLatin1String("list item") && node.has(A11yState::Selected)) {
        seen.selected = node.name;
      } else if (node.role == QLatin1String("text") &&
                 node.name.startsWith(QStringLiteral("Message "))) {
        // The whole name is kept, prefix included, which is why expectOpen() compares it with
        // "Message #" and the channel.
        seen.composer = node.name;
      }
    }
    return seen;
  }
  // Waits until `channel` of `server` is what shows as open.
  void expectOpen(const QString& server, const QString& channel, const QString& step) {
    // Declared outside the poll so that a failure can print the last snapshot taken.
    Open seen;
    const bool ok = poll([&] {
      seen = open();
      // All four must fit in the same snapshot. A header already on share-a-patch above a composer
      // still on "Message #general" counts as not there yet.
      return seen.column == server && seen.selected == channel && seen.header == channel &&
             seen.composer == QStringLiteral("Message #") + channel;
    });
    // The picture is taken after a timeout too, and EXPECT lets the journey go on after a
    // mismatch.
    shot(step);
    EXPECT_TRUE(ok) << step.toStdString() << ": want #" << channel.toStdString() << " of "
                    << server.toStdString() << ", see " << seen.text();
  }
  // Types a message and checks which channel the server got it for.
  void sendAndExpectIn(const QString& channelId, const QString& text) {
    // Matched by prefix alone, so the text goes into whichever channel the composer really belongs
    // to.
    ASSERT_NO_FATAL_FAILURE(click(matching(QStringLiteral("^Message "), QStringLiteral("text"))));
    type(text + QLatin1Char('\n'));
    QString got;
    ASSERT_TRUE(waitForCall(QStringLiteral("/marlune.ChatService/SendMessage"),
                            [&](const QJsonObject& request) {
                              // Only the text decides the match. A message sent to the wrong
                              // channel still ends the wait, and the comparison below then reports
                              // its id instead of a timeout. Each send needs words of its own for
                              // this to work.
                              if (request.value("content").toString() != text) return false;
                              got = request.value("channel_id").toString();
                              return true;
                            }))
        << "no message \"" << text.toStdString() << "\" reached the server";
    EXPECT_EQ(got, channelId) << "\"" << text.toStdString() << "\" went to another channel";
  }
};

TEST_F(ServersAndChannels, TheOpenChannelAlwaysBelongsToTheServerShown) {
  ASSERT_NO_FATAL_FAILURE(signIn());

  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Night Owl Studio"))));
  expectOpen(QStringLiteral("Night Owl Studio"), QStringLiteral("announcements"),
             QStringLiteral("studio"));
  // Leaves the landing channel, so the next switch starts from one that was picked by hand.
  ASSERT_NO_FATAL_FAILURE(click(By::role_(QStringLiteral("list item"), QStringLiteral("general"))));
  expectOpen(QStringLiteral("Night Owl Studio"), QStringLiteral("general"),
             QStringLiteral("studio-general"));

  // Straight from a channel of one server to another server.
  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Synth Lab"))));
  expectOpen(QStringLiteral("Synth Lab"), QStringLiteral("share-a-patch"), QStringLiteral("synth"));
  // The labels on screen could agree while the message goes elsewhere; the id in the request
  // settles it.
  sendAndExpectIn(QStringLiteral("c-synth-share"), QStringLiteral("first patch of the day"));

  // Into a folder.
  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Fun"))));
  // A folder's servers are on the rail only while it is open, so Fun is clicked first. The later
  // click on Weekend Hikers relies on it still being open.
  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Book Club"))));
  expectOpen(QStringLiteral("Book Club"), QStringLiteral("announcements"),
             QStringLiteral("book-club"));

  // Home and a direct message, then back to a server.
  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Home"))));
  ASSERT_NO_FATAL_FAILURE(click(By::role_(QStringLiteral("list item"), QStringLiteral("ines"))));
  // Composer and heading both have to name the peer before the journey leaves, or the return to a
  // server would not start from an open conversation.
  waitFor(entry(QStringLiteral("Message #ines")));
  waitFor(By::role_(QStringLiteral("heading"), QStringLiteral("ines")));
  shot(QStringLiteral("dm"));
  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Weekend Hikers"))));
  expectOpen(QStringLiteral("Weekend Hikers"), QStringLiteral("announcements"),
             QStringLiteral("hikers"));
  sendAndExpectIn(QStringLiteral("c-hikers-news"), QStringLiteral("see you at the car park"));

  ASSERT_NO_FATAL_FAILURE(closeWindow());
}

TEST_F(ServersAndChannels, ANewServerACategoryAChannelAndAServerJoinedByInvite) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Night Owl Studio"))));
  // Gives the studio an open channel, so that the check after creating a server has something that
  // must go away.
  ASSERT_NO_FATAL_FAILURE(click(By::role_(QStringLiteral("list item"), QStringLiteral("general"))));
  expectOpen(QStringLiteral("Night Owl Studio"), QStringLiteral("general"),
             QStringLiteral("studio"));

  // A server of one's own: selected at once, with nothing of the studio open.
  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Create or Join Server"))));
  ASSERT_NO_FATAL_FAILURE(click(named(QStringLiteral("Create a Server"))));
  ASSERT_NO_FATAL_FAILURE(
      typeInto(entry(QStringLiteral("Server Name")), QStringLiteral("Pottery Night")));
  shot(QStringLiteral("create-server"));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Create Server"))));
  waitFor(railEntry(QStringLiteral("Pottery Night")).with(A11yState::Selected));
  waitFor(By::role_(QStringLiteral("heading"), QStringLiteral("Pottery Night")));
  // Polled because the old channel's parts may disappear later than the new heading shows up.
  EXPECT_TRUE(poll([&] { return nothingOpen(); })) << open().text();
  shot(QStringLiteral("created"));

  // A category and a text channel in it.
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Create"))));
  ASSERT_NO_FATAL_FAILURE(click(named(QStringLiteral("Create Category"))));
  ASSERT_NO_FATAL_FAILURE(
      typeInto(entry(QStringLiteral("Category name")), QStringLiteral("Studio time")));
  // The button that opened the menu is called Create as well; in() picks the one inside the
  // dialog.
  ASSERT_NO_FATAL_FAILURE(
      click(button(QStringLiteral("Create")).in(QStringLiteral("Create Category"))));
  // No condition on the request: one call of this method is enough.
  ASSERT_TRUE(waitForCall(QStringLiteral("/marlune.CategoryService/CreateCategory"), nullptr));
  waitFor(button(QStringLiteral("Studio time")).with(A11yState::Checked));  // open, and empty
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Create"))));
  ASSERT_NO_FATAL_FAILURE(click(named(QStringLiteral("Create Channel"))));
  ASSERT_NO_FATAL_FAILURE(
      typeInto(entry(QStringLiteral("Channel Name")), QStringLiteral("glazes")));
  ASSERT_NO_FATAL_FAILURE(
      click(button(QStringLiteral("Create")).in(QStringLiteral("Create Channel"))));
  // The row is clicked here, so the check below covers opening the new channel, not whether it
  // opens by itself.
  ASSERT_NO_FATAL_FAILURE(click(By::role_(QStringLiteral("list item"), QStringLiteral("glazes"))));
  expectOpen(QStringLiteral("Pottery Night"), QStringLiteral("glazes"),
             QStringLiteral("channel-created"));

  // An invite's server: joined, selected, and its channel open.
  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Create or Join Server"))));
  ASSERT_NO_FATAL_FAILURE(click(named(QStringLiteral("Join a Server"))));
  ASSERT_NO_FATAL_FAILURE(
      typeInto(entry(QStringLiteral("Invite Link or Code")), QStringLiteral("clay-corner")));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Continue"))));
  // Looked up inside the dialog, so the preview must name the server before the join is confirmed.
  waitFor(named(QStringLiteral("Clay Corner")).in(QStringLiteral("Join Server")));
  shot(QStringLiteral("invite-preview"));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Join Server"))));
  waitFor(railEntry(QStringLiteral("Clay Corner")).with(A11yState::Selected));
  // No row is clicked after joining: the client has to open the server's channel on its own.
  expectOpen(QStringLiteral("Clay Corner"), QStringLiteral("wheel-throwing"),
             QStringLiteral("joined"));
  sendAndExpectIn(QStringLiteral("c-clay-wheel"), QStringLiteral("hello from the new member"));

  ASSERT_NO_FATAL_FAILURE(closeWindow());
}

}  // namespace
}  // namespace marlune::journeys
