// The composer offscreen on a real TextEdit: its count, set and clear, Enter
// and Shift+Enter, the "@" list over the fake server and the ":" list, picks
// and mentions, guarded pastes, pasted pictures, Markdown round trips of
// every toolbar format, and screenshots.
#include "core/providers/api/api_providers.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "core/utils/scheduler.h"
#include "fake_api_server.h"
#include "fake_chat_store.h"
#include "features/chat/composer/composer_document.h"
#include "features/chat/presentation/rich_text_input.h"
#include "net_test_support.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>

namespace marlune {
namespace {

using testing::saveArtifact;
using testing::spinUntil;

// Each test types, pastes or clicks into a live QML window, then checks the Markdown, counts and
// signals that come out of it. The fixture loads the scene, takes the controller, the text item
// and the engine from it, and gives the engine a fake clock, so a flush delay passes when a test
// advances that clock. One fake server, created on first use, serves the whole process, and its
// address is in the environment before a container is built. User suggestions come back from that
// server asynchronously, so tests spin until the list has the expected size.
fake::FakeApiServer& processServer() {
  static auto* s = [] {
    // Nothing deletes this server, so it stays up between tests and no destructor runs at process
    // exit.
    auto* created = new fake::FakeApiServer();
    // These follow the construction because the port and the certificate path come from the
    // running server. The lambda runs once, so the values hold for all tests in the process.
    qputenv("MARLUNE_API_HOST", "127.0.0.1");
    qputenv("MARLUNE_API_PORT", QByteArray::number(created->port()));
    qputenv("MARLUNE_API_TLS_ROOTS", QByteArray::fromStdString(created->rootCertificatePath()));
    return created;
  }();
  return *s;
}

::marlune::User wireUser(const std::string& id, const std::string& name) {
  ::marlune::User u;
  u.set_id(id);
  u.set_username(name);
  return u;
}

// Delegates of a Repeater are found through the item tree.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  // The search goes depth first, so when two items share a name the first one in child order is
  // returned.
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// Builds a fresh container and scene for each test around the shared server. The order matters at
// both ends: the container is registered before the QML is created and is taken away after the QML
// is gone.
class ComposerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::FakeApiServer& server = processServer();
    server.state().clearCalls();
    // The user list lives in the shared server and one test replaces it, so it is set again here.
    // "bob" and "bobby" share a prefix on purpose, which lets the tests tell a picked name from a
    // longer one.
    server.state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
      d.mentionableUsers = {wireUser("u-bob", "bob"), wireUser("u-bobby", "bobby"),
                            wireUser("u-cid", "cid")};
    });
    container = std::make_unique<state::ProviderContainer>();
    state::ProvidersQml::setContainer(container.get());
    auto [access, refresh] = server.state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    // The client gets tokens issued by this same server before the scene exists, so they are in
    // place for the first request the composer makes.
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
      import QtQuick
      import QtQuick.Window
      import Marlune
      Window {
        width: 480; height: 360; visible: true; color: Theme.colors.surface
        property alias controller: composer
        RichTextInputController { id: composer }
        Rectangle {
          x: 20; y: 250; width: 440; height: input.height; radius: 12
          color: Theme.colors.surfaceContainerHigh
          RichTextInput {
            id: input; objectName: "input"; width: parent.width
            channelId: "c1"; placeholder: "Message #general"; controller: composer
          }
        }
      }
    )",
                      QUrl(QStringLiteral("qrc:/composer_scene.qml")));
    root.reset(component.create());
    // create() returns null when the inline QML does not load, and the component then holds the
    // reason. A fatal failure in SetUp also makes the framework skip the test body.
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    controller = root->property("controller").value<RichTextInputController*>();
    input = root->findChild<QQuickItem*>(QStringLiteral("input"));
    edit = root->findChild<QQuickItem*>(QStringLiteral("composerEdit"));
    composer = input->property("engine").value<RichTextInputEngine*>();
    ASSERT_TRUE(controller && edit && composer);
    // From here on the engine's delays run on the test's clock, so no test has to wait in real
    // time for a flush.
    composer->setScheduler(clock);
    // Key events are sent to the window and reach whichever item has focus, so the window is
    // activated and the text item focused before any test types.
    window->requestActivate();
    edit->forceActiveFocus();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // The scene goes first, while its container is still registered, and pending events run before
    // the container is destroyed.
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    // The theme object is shared by the whole process, so a test that turned it dark must not
    // leave it that way for the next one.
    ThemeQml::instance()->setDark(false);
  }

  // Sends one key click per character, so the list triggers and the Markdown shortcuts see the
  // text grow as they would under a real user. Characters outside Latin-1 have no value in
  // toLatin1(), so this works for plain text but not for emoji.
  void type(const QString& text) {
    for (const QChar c : text) {
      QTest::keyClick(window, c.toLatin1());
    }
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(window, k, mods);
  }
  // Calls the text item's own select by name, since it is held here as a plain QQuickItem.
  // Positions count the visible text and one per block break, not the Markdown markers.
  void select(int from, int to) {
    QMetaObject::invokeMethod(edit, "select", Q_ARG(int, from), Q_ARG(int, to));
  }
  QTextDocument& document() { return *composer->document(); }

  // Members are destroyed in reverse order, so the clock outlives the scene whose engine uses it,
  // and the QML engine outlives the objects created from it.
  FakeScheduler clock;
  std::unique_ptr<state::ProviderContainer> container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  // These pointers are borrowed from the scene owned by root and dangle once root is reset.
  QQuickWindow* window = nullptr;
  RichTextInputController* controller = nullptr;
  QQuickItem* input = nullptr;
  QQuickItem* edit = nullptr;
  RichTextInputEngine* composer = nullptr;
};

// The count covers visible text plus one for each break between blocks, and leaves out the
// Markdown markers. The nested list has the letters a, bb, c and d, which is 5, plus 3 breaks,
// giving 8. A surrogate pair counts as one.
TEST_F(ComposerTest, CountsCodePointsOfEveryBlockWithTheirBreaks) {
  const struct {
    QString markdown;
    int count;
  } cases[] = {
      {"ab\n\nc", 4},
      {"- a\n  - bb\n    - c\n- d", 8},  // nested items are blocks too
      {"1. one\n2. two", 7},
      {"> quoted\n\nafter", 12},
      {QStringLiteral("\U0001F600"), 1},
      {QStringLiteral("a\U0001F600b\n\nc"), 5},
      {"", 0},
  };
  for (const auto& c : cases) {
    controller->setText(c.markdown);
    EXPECT_EQ(controller->characterCount(), c.count) << c.markdown.toStdString();
  }
}

TEST_F(ComposerTest, SetTextCutsAtTheLimitAndEmptyLeavesOneParagraph) {
  QSignalSpy edited(composer, &RichTextInputEngine::edited);
  controller->setText(QString(4100, 'x'));
  // 4100 characters go in and the last 100 are dropped, both from the count and from the Markdown.
  EXPECT_EQ(controller->characterCount(), 4000);
  EXPECT_EQ(controller->markdownText(), QString(4000, 'x'));
  ASSERT_EQ(edited.size(), 1);  // at once, not after the flush delay
  // The signal carries the Markdown first and the character count second.
  EXPECT_EQ(edited[0][1].toInt(), 4000);

  // White space alone is treated as no content: the document keeps its single block, and the
  // report holds an empty string and zero.
  controller->setText("   ");
  EXPECT_EQ(document().blockCount(), 1);
  EXPECT_TRUE(composer->isEmpty());
  ASSERT_EQ(edited.size(), 2);
  EXPECT_EQ(edited[1][0].toString(), "");
  EXPECT_EQ(edited[1][1].toInt(), 0);

  // Detached, the controller answers empty and ignores calls.
  RichTextInputController alone;
  alone.setText("x");
  EXPECT_EQ(alone.markdownText(), "");
  EXPECT_EQ(alone.characterCount(), 0);
}

TEST_F(ComposerTest, ChangesAreReportedAfterTheFlushDelay) {
  QSignalSpy edited(composer, &RichTextInputEngine::edited);
  type("hey");
  EXPECT_EQ(edited.size(), 0);
  // The clock stops one millisecond short of the delay to prove that nothing leaves early. The
  // next single step reaches it, and the three keystrokes arrive as one report.
  clock.advance(RichTextInputEngine::kFlushDelayMs - 1);
  EXPECT_EQ(edited.size(), 0);
  clock.advance(1);
  ASSERT_EQ(edited.size(), 1);
  EXPECT_EQ(edited[0][0].toString(), "hey");
  EXPECT_EQ(edited[0][1].toInt(), 3);
}

TEST_F(ComposerTest, EnterSendsEvenInAListAndShiftEnterBreaksTheLine) {
  QSignalSpy submitted(composer, &RichTextInputEngine::submitted);
  QSignalSpy edited(composer, &RichTextInputEngine::edited);
  type("- first");
  ASSERT_NE(document().firstBlock().textList(), nullptr);  // "- " became a list
  key(Qt::Key_Return, Qt::ShiftModifier);
  type("second");
  // Inside a list the line break starts a new item, so the second line gets its own marker.
  EXPECT_EQ(controller->markdownText(), "- first\n- second");
  key(Qt::Key_Return);
  EXPECT_EQ(submitted.size(), 1);
  ASSERT_GE(edited.size(), 1);  // flushed before the submit
  // The last report is read rather than the first, because the test does not fix how many reports
  // came before the submit.
  EXPECT_EQ(edited.last()[0].toString(), "- first\n- second");
  EXPECT_EQ(document().blockCount(), 2);  // no line break went in

  // Shift+Enter in an empty item leaves the list.
  key(Qt::Key_Return, Qt::ShiftModifier);
  // The press before this one opened an empty third item. This one turns it into a normal
  // paragraph, which is why "after" follows a blank line in the Markdown and has no marker.
  key(Qt::Key_Return, Qt::ShiftModifier);
  type("after");
  EXPECT_EQ(controller->markdownText(), "- first\n- second\n\nafter");
}

// Follows one mention from the query through the click to the extracted record, then shows that
// clearing the composer forgets who was picked.
TEST_F(ComposerTest, MentionListFromTheServerAndPickedUsersBecomeMentions) {
  type("hi @bo");
  // "bo" matches bob and bobby but not cid, so a count of two means the answer for this query has
  // arrived.
  ASSERT_TRUE(spinUntil([&] { return composer->mentionSuggestions()->count() == 2; }));
  auto* list = root->findChild<QQuickItem*>(QStringLiteral("mentionList"));
  ASSERT_TRUE(list && list->isVisible());
  // The rows are laid out before a click finds the first.
  ASSERT_TRUE(spinUntil([&] {
    auto* second = findItem(list, QStringLiteral("suggestion1"));
    // A second row with y above zero has been placed below the first. Before that both may sit at
    // the same spot and the click could land on the wrong one.
    return second && second->y() > 0;
  }));
  auto* row = findItem(list, QStringLiteral("suggestion0"));
  ASSERT_NE(row, nullptr);
  // The click takes window coordinates, so the centre of the row is mapped from the row to the
  // scene.
  QTest::mouseClick(window, Qt::LeftButton, {},
                    row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
  // The pick replaces the typed "@bo" and adds a space. The Markdown leaves that trailing space
  // out, while the cursor position below still counts it.
  EXPECT_EQ(controller->markdownText(), "hi @bob");
  EXPECT_EQ(composer->mentionSuggestions()->count(), 0);
  EXPECT_EQ(edit->property("cursorPosition").toInt(), 8);  // after the space

  // Typed by hand: no record. A longer name sharing the prefix is not bob.
  type("and @cid @bobby @bob");
  key(Qt::Key_Space);
  const auto mentions = controller->extractMentions();
  // The text is now "hi @bob and @cid @bobby @bob". Only bob was picked, so his name counts at 3
  // and again at 24, where it was typed by hand. cid was never picked, and bobby is a different
  // name.
  ASSERT_EQ(mentions.size(), 2);
  EXPECT_EQ(mentions[0].userId, "u-bob");
  EXPECT_EQ(mentions[0].startIndex, 3);
  EXPECT_EQ(mentions[1].startIndex, 24);
  // The length includes the "@", so "bob" gives 4.
  EXPECT_EQ(mentions[1].length, 4);

  // A space closes the list; a 25-unit query closes it too.
  type("@");
  // A bare "@" is an empty query, and it offers all three users.
  ASSERT_TRUE(spinUntil([&] { return composer->mentionSuggestions()->count() == 3; }));
  key(Qt::Key_Space);
  EXPECT_EQ(composer->mentionSuggestions()->count(), 0);

  controller->clear();
  EXPECT_TRUE(controller->pickedMentions().isEmpty());
  // The text holds the same name as before, but the record of the pick went with the clear, so it
  // is now plain text.
  controller->setText("@bob again");
  EXPECT_TRUE(controller->extractMentions().isEmpty());
}

TEST_F(ComposerTest, EmojiListOffersShortcodesAndPicksInsertWithoutASpace) {
  type(":s");
  EXPECT_EQ(composer->emojiSuggestions()->count(), 0);  // one letter opens nothing
  type("m");
  ASSERT_GT(composer->emojiSuggestions()->count(), 0);
  // The first match for "sm" is the smile shortcode, and its character takes the place of the
  // typed ":sm".
  composer->pickEmoji(0);
  EXPECT_EQ(controller->markdownText(), QStringLiteral("\U0001F60A"));
  EXPECT_EQ(composer->emojiSuggestions()->count(), 0);

  // With an "@" before, its query (holding the ":") wins.
  controller->setText("");
  // The query after the "@" is "x:sm", so the ":" list stays empty even though ":sm" alone would
  // open it.
  type("@x:sm");
  EXPECT_EQ(composer->emojiSuggestions()->count(), 0);
}

TEST_F(ComposerTest, PastesAreHeldToTheLimit) {
  QSignalSpy notices(SnackBarHost::instance(), &SnackBarHost::shown);
  // The composer is empty, so there is room for 4000 of the 5000 characters and the rest is cut.
  QGuiApplication::clipboard()->setText(QString(5000, 'p'));
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(controller->characterCount(), 4000);
  ASSERT_EQ(notices.size(), 1);
  EXPECT_EQ(notices[0][1].toString(), "Pasted text was trimmed to the 4000-character limit.");

  QGuiApplication::clipboard()->setText("more");
  // The composer is full, so neither of these two shortcuts can add anything. Each still shows its
  // own notice, which brings the total from one to three.
  key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  key(Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(controller->characterCount(), 4000);
  EXPECT_EQ(notices.size(), 3);

  // Within the limit the text goes in whole, with no notice.
  controller->setText("ab");
  edit->setProperty("cursorPosition", 1);
  // The clipboard still holds "more", and with the cursor between the two letters the result is
  // "amoreb".
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(controller->markdownText(), "amoreb");
  EXPECT_EQ(notices.size(), 3);
}

TEST_F(ComposerTest, AClipboardPictureIsHandedOverAsAFileAndNoTextGoesIn) {
  QSignalSpy files(composer, &RichTextInputEngine::filesPasted);
  auto* mime = new QMimeData;
  mime->setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\nrest", 12));
  // Text is offered next to the picture to show that the picture wins: one file is reported and
  // the text is not inserted.
  mime->setText(QStringLiteral("also text"));
  // The clipboard takes ownership of the mime object, so the test must not delete it.
  QGuiApplication::clipboard()->setMimeData(mime);
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(files.size(), 1);
  const QVariantList list = files[0][0].toList();
  ASSERT_EQ(list.size(), 1);
  const auto blob = list[0].value<PastedBlob>();
  EXPECT_TRUE(QRegularExpression("^pasted_image_\\d+\\.png$").match(blob.fileName).hasMatch())
      << blob.fileName.toStdString();
  EXPECT_EQ(blob.bytes.size(), 12);
  EXPECT_EQ(controller->markdownText(), "");
}

// Applies each format to the first word, reads the Markdown, loads it back and expects the same
// Markdown and the same active format. Lists and quotes belong to the block, so their marker
// covers the whole line although only four characters are selected.
TEST_F(ComposerTest, EveryFormatAMentionAndATokenSurviveTheRoundTrip) {
  const QString token = QStringLiteral("<:party_time:0a1b2c3d-0000-4000-8000-00000000000a>");
  const struct {
    int format;
    const char* expected;
  } cases[] = {
      {RichTextInputEngine::Underline, "<u>word</u> tail"},
      {RichTextInputEngine::Bold, "**word** tail"},
      {RichTextInputEngine::Italic, "*word* tail"},
      {RichTextInputEngine::Strikethrough, "~~word~~ tail"},
      {RichTextInputEngine::InlineCode, "`word` tail"},
      {RichTextInputEngine::BulletList, "- word tail"},
      {RichTextInputEngine::NumberedList, "1. word tail"},
      {RichTextInputEngine::Quote, "> word tail"},
  };
  for (const auto& c : cases) {
    controller->setText("word tail");
    select(0, 4);
    composer->toggleFormat(c.format);
    // The active formats are a bit mask in which a format's enum value is the position of its bit.
    EXPECT_TRUE(composer->activeFormats() & (1 << c.format)) << c.format;
    const QString md = controller->markdownText();
    EXPECT_EQ(md, c.expected) << c.format;
    controller->setText(md);
    EXPECT_EQ(controller->markdownText(), md) << c.format;
    // Loading the text replaced the content, so the word is selected again before its formats are
    // read.
    select(0, 4);
    EXPECT_TRUE(composer->activeFormats() & (1 << c.format)) << c.format;
  }

  // A picked name with Markdown characters and a token stay as typed.
  controller->clear();
  type("@b_");
  ASSERT_TRUE(spinUntil([&] { return composer->mentionSuggestions()->count() == 0; }));
  // The server's users change while "@b_" is still in the composer. Removing the "_" makes a new
  // query, "b", and that one finds the new user.
  processServer().state().extension<fake::FakeChatStore>().with(
      [](fake::FakeChatStore::Data& d) { d.mentionableUsers = {wireUser("u-b", "b_o_b_")}; });
  key(Qt::Key_Backspace);
  ASSERT_TRUE(spinUntil([&] { return composer->mentionSuggestions()->count() == 1; }));
  composer->pickMention(0);
  // The text goes in literally, so its stars, brackets and tag must come out as the same visible
  // characters and not as formatting.
  controller->insertAtCursor(token + " *literal* and **bold** [x] \\ <b>");
  const QString md = controller->markdownText();
  // The underscores in the picked name and in the token are written without escapes, because both
  // must still be recognised in the Markdown.
  EXPECT_TRUE(md.startsWith("@b_o_b_ " + token + " ")) << md.toStdString();
  ASSERT_EQ(controller->extractMentions().size(), 1);
  controller->setText(md);
  EXPECT_EQ(document().toPlainText(), "@b_o_b_ " + token + " *literal* and **bold** [x] \\ <b>");
  // Writing the reloaded document gives the same string, so escapes do not pile up over repeated
  // loads.
  EXPECT_EQ(controller->markdownText(), md);
}

// The closing marker turns the text before it into formatting, and the "x" typed after it shows
// that the format ends there. Underscore italics are written back with stars, while underscores
// inside a word stay as they are.
TEST_F(ComposerTest, TypedMarkdownBecomesFormatting) {
  const struct {
    const char* typed;
    const char* markdown;
  } cases[] = {
      {"**bold** x", "**bold** x"},
      {"*it* x", "*it* x"},
      {"_it_ x", "*it* x"},
      {"~~gone~~ x", "~~gone~~ x"},
      {"`code` x", "`code` x"},
      {"> quote", "> quote"},
      {"1. one", "1. one"},
      {"## title", "## title"},
      {"snake_case_name", "snake_case_name"},
  };
  for (const auto& c : cases) {
    controller->setText("");
    type(QString::fromUtf8(c.typed));
    EXPECT_EQ(controller->markdownText(), c.markdown) << c.typed;
  }
}

// Typing over a selection takes the format where the selection starts: a
// select-all and retype of "the **release** is *out*" comes out plain.
TEST_F(ComposerTest, TypingOverASelectionTakesTheFormatWhereItStarts) {
  // An end of -1 stands for the end of the document. In the second row, positions 4 to 11 cover
  // exactly "release", counted without its stars.
  const struct {
    const char* text;
    int from, to;
    const char* typed;
    const char* markdown;
  } cases[] = {
      {"the **release** is *out*", 0, -1, "new", "new"},
      {"the **release** is *out*", 4, 11, "build", "the **build** is *out*"},
      {"*all of it*", 0, -1, "again", "*again*"},
  };
  for (const auto& c : cases) {
    controller->setText(QString::fromUtf8(c.text));
    // characterCount() includes the final paragraph separator, so the last position that can be
    // selected is one less.
    const int end = document().characterCount() - 1;
    select(c.from, c.to < 0 ? end : c.to);
    type(QString::fromUtf8(c.typed));
    EXPECT_EQ(controller->markdownText(), c.markdown) << c.text << " / " << c.typed;
  }
}

TEST_F(ComposerTest, Screenshots) {
  for (const bool dark : {false, true}) {
    ThemeQml::instance()->setDark(dark);
    controller->setText("- first item\n- second **item**\n\nhello world");
    const int end = document().characterCount() - 1;
    // Selects the last five characters, "world", because the toolbar is shown for a selection.
    select(end - 5, end);
    QCoreApplication::processEvents();
    ASSERT_TRUE(root->findChild<QQuickItem*>(QStringLiteral("composerToolbar"))->isVisible());
    saveArtifact(window, dark ? "composer-toolbar-dark" : "composer-toolbar-light");

    controller->setText("hello ");
    edit->setProperty("cursorPosition", 6);
    type(":ta");
    // The shortcode matches are there as soon as the keys are typed, so no spin is needed here,
    // unlike with users.
    ASSERT_GT(composer->emojiSuggestions()->count(), 0);
    QCoreApplication::processEvents();
    saveArtifact(window, dark ? "composer-emoji-list-dark" : "composer-emoji-list-light");
    controller->setText("");
    QCoreApplication::processEvents();
    saveArtifact(window, dark ? "composer-empty-dark" : "composer-empty-light");
  }
}

}  // namespace
}  // namespace marlune
