// Chat: a message sent with Markdown, edited, reacted to, replied to (the
// composer takes the keyboard), pinned and found in the pinned list, deleted
// through its dialog; message search by words in the channel, its hits
// naming the channel. The newest message shows whole above the composer.
#include "journey.h"

namespace marlune::journeys {
namespace {

const QString kSend = QStringLiteral("/marlune.ChatService/SendMessage");

class Chat : public Journey {
 protected:
  By composer() { return entry(QStringLiteral("Message #general")); }
  By message(const QString& spoken) { return By::role_(QStringLiteral("list item"), spoken); }

  void openStudioGeneral() {
    ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Night Owl Studio"))));
    ASSERT_NO_FATAL_FAILURE(
        click(By::role_(QStringLiteral("list item"), QStringLiteral("general"))));
    waitFor(composer());
  }
  // The request of the last call of `method` that fits.
  QJsonObject lastRequest(const QString& method,
                          const std::function<bool(const QJsonObject&)>& fits) {
    QJsonObject found;
    waitForCall(method, fits);
    for (const QJsonObject& call : calls(method))
      if (fits(call.value("request").toObject())) found = call.value("request").toObject();
    return found;
  }
  // The message shows whole between the list's top and the composer.
  void expectWholeAboveComposer(const By& what, const QString& step) {
    QRect box, input;
    const bool whole = poll([&] {
      const auto node = find(what);
      const auto field = find(composer());
      if (!node || !field) return false;
      box = extents(*node);
      input = extents(*field);
      return box.isValid() && input.isValid() && box.top() >= 52 && box.bottom() < input.top();
    });
    EXPECT_TRUE(whole) << step.toStdString() << ": " << what.describe() << " at " << box.top()
                       << ".." << box.bottom() << ", the composer from " << input.top();
  }
  // The message's context menu, by a secondary click on it.
  void openMenuOn(const By& what) {
    const A11yNode node = waitFor(what);
    ASSERT_FALSE(node.path.isEmpty());
    const QRect box = extents(node);
    input().click(QPoint(box.left() + box.width() / 2, box.top() + box.height() / 2), 3);
  }
  void choose(const By& what, const QString& entryName) {
    ASSERT_NO_FATAL_FAILURE(openMenuOn(what));
    ASSERT_NO_FATAL_FAILURE(click(named(entryName)));
    EXPECT_TRUE(waitGone(named(QStringLiteral("Copy"))))
        << "the menu stays after " << entryName.toStdString();
  }
};

TEST_F(Chat, SendEditReactReplyPinDeleteAndSearch) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_NO_FATAL_FAILURE(openStudioGeneral());
  // The channel opens at its newest message, whole above the composer.
  expectWholeAboveComposer(message(QStringLiteral("jonas: Who's on call tonight? (#160)")),
                           QStringLiteral("opened"));
  shot(QStringLiteral("opened"));

  // Send with Markdown: the list draws it, not its marks.
  ASSERT_NO_FATAL_FAILURE(click(composer()));
  type(QStringLiteral("the **release** is *out*\n"));
  ASSERT_TRUE(waitForCall(kSend, [](const QJsonObject& r) {
    return r.value("content") == QStringLiteral("the **release** is *out*");
  })) << "the send did not reach the server";
  const By sent = message(QStringLiteral("demo: the release is out"));
  waitFor(sent);
  expectWholeAboveComposer(sent, QStringLiteral("sent"));
  shot(QStringLiteral("sent"));

  // Edit from the menu: the composer holds the text, Enter saves.
  ASSERT_NO_FATAL_FAILURE(choose(sent, QStringLiteral("Edit")));
  waitFor(entry(QStringLiteral("Edit message...")));
  key(XK_a, {XK_Control_L});
  type(QStringLiteral("the **release** is out now\n"));
  const QString id =
      lastRequest(QStringLiteral("/marlune.ChatService/EditMessage"),
                  [](const QJsonObject& r) {
                    return r.value("new_content") == QStringLiteral("the **release** is out now");
                  })
          .value("message_id")
          .toString();
  if (id.isEmpty()) {
    for (const QJsonObject& call : calls())
      if (call.value("method").toString().contains(QStringLiteral("Message")))
        ADD_FAILURE() << QJsonDocument(call).toJson(QJsonDocument::Compact).toStdString();
  }
  ASSERT_FALSE(id.isEmpty()) << "the edit did not reach the server";
  const By edited = message(QStringLiteral("demo: the release is out now (edited)"));
  waitFor(edited);
  shot(QStringLiteral("edited"));

  // React from the menu's picker.
  ASSERT_NO_FATAL_FAILURE(choose(edited, QStringLiteral("React")));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("fire"))));
  ASSERT_TRUE(waitForCall(QStringLiteral("/marlune.ChatService/AddReaction"),
                          [&](const QJsonObject& r) { return r.value("message_id") == id; }));
  waitFor(matching(QStringLiteral("reacted with"), QStringLiteral("push button")));
  shot(QStringLiteral("reacted"));

  // Reply from the menu: what is typed at once goes into the reply.
  ASSERT_NO_FATAL_FAILURE(choose(edited, QStringLiteral("Reply")));
  type(QStringLiteral("congratulations\n"));
  ASSERT_TRUE(waitForCall(kSend, [&](const QJsonObject& r) {
    return r.value("content") == QStringLiteral("congratulations") &&
           r.value("reply_to_message_id") == id;
  })) << "the reply's text did not reach the server as a reply";
  const By reply = message(QStringLiteral("demo: congratulations"));
  waitFor(reply);
  expectWholeAboveComposer(reply, QStringLiteral("replied"));
  shot(QStringLiteral("replied"));

  // Pin, and the pinned list: the text as read, closed by Escape.
  ASSERT_NO_FATAL_FAILURE(choose(edited, QStringLiteral("Pin message")));
  ASSERT_TRUE(waitForCall(QStringLiteral("/marlune.ChatService/PinMessage"),
                          [&](const QJsonObject& r) { return r.value("message_id") == id; }));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Pinned messages"))));
  const By tile = named(QStringLiteral("demo: the release is out now"));
  waitFor(tile);
  shot(QStringLiteral("pinned-list"));
  key(XK_Escape);
  EXPECT_TRUE(waitGone(tile)) << "Escape leaves the pinned list open";

  // Delete asks first.
  ASSERT_NO_FATAL_FAILURE(choose(edited, QStringLiteral("Delete")));
  waitFor(By::role_(QStringLiteral("dialog"), QStringLiteral("Delete Message")));
  shot(QStringLiteral("delete-dialog"));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Delete"))));
  ASSERT_TRUE(waitForCall(QStringLiteral("/marlune.ChatService/DeleteMessage"),
                          [&](const QJsonObject& r) { return r.value("message_id") == id; }));
  waitFor(message(QStringLiteral("demo: [Message deleted]")));
  shot(QStringLiteral("deleted"));

  // Search in the channel: hits name the channel; a hit closes the page.
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Search"))));
  ASSERT_NO_FATAL_FAILURE(
      typeInto(entry(QStringLiteral("Search messages...")), QStringLiteral("congratulations\n")));
  const By hit = matching(QStringLiteral("^demo in #general: congratulations"));
  waitFor(hit);
  EXPECT_FALSE(shows(matching(QStringLiteral(" in #c-")))) << "a hit shows a channel id:\n"
                                                           << treeText().toStdString();
  shot(QStringLiteral("search"));
  ASSERT_NO_FATAL_FAILURE(click(hit));
  waitGone(entry(QStringLiteral("Search messages...")));
  waitFor(composer());
  shot(QStringLiteral("back-from-search"));

  ASSERT_NO_FATAL_FAILURE(closeWindow());
}

}  // namespace
}  // namespace marlune::journeys
