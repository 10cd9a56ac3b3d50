// The chat panel's logic over the fake server: the send path with its limit,
// restore and edit mode, drafts per user and channel (sealed for direct
// messages), and uploads from drops and pastes.
#include "features/chat/panel/chat_panel_session.h"
#include "chat_test_support.h"
#include "core/async/task.h"
#include "core/storage/settings_store.h"
#include "features/chat/panel/chat_drafts.h"
#include "features/chat/panel/chat_panel_rules.h"

#include "marlune/chat.pb.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

namespace marlune::chat_testing {
namespace {

const std::string kUploadFile = "/marlune.ChatService/UploadFile";

// A draft store over a settings file of its own, the in-memory secret store
// and the real crypto library.
struct Drafts {
  // The services keep a raw pointer to settings and, by reference, the caller's secret store, so
  // both have to outlive the DraftStore. start() leaves the key status to come later, which is why
  // callers spin until it reads ready or unavailable before they open a panel.
  explicit Drafts(const QString& path, SecureStore& secrets) : settings(path) {
    DraftStore::Services s;
    s.settings = &settings;
    s.secrets = &secrets;
    s.newKey = [] { return crypto_testing::realLibrary().generateChannelKey(); };
    // The pair is nonce first, ciphertext second, while open below takes the ciphertext before the
    // nonce. Both are byte sequences, so the compiler may not notice a swap; the draft would just
    // fail to open.
    s.seal = [](ByteView key, ByteView plain) {
      EncryptedBytes sealed = crypto_testing::realLibrary().encryptPayload(key, plain);
      return std::make_pair(std::move(sealed.nonce), std::move(sealed.ciphertext));
    };
    s.open = [](ByteView key, ByteView ciphertext, ByteView nonce) {
      return crypto_testing::realLibrary().decryptPayload(key, ciphertext, nonce);
    };
    store = std::make_unique<DraftStore>(std::move(s));
    store->start();
  }
  // Declared before store so that it is built first and destroyed last, because the store works
  // through a pointer to it.
  SettingsStore settings;
  std::unique_ptr<DraftStore> store;
};

class PanelTest : public ChatTest {
 protected:
  // The store must have its key before a test types into a direct message, or the draft could not
  // be sealed. The base set-up runs first, since the settings path comes from its dir.
  void SetUp() override {
    ChatTest::SetUp();
    drafts = std::make_unique<Drafts>(dir.filePath(QStringLiteral("settings.ini")), secrets);
    ASSERT_TRUE(
        spinUntil([&] { return drafts->store->keyStatus() == DraftStore::KeyStatus::ready; }));
  }
  // Sessions go first because each was handed pointers to notifiers. The held table has only plain
  // pointers, so it is emptied before the base class disposes of its own objects.
  void disposeOwners() override {
    sessions.clear();
    held.clear();
    ChatTest::disposeOwners();
  }

  // The channel's notifier, made once and settled.
  ChatNotifier& notifierFor(const QString& channelId) {
    if (!held.contains(channelId)) {
      ChatNotifier& n = make(channelId);
      held.insert(channelId, &n);
      settleLoad(n, static_cast<int>(held.size()));
    }
    return *held.value(channelId);
  }

  // Builds the session's outside world from fixture fields. Most lambdas read those fields at call
  // time, so a test can change userId, channels or keyOnSetup after a panel is open. The drafts
  // pointer is the exception: it is taken once, here.
  ChatPanelSession::Services panelServices() {
    ChatPanelSession::Services s;
    s.scheduler = &scheduler;
    s.userId = [this] { return userId; };
    s.drafts = drafts->store.get();
    // Goes through notifierFor, so opening a panel on a new channel also loads that channel before
    // the call returns.
    s.chat = [this](const QString& id) { return ChatPanelSession::HeldChat{&notifierFor(id), {}}; };
    s.sendTyping = [this](const QString& id) { typed << id; };
    s.removeTypist = [this](const QString&, const QString& user) { panelTypists << user; };
    // Looks the channel up on each call, so removing an entry from channels makes it unknown to a
    // session that is already open.
    s.channelById = [this](const QString& id) -> std::optional<models::ChannelInfo> {
      if (!channels.contains(id)) return std::nullopt;
      return channels.value(id);
    };
    // The parameters are taken by value because this is a coroutine: they are copied into its
    // frame and stay valid while the upload is awaited, where references could dangle.
    s.upload = [this](QString name, QString type, QByteArray bytes, bool encrypted,
                      QByteArray nonce, int version) -> QCoro::Task<models::UploadResult> {
      api::UploadFileOptions o;
      o.isEncrypted = encrypted;
      // Nonce and key version are set for sealed bytes only, so a plain upload leaves both options
      // at their defaults.
      if (encrypted) {
        o.nonce = nonce;
        o.senderKeyVersion = version;
      }
      auto call = client->uploadFile(name, type, bytes, o);
      co_return co_await call;
    };
    s.hasChannelKey = [this](const QString& id) { return crypto.service->hasChannelKey(id); };
    s.encryptBytes = [this](const QString& id, ByteView bytes) {
      return crypto.service->encryptRawPayload(id, bytes);
    };
    // Has three outcomes: it throws when keySetupFails is set, caches a key of version 1 when
    // keyOnSetup is set, and otherwise returns normally with no key cached. The last one stands
    // for a conversation whose key cannot be had. The counter rises in every case, even before a
    // throw.
    s.fetchOrCreateChannelKeys = [this](QString id, QStringList) -> QCoro::Task<> {
      ++keySetups;
      if (keySetupFails) throw std::runtime_error("Crypto not ready - cannot setup E2E keys");
      if (keyOnSetup) cacheKey(id, 1);
      co_return;
    };
    s.mimeType = [](const QString&, const QByteArray&) {
      return QStringLiteral("application/octet-stream");
    };
    // An unknown path throws, as a file that cannot be read would, so a test has to put each
    // dropped file into files first.
    s.readFile = [this](const QString& path) {
      if (!files.contains(path)) throw std::runtime_error("No such file: " + path.toStdString());
      return files.value(path);
    };
    s.isDirectory = [this](const QString& path) { return folders.contains(path); };
    s.showError = [this](const QString& e) { errors << e; };
    s.showComposedError = [this](const QString& t) { composed << t; };
    return s;
  }

  // A session on `channelId` whose composer text the test reads back.
  ChatPanelSession& openPanel(const QString& channelId = QStringLiteral("c1")) {
    sessions.push_back(std::make_unique<ChatPanelSession>());
    ChatPanelSession& p = *sessions.back();
    // Both signals are connected before open(), because opening restores the stored draft and the
    // text would otherwise be missed. Every session of a test writes to the one composer string,
    // so tests that open several panels clear it in between.
    QObject::connect(&p, &ChatPanelSession::composerTextSet,
                     [this](const QString& t) { composer = t; });
    QObject::connect(&p, &ChatPanelSession::composerCleared, [this] { composer.clear(); });
    p.open(panelServices(), channels.value(channelId));
    p.installEditListener();
    return p;
  }
  // Types into the composer as the view reports it.
  void type(ChatPanelSession& p, const QString& text) {
    // The text is reported trimmed but the count covers the untrimmed text in code points. Three
    // spaces arrive as an empty string with a count of 3.
    composer = text;
    p.inputChanged(text.trimmed(), chatpanel::codePointCount(text));
  }
  // Parses the recorded requests afresh on each call, in call order. Refused uploads are included
  // as well, since the server records the call whatever it answers.
  std::vector<::marlune::UploadFileRequest> uploads() {
    std::vector<::marlune::UploadFileRequest> out;
    for (const auto& call : state().calls(kUploadFile)) {
      ::marlune::UploadFileRequest r;
      r.ParseFromString(call.requestBytes);
      out.push_back(r);
    }
    return out;
  }
  static QStringList chipNames(const ChatPanelSession& p) {
    QStringList names;
    for (const auto& row : p.pendingRows()) names << row.fileName;
    return names;
  }
  QString settingsFileText() {
    drafts->settings.getString(QStringLiteral("sync"));  // nothing pending
    QFile f(drafts->settings.filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  // Kept outside Drafts on purpose: when a test replaces drafts to act out a restart, the new
  // store finds the key the old one saved and can open its sealed drafts.
  crypto_testing::MemorySecureStore secrets;
  std::unique_ptr<Drafts> drafts;
  // An empty optional means nobody is signed in; the session then has no user to file drafts
  // under.
  std::optional<QString> userId = QStringLiteral("me");
  QHash<QString, ChatNotifier*> held;
  std::vector<std::unique_ptr<ChatPanelSession>> sessions;
  QString composer;
  QStringList typed;
  QStringList panelTypists;
  QStringList errors;
  QStringList composed;
  QHash<QString, QByteArray> files;
  QSet<QString> folders;
};

// Walks the edges of both thresholds: 3499 shows no counter, 3500 does, 4000 may still be sent and
// 4001 may not.
TEST_F(PanelTest, TheLengthLimitKeepsTheTextAndTheCounterFollows) {
  ChatPanelSession& p = openPanel();
  QSignalSpy shown(&p, &ChatPanelSession::shownChanged);

  type(p, QString(3499, QLatin1Char('a')));
  EXPECT_FALSE(p.counterVisible());
  // The spy's count is taken after the first text, because going from empty to text changes what
  // is shown. From 3499 to 3498 nothing visible changes, so the signal must stay quiet.
  const int quiet = shown.count();
  type(p, QString(3498, QLatin1Char('a')));  // below the counter: nothing shown changes
  EXPECT_EQ(shown.count(), quiet);

  type(p, QString(3500, QLatin1Char('a')));
  EXPECT_TRUE(p.counterVisible());
  EXPECT_EQ(p.counterText(), QStringLiteral("3500 / 4000"));
  EXPECT_FALSE(p.counterOverLimit());
  type(p, QString(4001, QLatin1Char('a')));
  EXPECT_TRUE(p.counterOverLimit());
  EXPECT_EQ(p.counterText(), QStringLiteral("4001 / 4000"));

  // One character over the limit: the user is told, and text, hasText and the pending draft save
  // all stay, so nothing typed is lost.
  p.sendMessage(composer, 4001);
  EXPECT_EQ(composed, QStringList{QStringLiteral("Message is too long (4001 / 4000 characters).")});
  EXPECT_EQ(composer.size(), 4001);
  EXPECT_TRUE(p.hasText());
  // Gives a wrongly started send the time to reach the server; without it the zero below would
  // hold simply because nothing had run yet.
  settle();
  EXPECT_EQ(state().callCount(kSendMessage), 0);
  EXPECT_TRUE(p.draftSavePending());

  // Exactly 4000 passes, so the limit is inclusive. A send that goes out also resets the count,
  // cancels the pending draft save and takes the user's own name off the typists.
  const QString atLimit(4000, QLatin1Char('b'));
  type(p, atLimit);
  p.sendMessage(atLimit, 4000);
  ASSERT_TRUE(waitForCalls(kSendMessage, 1));
  EXPECT_EQ(sends().front().content(), atLimit.toStdString());
  EXPECT_TRUE(composer.isEmpty());
  EXPECT_FALSE(p.hasText());
  EXPECT_EQ(p.charCount(), 0);
  EXPECT_FALSE(p.draftSavePending());
  EXPECT_EQ(panelTypists, QStringList{QStringLiteral("me")});
}

TEST_F(PanelTest, SpacesAloneDoNothingAndFilesAloneAreSent) {
  ChatPanelSession& p = openPanel();
  // Trimmed, the text is empty, so there is no typing notice and hasText is false. The draft timer
  // starts all the same, because the composer did change.
  type(p, QStringLiteral("   "));
  EXPECT_FALSE(p.hasText());
  EXPECT_TRUE(typed.isEmpty());
  p.sendMessage(QStringLiteral("   "), 3);
  settle();
  EXPECT_EQ(composer, QStringLiteral("   "));
  EXPECT_TRUE(p.draftSavePending());
  EXPECT_EQ(state().callCount(kSendMessage), 0);

  p.addPendingAttachment(QStringLiteral("f-1"), QStringLiteral("https://x/f-1"),
                         QStringLiteral("a.txt"));
  p.addPendingAttachment(QStringLiteral("f-2"), QStringLiteral("https://x/f-2"),
                         QStringLiteral("b.txt"));
  // Empty text is sendable once files are pending. The ids go out in the order they were added,
  // and the chips leave with the send.
  p.sendMessage(QString(), 0);
  ASSERT_TRUE(waitForCalls(kSendMessage, 1));
  const auto sent = sends().front();
  ASSERT_EQ(sent.attachment_ids_size(), 2);
  EXPECT_EQ(sent.attachment_ids(0), "f-1");
  EXPECT_EQ(sent.attachment_ids(1), "f-2");
  EXPECT_TRUE(p.pendingRows().isEmpty());
}

TEST_F(PanelTest, ARefusedDirectMessageComesBackWithItsFiles) {
  // Must be set before the panel opens, since loading a direct message already asks for its key
  // and would cache one.
  keyOnSetup = false;  // no key can be had
  ChatPanelSession& p = openPanel(QStringLiteral("dm1"));
  ChatNotifier& chat = notifierFor(QStringLiteral("dm1"));
  p.addPendingAttachment(QStringLiteral("f-9"), QStringLiteral("https://x/f-9"),
                         QStringLiteral("photo.png"));
  type(p, QStringLiteral("secret plan"));
  p.sendMessage(QStringLiteral("secret plan"), 11);
  // Text and file both return although no request was made: the refusal comes from the missing
  // key, on this side of the connection.
  ASSERT_TRUE(spinUntil([&] { return composer == QStringLiteral("secret plan"); }));
  EXPECT_TRUE(p.hasText());
  EXPECT_EQ(chipNames(p), QStringList{QStringLiteral("photo.png")});
  EXPECT_EQ(chat.state().errorText(), ChatNotifier::kKeysUnavailable);
  EXPECT_TRUE(chatpanel::offersUnlock(chat.state().errorText(), false));
  EXPECT_EQ(state().callCount(kSendMessage), 0);
}

TEST_F(PanelTest, EditModeSavesTheEditAndAFailedEditKeepsItsText) {
  // Seeded before the notifier is made, because the notifier loads its messages then and
  // editMessage looks the message up by id.
  seedServer({wireMessage("m1", "c1", kBase, "first words", "me")});
  ChatNotifier& chat = notifierFor(QStringLiteral("c1"));
  ChatPanelSession& p = openPanel();
  p.addPendingAttachment(QStringLiteral("f-1"), QStringLiteral("https://x/f-1"),
                         QStringLiteral("a.txt"));

  // The text reaches the composer through the listener that openPanel installs, so the panel has
  // to exist before the edit starts.
  chat.editMessage(QStringLiteral("m1"));
  EXPECT_EQ(composer, QStringLiteral("first words"));
  EXPECT_TRUE(p.hasText());

  // The limit holds for edits too.
  p.sendMessage(QString(4001, QLatin1Char('x')), 4001);
  EXPECT_EQ(composed.size(), 1);
  EXPECT_EQ(state().callCount(kEditMessage), 0);

  // Covers one call. The first edit fails and the second, sent without leaving edit mode, goes
  // through.
  refuse(kEditMessage);
  p.sendMessage(QStringLiteral("second words"), 12);
  EXPECT_TRUE(composer.isEmpty());
  ASSERT_TRUE(waitForCalls(kEditMessage, 1));
  // The composer was emptied on sending, so this waits for the failed text to be put back. Edit
  // mode is still on, which lets the next send be an edit again instead of a new message.
  ASSERT_TRUE(spinUntil([&] { return composer == QStringLiteral("second words"); }));
  EXPECT_EQ(chat.state().errorOperationText(), QStringLiteral("edit"));
  EXPECT_TRUE(chat.state().isEditing());

  p.sendMessage(QStringLiteral("third words"), 11);
  ASSERT_TRUE(waitForCalls(kEditMessage, 2));
  ASSERT_TRUE(spinUntil([&] { return !chat.state().isEditing(); }));
  EXPECT_TRUE(composer.isEmpty());
  // The file waited, unseen, and was not sent with the edit.
  EXPECT_EQ(chipNames(p), QStringList{QStringLiteral("a.txt")});
  EXPECT_EQ(state().callCount(kSendMessage), 0);

  // Cancelling empties the composer.
  chat.editMessage(QStringLiteral("m1"));
  EXPECT_FALSE(composer.isEmpty());
  p.cancelEdit();
  EXPECT_TRUE(composer.isEmpty());
  EXPECT_FALSE(chat.state().isEditing());
}

// A new reply target asks for the composer's focus once; the same target
// again asks nothing, another one or the same after a cancel asks again.
TEST_F(PanelTest, AReplyTargetFocusesTheComposer) {
  seedServer({wireMessage("m1", "c1", kBase, "first words", "u-bob"),
              wireMessage("m2", "c1", kBase + 1000, "second words", "u-bob")});
  ChatNotifier& chat = notifierFor(QStringLiteral("c1"));
  ChatPanelSession& p = openPanel();
  // Created after the panel opens, so only requests caused by reply targets are counted. The
  // expected totals are 1, 1, 2, 2 and 3: a cancel adds nothing itself but makes m2 count as new
  // again.
  QSignalSpy focus(&p, &ChatPanelSession::composerFocusRequested);
  chat.replyTo(QStringLiteral("m1"));
  EXPECT_EQ(focus.size(), 1);
  chat.clearError();  // another change, the same target
  chat.replyTo(QStringLiteral("m1"));
  EXPECT_EQ(focus.size(), 1);
  chat.replyTo(QStringLiteral("m2"));
  EXPECT_EQ(focus.size(), 2);
  chat.cancelReply();
  EXPECT_EQ(focus.size(), 2);
  chat.replyTo(QStringLiteral("m2"));
  EXPECT_EQ(focus.size(), 3);
  EXPECT_TRUE(composer.isEmpty());  // the text is left alone
}

TEST_F(PanelTest, DraftsArePerUserAndChannelAcrossSwitchesAndRestarts) {
  channels.insert(QStringLiteral("c2"), channelInfo(QStringLiteral("c2"), QStringLiteral("text")));
  // A draft stored under the channel alone has no owner. Opening the channel deletes it and does
  // not show it, since it could be someone else's text.
  drafts->settings.setString(QStringLiteral("draft_c1"), QStringLiteral("old shared draft"));
  ChatPanelSession& p = openPanel();
  EXPECT_FALSE(drafts->settings.contains(QStringLiteral("draft_c1")));
  EXPECT_TRUE(composer.isEmpty());

  type(p, QStringLiteral("for c1"));
  // The save waits for 500 on the scheduler: at 499 nothing is stored, and one more step writes
  // it.
  scheduler.advance(499);
  EXPECT_FALSE(drafts->settings.contains(QStringLiteral("draft_me_c1")));
  scheduler.advance(1);
  EXPECT_EQ(drafts->settings.getString(QStringLiteral("draft_me_c1")), QStringLiteral("for c1"));

  type(p, QStringLiteral("for c1, more"));
  // The text is handed over with the switch and stored at once under the old channel, without
  // waiting for the timer. The new channel's draft then replaces it in the composer.
  p.switchChannel(channels.value(QStringLiteral("c2")), composer);
  EXPECT_FALSE(p.draftSavePending());  // the pending save went with the switch
  EXPECT_EQ(drafts->settings.getString(QStringLiteral("draft_me_c1")),
            QStringLiteral("for c1, more"));
  EXPECT_TRUE(composer.isEmpty());
  type(p, QStringLiteral("for c2"));
  p.switchChannel(channels.value(QStringLiteral("c1")), composer);
  EXPECT_EQ(composer, QStringLiteral("for c1, more"));
  EXPECT_TRUE(p.hasText());
  p.close(composer);

  // Another user on the same machine sees only their own drafts.
  userId = QStringLiteral("other");
  // The string is shared by all sessions and still has the last panel's text. Cleared here, it can
  // show that the new user's panel restored nothing.
  composer.clear();
  ChatPanelSession& q = openPanel(QStringLiteral("c2"));
  EXPECT_TRUE(composer.isEmpty());
  q.close(QString());

  // A restart reads the draft back; a send clears it.
  userId = QStringLiteral("me");
  // Stands for a restart: a new store over the same settings file and the same secrets. Panels
  // opened earlier hold a pointer to the old store, so they must be closed before this line
  // replaces it.
  drafts = std::make_unique<Drafts>(dir.filePath(QStringLiteral("settings.ini")), secrets);
  ASSERT_TRUE(
      spinUntil([&] { return drafts->store->keyStatus() == DraftStore::KeyStatus::ready; }));
  ChatPanelSession& r = openPanel(QStringLiteral("c2"));
  EXPECT_EQ(composer, QStringLiteral("for c2"));
  // The stored draft is gone as soon as sendMessage returns, before any answer from the server.
  r.sendMessage(composer, 6);
  EXPECT_FALSE(drafts->settings.contains(QStringLiteral("draft_me_c2")));

  // No user: nothing is kept.
  userId.reset();
  ChatPanelSession& s = openPanel(QStringLiteral("c1"));
  type(s, QStringLiteral("nobody"));
  scheduler.advance(500);
  s.close(composer);
  EXPECT_EQ(drafts->settings.getString(QStringLiteral("draft_me_c1")),
            QStringLiteral("for c1, more"));
}

TEST_F(PanelTest, ADirectMessageDraftIsSealedAndGoneAfterSignOut) {
  ChatPanelSession& p = openPanel(QStringLiteral("dm1"));
  type(p, QStringLiteral("meet at the old mill"));
  scheduler.advance(500);
  // The settings key has the same form as for a server channel; only the value differs, with the
  // sealed prefix in front. The raw file is searched too, so that the text is not left in it under
  // another key.
  const QString stored = drafts->settings.getString(QStringLiteral("draft_me_dm1"));
  EXPECT_TRUE(stored.startsWith(DraftStore::kSealedPrefix));
  EXPECT_FALSE(settingsFileText().contains(QStringLiteral("old mill")));
  p.close(composer);

  // A server channel's draft stays in the clear.
  ChatPanelSession& q = openPanel(QStringLiteral("c1"));
  type(q, QStringLiteral("plain text"));
  q.close(composer);

  // Emptied so that the text below can only come from opening the sealed draft again.
  composer.clear();
  ChatPanelSession& again = openPanel(QStringLiteral("dm1"));
  EXPECT_EQ(composer, QStringLiteral("meet at the old mill"));
  again.close(composer);

  // Takes the settings alone and needs no key or running store. It drops the sealed entries and
  // leaves drafts in the clear, such as the one for c1.
  DraftStore::removeSealedDrafts(drafts->settings);
  EXPECT_FALSE(drafts->settings.contains(QStringLiteral("draft_me_dm1")));
  EXPECT_EQ(drafts->settings.getString(QStringLiteral("draft_me_c1")),
            QStringLiteral("plain text"));
}

TEST_F(PanelTest, AnUnavailableSecretStoreKeepsNoDirectMessageDraft) {
  // Set before the new store starts, because the key is read at start. The writes list is emptied
  // to forget the key saved during set-up, so whatever is in it later comes from the new store.
  secrets.failReads = true;
  secrets.writes.clear();
  drafts = std::make_unique<Drafts>(dir.filePath(QStringLiteral("settings.ini")), secrets);
  ASSERT_TRUE(
      spinUntil([&] { return drafts->store->keyStatus() == DraftStore::KeyStatus::unavailable; }));
  EXPECT_TRUE(secrets.writes.isEmpty());  // no new key over one that could not be read
  // With no key the draft is dropped and not stored in the clear instead.
  ChatPanelSession& p = openPanel(QStringLiteral("dm1"));
  type(p, QStringLiteral("not on disk"));
  p.close(composer);
  EXPECT_FALSE(drafts->settings.contains(QStringLiteral("draft_me_dm1")));
}

TEST_F(PanelTest, DroppedFilesUploadInOrderAndFoldersAreNamedOnce) {
  ChatPanelSession& p = openPanel();
  files.insert(QStringLiteral("/home/a/one.txt"), QByteArray("1"));
  files.insert(QStringLiteral("/home/a/two.txt"), QByteArray("22"));
  files.insert(QStringLiteral("/home/a/three.txt"), QByteArray("333"));
  folders.insert(QStringLiteral("/home/a/pics"));
  QSignalSpy overlays(&p, &ChatPanelSession::overlaysChanged);

  // The middle upload fails; the first and last become chips.
  state().script(kUploadFile, {}, 1);
  refuse(kUploadFile);
  spawn(p.handleDroppedFiles({{QStringLiteral("/home/a/one.txt"), std::nullopt, false},
                              {QStringLiteral("/home/a/pics"), std::nullopt, false},
                              {QStringLiteral("/home/a/two.txt"), std::nullopt, false},
                              {QStringLiteral("/home/a/three.txt"), std::nullopt, false}}));
  // The folder message is there as soon as spawn returns, while the uploads are still running.
  EXPECT_EQ(composed, QStringList{QStringLiteral(
                          "Folders cannot be uploaded: \"pics\". Drop individual files instead.")});
  EXPECT_TRUE(p.isUploading());
  ASSERT_TRUE(spinUntil([&] { return !p.isUploading(); }));
  EXPECT_EQ(chipNames(p), (QStringList{QStringLiteral("one.txt"), QStringLiteral("three.txt")}));
  EXPECT_EQ(errors.size(), 1);
  // Four items were dropped and the folder never becomes a request, which leaves three. The
  // refused one is counted too.
  ASSERT_EQ(uploads().size(), 3u);
  EXPECT_EQ(uploads()[0].filename(), "one.txt");
  EXPECT_FALSE(uploads()[0].is_encrypted());

  // A chip's close removes every entry with its file id.
  const QString firstId = p.pendingRows().front().fileId;
  p.addPendingAttachment(firstId, QStringLiteral("u"), QStringLiteral("one again"));
  p.removePendingAttachment(firstId);
  EXPECT_EQ(chipNames(p), QStringList{QStringLiteral("three.txt")});
}

TEST_F(PanelTest, SizeLimitAndPastedFiles) {
  ChatPanelSession& p = openPanel();
  // The limit is inclusive: a file of exactly kMaxUploadBytes uploads, and one byte more is
  // refused before any request.
  const QByteArray exact(static_cast<qsizetype>(chatpanel::kMaxUploadBytes), 'x');
  spawn(p.handlePastedFiles(
      {{QStringLiteral("big.bin"), exact}, {QStringLiteral("bigger.bin"), exact + "y"}}));
  ASSERT_TRUE(spinUntil([&] { return !p.isUploading(); }));
  EXPECT_EQ(chipNames(p), QStringList{QStringLiteral("big.bin")});
  EXPECT_EQ(composed, QStringList{QStringLiteral("\"bigger.bin\" is too large (max 10 MB).")});
  EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(PanelTest, ADirectMessageFileWaitsForItsKeyAndIsSealed) {
  ChatPanelSession& p = openPanel(QStringLiteral("dm1"));
  // Without the removal the upload would find a key ready and never ask for one. Setting keySetups
  // to zero leaves just this upload's request in the count.
  crypto.service->removeChannelKey(QStringLiteral("dm1"));  // the load made one
  keySetups = 0;
  spawn(p.handlePastedFiles({{QStringLiteral("note.txt"), QByteArray("private bytes")}}));
  ASSERT_TRUE(spinUntil([&] { return !p.isUploading(); }));
  EXPECT_EQ(keySetups, 1);
  ASSERT_EQ(uploads().size(), 1u);
  const auto sent = uploads().front();
  EXPECT_TRUE(sent.is_encrypted());
  EXPECT_EQ(sent.filename(), "note.txt");
  // Version 1 is what the fixture's key set-up caches, so this ties the sealed bytes to the key
  // fetched for this upload.
  EXPECT_EQ(sent.sender_key_version(), 1);
  EXPECT_EQ(sent.nonce().size(), 24u);
  EXPECT_EQ(sent.file_data().find("private bytes"), std::string::npos);
  EXPECT_EQ(chipNames(p), QStringList{QStringLiteral("note.txt")});

  // Without a key nothing reaches the server.
  crypto.service->removeChannelKey(QStringLiteral("dm1"));
  keyOnSetup = false;
  spawn(p.handlePastedFiles({{QStringLiteral("two.txt"), QByteArray("more")}}));
  ASSERT_TRUE(spinUntil([&] { return !p.isUploading(); }));
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(errors, QStringList{ChatNotifier::kKeysUnavailable});

  // A channel the communities state does not hold uploads nothing.
  channels.remove(QStringLiteral("dm1"));
  spawn(p.handlePastedFiles({{QStringLiteral("three.txt"), QByteArray("x")}}));
  ASSERT_TRUE(spinUntil([&] { return !p.isUploading(); }));
  EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(PanelTest, AnUploadFinishingAfterASwitchIsDropped) {
  channels.insert(QStringLiteral("c2"), channelInfo(QStringLiteral("c2"), QStringLiteral("text")));
  // Made and settled ahead of time, so that the switch below does not have to run a channel load
  // while an upload is being held.
  notifierFor(QStringLiteral("c2"));
  ChatPanelSession& p = openPanel(QStringLiteral("c1"));
  // Holds the first upload at the server. Waiting for held() to reach 1 makes sure the request is
  // under way before the switch; otherwise the test might only cover a paste that never started.
  auto gate = std::make_shared<fake::CallGate>();
  state().script(kUploadFile, {.hold = gate}, 1);
  spawn(p.handlePastedFiles({{QStringLiteral("late.txt"), QByteArray("late")},
                             {QStringLiteral("next.txt"), QByteArray("next")}}));
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  p.switchChannel(channels.value(QStringLiteral("c2")), composer);
  gate->open();
  ASSERT_TRUE(waitForCalls(kUploadFile, 1));
  settle();
  EXPECT_TRUE(p.pendingRows().isEmpty());
  EXPECT_EQ(state().callCount(kUploadFile), 1);  // the rest of that paste stays behind
  // A send in c2 shows the late file is not merely hidden: it would otherwise go out attached to a
  // message in the wrong channel.
  p.sendMessage(QStringLiteral("hello c2"), 8);
  ASSERT_TRUE(waitForCalls(kSendMessage, 1));
  EXPECT_EQ(sends().front().attachment_ids_size(), 0);
}

TEST_F(PanelTest, TheAttachButtonsUploadJoinsOnlyTheChannelItWasMadeFor) {
  channels.insert(QStringLiteral("c2"), channelInfo(QStringLiteral("c2"), QStringLiteral("text")));
  notifierFor(QStringLiteral("c2"));
  ChatPanelSession& p = openPanel(QStringLiteral("c1"));
  // The upload names the channel it was made for, and the session compares that with the one it
  // shows now. The same call is accepted for c1 here and dropped once the panel is on c2.
  p.addUploadedAttachment(QStringLiteral("c1"), QStringLiteral("f-1"), QStringLiteral("u1"),
                          QStringLiteral("here.txt"));
  ASSERT_EQ(p.pendingRows().size(), 1);
  p.switchChannel(channels.value(QStringLiteral("c2")), composer);
  EXPECT_TRUE(p.pendingRows().isEmpty());
  // The button's upload for c1 ends after the switch: dropped.
  p.addUploadedAttachment(QStringLiteral("c1"), QStringLiteral("f-2"), QStringLiteral("u2"),
                          QStringLiteral("late.txt"));
  EXPECT_TRUE(p.pendingRows().isEmpty());
  p.addUploadedAttachment(QStringLiteral("c2"), QStringLiteral("f-3"), QStringLiteral("u3"),
                          QStringLiteral("there.txt"));
  ASSERT_EQ(p.pendingRows().size(), 1);
  EXPECT_EQ(p.pendingRows()[0].fileName, "there.txt");
}

}  // namespace
}  // namespace marlune::chat_testing
