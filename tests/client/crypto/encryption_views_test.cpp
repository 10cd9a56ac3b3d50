// The encryption views under the offscreen platform with the real theme, the
// real encryption and key states and the fake server.
#include "app/router/router_provider.h"
#include "app/startup/startup.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/state/qml_providers.h"
#include "core/storage/settings_store.h"
#include "fake_api_server.h"
#include "fake_auth_accounts.h"
#include "fake_key_store.h"
#include "features/auth/state/auth_providers.h"
#include "features/crypto/chat_encryption_state.h"
#include "features/crypto/legacy_backup_migration.h"
#include "features/crypto/state/crypto_state.h"
#include "net_test_support.h"
#include "process_api_server.h"
#include "shared/widgets/frame_ui.h"
#include "ui_artifacts.h"

#include "marlune/common.pb.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <functional>
#include <vector>

// Names the QML module's static plugin so that the linker keeps its registration. Without it
// `import Marlune` in the scenes built by show() would have nothing to load.
Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace marlune {
namespace {

using testing::await;
using testing::spinUntil;

// Full gRPC method names, used both to script the answer of a call and to count its calls. The two
// uses have to agree on the spelling.
constexpr const char* kGetKeys = "/marlune.KeyExchangeService/GetMultiplePublicKeys";
constexpr const char* kGetBackup = "/marlune.KeyExchangeService/GetKeyBackup";
constexpr const char* kRemoveWrap = "/marlune.KeyExchangeService/RemoveExtraPasswordWrap";
constexpr const char* kSetExtraWrap = "/marlune.KeyExchangeService/SetExtraPasswordWrap";

using testing::saveArtifact;

// One fake server for the whole process: the API endpoint is read once.
fake::FakeApiServer& server() {
  // The lambda runs once, on the first call, so the user record is in place before a test talks to
  // the server. The id "me" is the one the fixture signs in with and reports as its own user id.
  static fake::FakeApiServer& s = []() -> fake::FakeApiServer& {
    fake::FakeApiServer& shared = testing::processApiServer();
    ::marlune::User user;
    user.set_id("me");
    shared.state().setUserBytes(user.SerializeAsString());
    return shared;
  }();
  return s;
}

// The key store lives in the shared server state and therefore outlasts a single test. The fixture
// clears the backup and Robin's key in SetUp, and loops over cases remove Robin's key again
// themselves.
fake::FakeKeyStore& keys() {
  return server().state().extension<fake::FakeKeyStore>();
}

models::User userNamed(const QString& id) {
  models::User user;
  user.id = id;
  user.username = id;
  user.email = id + QStringLiteral("@example.org");
  return user;
}

// Sends the press and release straight to the window, so the item that lies at that point gets
// them, not one chosen by the caller. The release names the left button but reports no button as
// still held, as a real release does. Queued work started by the handlers runs before this
// returns.
void click(QQuickWindow* window, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, window->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, window->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &release);
  QCoreApplication::processEvents();
}

// A container whose channel list holds the direct message "dm" with Robin and
// the text channel "general", signed in as "me", with the views over it.
class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is shared by the process, so calls counted in an earlier test have to be dropped
    // before a test compares exact call counts.
    server().state().clearCalls();
    keys().setBackup(std::nullopt);
    keys().removePublicKey("robin");
    // Set before a scene is created, because the QML side reads its providers through this
    // container. TearDown takes the pointer away again before the container dies.
    state::ProvidersQml::setContainer(&container);
    exposeFrameProvidersToQml();
    auto& client = container.read(grpcClientProvider);
    auto [access, refresh] = server().state().issueTokens();
    client.accessToken = QString::fromStdString(access);
    signIn(QStringLiteral("me"));
    auto& holder = container.read(chatEncryptionInputsProvider);
    // Stands in for the real channel list. "dm" has the members "me" and "robin", so with "me" as
    // own user the peer is Robin; "general" is a text channel; another id, such as "nowhere",
    // gives nullopt, the case of an unknown channel.
    holder.inputs.channelById = [](const QString& id) -> std::optional<models::ChannelInfo> {
      models::ChannelInfo channel;
      channel.id = id;
      if (id == "dm") {
        channel.name = "Robin";
        channel.type = "dm";
        channel.members = {"me", "robin"};
      } else if (id == "general") {
        channel.name = "general";
        channel.type = "text";
      } else {
        return std::nullopt;
      }
      return channel;
    };
    holder.inputs.ownUserId = [] { return std::optional<QString>("me"); };
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The snack bar host is a shared instance, so the connection is tied to this fixture's engine
    // and ends with it. The texts are kept in the order shown, which tests compare as a whole
    // list.
    QObject::connect(SnackBarHost::instance(), &SnackBarHost::shown, &engine,
                     [this](int, const QString& text) { snacks.push_back(text); });
  }
  // The scene is destroyed first, while the container its items read from is still set.
  void TearDown() override {
    root.reset();
    state::ProvidersQml::setContainer(nullptr);
  }

  // Builds a new AuthState instead of changing the current one, so a flag set earlier, such as
  // keyBackupPending, falls back to its default. Tests also call it with "other" to switch users.
  void signIn(const QString& userId) {
    AuthState next;
    next.isAuthenticated = true;
    next.user = userNamed(userId);
    container.read(authStateProvider).update(next);
  }
  // Looked up on each call and not kept as a reference, because resetKeys() invalidates the
  // provider and a stored reference would point at the former service.
  CryptoService& crypto() { return container.read(cryptoServiceProvider); }
  // A fresh key service (nothing loaded) and fresh conversation states.
  void resetKeys() {
    // These are the channel ids the case tables use. A state left from the previous case would
    // carry its fetch result into the next one.
    for (const char* id : {"dm", "general", "nowhere"}) {
      container.invalidate(chatEncryptionProvider(QString::fromLatin1(id)));
    }
    container.invalidate(cryptoServiceProvider);
    QCoreApplication::processEvents();
  }
  // An identity for "me", a channel key for "dm" and, when asked, Robin's key on the server.
  void prepareDirectMessage(bool identity, bool channelKey, bool robinKey) {
    // The three flags are independent, so a test can leave out one key and see what the views say
    // about it. The identity is awaited, so it is there before the scene is shown.
    if (identity) {
      await(crypto().generateAndPersistIdentity());
    }
    if (channelKey) {
      // The 2 is the key version, which the details dialog shows as "Channel key (v2)". Without a
      // cached key the label reads "Channel key (v0)".
      crypto().cacheChannelKey("dm", crypto().generateChannelKey(), 2);
    }
    if (robinKey) {
      // A real key pair is generated so that the client gets a well-formed public key to work on.
      // The private half is dropped, since these tests need nothing decrypted by Robin.
      const HybridKeypair robin = crypto().ffi().generateHybridKeypair();
      keys().setPublicKey("robin", std::string(robin.publicKey.begin(), robin.publicKey.end()));
    }
  }

  // Wraps the body in a visible window of 640 by 900 with the theme's background. A failed
  // assertion here returns from show() alone, and the test goes on unless it checks for itself.
  void show(const QByteArray& body) {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport QtQuick.Controls.Basic\nimport QtQuick.Window\n"
        "import Marlune\nWindow { width: 640; height: 900; visible: true; color: "
        "Theme.colors.surfaceContainerLowest\n" +
            body + "\n}",
        QUrl(QStringLiteral("qrc:/scene.qml")));
    // The new scene is created before reset() destroys the old one. Loops that show one scene per
    // case therefore call root.reset() first, so that two scenes don't watch the providers at
    // once.
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_NE(window, nullptr);
    QCoreApplication::processEvents();
  }
  // The visible item called `name`, else the first of that name.
  QQuickItem* find(const char* name) const {
    if (!root) {
      return nullptr;
    }
    // Several items may share a name, for instance in a hidden and a shown body of the same
    // dialog, so a visible one wins. The fallback to a hidden item lets a test inspect something
    // that should be invisible, such as the backup banner before a backup is pending.
    const auto items = root->findChildren<QQuickItem*>(QString::fromLatin1(name));
    for (auto* item : items) {
      if (item->isVisible()) {
        return item;
      }
    }
    return items.isEmpty() ? nullptr : items.front();
  }
  // Looks for any QObject, because a dialog is a popup and not an item, so find() would miss it. A
  // null result is also how tests see that a closed dialog has been destroyed.
  QObject* findObject(const char* name) const {
    return root ? root->findChild<QObject*>(QString::fromLatin1(name)) : nullptr;
  }
  QString text(const char* name) const {
    auto* item = find(name);
    // The marker keeps a missing item apart from one with empty text. The busy delete button is
    // expected to have the text "", which a missing button must not satisfy.
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
  }
  bool shown(const char* name) const {
    auto* item = find(name);
    return item != nullptr && item->isVisible();
  }
  // Texts of the visible items called `name`, in tree order.
  QStringList visibleTexts(const char* name) const {
    QStringList texts;
    for (auto* item : root->findChildren<QQuickItem*>(QString::fromLatin1(name))) {
      if (item->isVisible()) {
        texts << item->property("text").toString();
      }
    }
    return texts;
  }
  // Clicks the middle of the item through the window. The item has to be visible, and something
  // lying over it, such as a modal dialog, would get the click instead.
  void press(const char* name) {
    auto* item = find(name);
    ASSERT_NE(item, nullptr) << name;
    ASSERT_TRUE(item->isVisible()) << name;
    QCoreApplication::processEvents();
    window->grabWindow();  // lays the scene out
    click(window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
  }
  // Evaluates a QML expression in the scene's root context.
  QVariant eval(const QString& expression) const {
    // The context of the root object knows the ids declared in the scene, so an expression can
    // call `prompt` or pass `host` by name. An error in the expression fails the test but still
    // returns, with an invalid value.
    QQmlExpression e(qmlContext(root.get()), root.get(), expression);
    QVariant value = e.evaluate();
    EXPECT_FALSE(e.hasError()) << e.error().toString().toStdString();
    return value;
  }
  QObject* dialog(const char* name) const { return findObject(name); }
  // Whether a dialog called `name` is open.
  bool dialogOpen(const char* name) const {
    // Checks the objects of that name one by one, since a dialog that is closing may still exist
    // beside a new one. "opened" turns true after the enter transition has ended, so tests wait
    // for it instead of checking right after a click.
    const auto dialogs = root->findChildren<QObject*>(QString::fromLatin1(name));
    return std::any_of(dialogs.begin(), dialogs.end(),
                       [](QObject* d) { return d->property("opened").toBool(); });
  }
  void openDetails() {
    auto* button = find("button");
    ASSERT_NE(button, nullptr);
    press("button");
    ASSERT_TRUE(spinUntil([&] { return dialogOpen("encryptionDetailsDialog"); }));
  }
  // Waits for the conversation state to stop fetching, then lets the bindings catch up. A state
  // that never fetched passes at once, as with the server channel, which asks for no peer keys.
  void waitForFetchEnd(const QString& channelId) {
    auto& notifier = container.read(chatEncryptionProvider(channelId));
    ASSERT_TRUE(spinUntil([&] { return !notifier.fetching(); }));
    QCoreApplication::processEvents();
  }

  // The order of these members matters: they are destroyed from last to first, so the scene goes
  // before the engine that made it, and the engine before the container. `window` points into the
  // scene owned by `root` and is stale once `root` is reset.
  state::ProviderContainer container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
  std::vector<QString> snacks;
};

// ----- the lock button -----

struct ButtonCase {
  const char* name;
  const char* channelId;
  bool identity;
  bool channelKey;
  bool robinKey;
  bool fetchFails;
  const char* icon;
  const char* colour;  // "green", "amber", "error" or "muted"
  const char* tip;
};

// The name the details read ("Only you and <name> can read…"): the channel's,
// never an empty one for a direct message, "this conversation" without one.
TEST(EncryptionDisplayName, ADirectMessageIsNeverNameless) {
  struct Case {
    const char* name;
    std::optional<models::ChannelInfo> channel;
    QString shown;
  };
  // This channel keeps its name empty on purpose; the named variant is a copy made before anything
  // else is set, so the two cases differ in the name alone.
  models::ChannelInfo dm;
  dm.id = QStringLiteral("dm");
  dm.type = QStringLiteral("dm");
  models::ChannelInfo namedDm = dm;
  namedDm.name = QStringLiteral("robin");
  models::ChannelInfo text;
  text.id = QStringLiteral("c1");
  text.type = QStringLiteral("text");
  text.name = QStringLiteral("general");
  const std::vector<Case> cases = {
      {"named direct message", namedDm, QStringLiteral("robin")},
      {"direct message without a name", dm, QStringLiteral("the other member")},
      {"server channel", text, QStringLiteral("general")},
      {"no channel", std::nullopt, QStringLiteral("this conversation")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatEncryptionInputs inputs;
    // The lookup ignores its argument, so the id "any" passed below has no meaning. The reference
    // to the case is good for this pass of the loop, which is as long as `inputs` lives.
    inputs.channelById = [&c](const QString&) { return c.channel; };
    EXPECT_EQ(inputs.displayName(QStringLiteral("any")), c.shown);
  }
}

TEST_F(Views, LockButtonTellsTheProtectionAtAGlance) {
  // Green and amber are fixed values here, while the error and muted colours are read from the
  // theme of the shown scene, so a change of theme moves those two along with the button.
  const QColor green(0xFF4CAF50u);
  const QColor amber(0xFFE0A800u);
  // The first two cases have every key and are still amber: for a channel that isn't a direct
  // message the keys don't matter. For "dm" a missing channel key or a failed fetch is an error,
  // whereas a missing identity counts as still loading and stays muted.
  const std::vector<ButtonCase> cases = {
      {"server channel", "general", true, true, true, false, "security-medium-symbolic", "amber",
       "Transport-only encryption (TLS) — tap for details"},
      {"unknown channel", "nowhere", true, true, true, false, "security-medium-symbolic", "amber",
       "Transport-only encryption (TLS) — tap for details"},
      {"everything known", "dm", true, true, true, false, "changes-prevent-symbolic", "green",
       "End-to-end encrypted — tap for details"},
      {"channel key missing", "dm", true, false, true, false, "changes-allow-symbolic", "error",
       "Encryption keys unavailable — tap for details"},
      {"peer key fetch failed", "dm", true, true, false, true, "changes-allow-symbolic", "error",
       "Encryption keys unavailable — tap for details"},
      {"identity not loaded", "dm", false, true, true, false, "document-open-recent-symbolic",
       "muted", "Loading encryption details…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root.reset();
    resetKeys();
    // Robin's key from the previous case is still on the shared server, and a case without a peer
    // key must not find it.
    keys().removePublicKey("robin");
    prepareDirectMessage(c.identity, c.channelKey, c.robinKey);
    // Scripted before the scene is shown, because the button's state starts the fetch and the
    // failure has to be waiting for it.
    if (c.fetchFails) {
      server().state().script(kGetKeys, {grpc::StatusCode::UNAVAILABLE, "down"});
    }
    show(QByteArray("EncryptionStatusButton { objectName: \"button\"; channelId: \"") +
         c.channelId + "\" }");
    waitForFetchEnd(QString::fromLatin1(c.channelId));
    auto* button = find("button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("tip").toString(), QString::fromUtf8(c.tip));
    EXPECT_EQ(button->property("iconName").toString(), QString::fromLatin1(c.icon));
    const QString colour = QString::fromLatin1(c.colour);
    const QColor expected = colour == "green"   ? green
                            : colour == "amber" ? amber
                            : colour == "error"
                                ? eval("Theme.colors.error").value<QColor>()
                                : eval("Theme.colors.onSurfaceVariant").value<QColor>();
    EXPECT_EQ(button->property("iconColor").value<QColor>(), expected) << colour.toStdString();
  }
}

TEST_F(Views, LockButtonShowsLoadingWhilePeerKeysAreFetched) {
  prepareDirectMessage(true, true, true);
  // The gate holds the server's answer until open() is called, so the loading look can be checked
  // without racing the reply.
  const auto peerKeys = std::make_shared<fake::CallGate>();
  server().state().script(kGetKeys, {.hold = peerKeys});
  show(R"(EncryptionStatusButton { objectName: "button"; channelId: "dm" })");
  auto* button = find("button");
  ASSERT_NE(button, nullptr);
  // Without this wait the checks could run before the request has begun and say nothing about the
  // look during a fetch.
  ASSERT_TRUE(spinUntil([&] { return container.read(chatEncryptionProvider("dm")).fetching(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(button->property("tip").toString(), "Loading encryption details…");
  EXPECT_EQ(button->property("iconName").toString(), "document-open-recent-symbolic");
  peerKeys->open();
  waitForFetchEnd("dm");
  EXPECT_EQ(button->property("tip").toString(), "End-to-end encrypted — tap for details");
}

// ----- the details dialog -----

TEST_F(Views, DirectMessageDetailsFillInWhilePeerKeysArrive) {
  // Opens the dialog while the answer is held back, then lets it through, so the same open dialog
  // has to change from the waiting text to the verification code. A dialog that read the state
  // once on opening would fail here.
  prepareDirectMessage(true, true, true);
  const auto peerKeys = std::make_shared<fake::CallGate>();
  server().state().script(kGetKeys, {.hold = peerKeys});
  show(R"(EncryptionStatusButton { objectName: "button"; channelId: "dm" })");
  openDetails();

  // Open while the peer key is still on its way.
  EXPECT_TRUE(shown("dmBody"));
  EXPECT_FALSE(shown("transportOnlyBody"));
  EXPECT_EQ(text("proofWaiting"), "Computing verification code…");
  EXPECT_TRUE(shown("proofProgress"));
  EXPECT_FALSE(shown("copyProofCode"));

  peerKeys->open();
  waitForFetchEnd("dm");
  // The end of the fetch doesn't promise that the code is already on screen, so its appearance is
  // awaited separately.
  ASSERT_TRUE(spinUntil([&] { return shown("proofCode"); }));
  EXPECT_FALSE(shown("proofProgress"));

  // Comparing the whole list of visible texts also proves that there is a single visible header,
  // which text() would not notice.
  EXPECT_EQ(visibleTexts("headerTitle"), QStringList{"End-to-end encrypted"});
  EXPECT_EQ(visibleTexts("headerSubtitle"),
            QStringList{"Only you and Robin can read these messages. Marlune servers store "
                        "ciphertext only."});
  EXPECT_EQ(visibleTexts("algorithmValue"),
            (QStringList{"XChaCha20-Poly1305", "X25519 + ML-KEM-768 (post-quantum)",
                         "Trust-on-first-use"}));
  EXPECT_EQ(text("compareHint"),
            "Compare this code with Robin over a voice call or in person. If it matches, no one "
            "is intercepting your conversation.");
  EXPECT_EQ(text("trustNote"),
            "Marlune uses trust-on-first-use: peer identity keys are not signed by the server. "
            "Verify the code above to be sure you're talking to Robin and not an impostor.");
  EXPECT_EQ(visibleTexts("fingerprintLabel"),
            (QStringList{"Channel key (v2)", "Your identity", "Robin identity"}));
  const QStringList fingerprints = visibleTexts("fingerprintValue");
  ASSERT_EQ(fingerprints.size(), 3);
  // The peer and own fingerprints are checked for their form, sixteen lower-case hex digits. The
  // channel key's is also computed again below from the cached key and must be equal.
  const QRegularExpression hex16(QStringLiteral("^[0-9a-f]{16}$"));
  for (const auto& fingerprint : fingerprints) {
    EXPECT_TRUE(hex16.match(fingerprint).hasMatch()) << fingerprint.toStdString();
  }
  EXPECT_EQ(fingerprints[0], channelKeyFingerprint(*crypto().getChannelKey("dm")));

  // Six groups of five digits on two lines.
  const QString code = text("proofCode");
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{5} \\d{5} \\d{5}\\n\\d{5} \\d{5} \\d{5}$"))
                  .match(code)
                  .hasMatch())
      << code.toStdString();
  saveArtifact(window, QStringLiteral("encryption_details_direct_message"));

  // Copies: the raw code, then a fingerprint, each with its snack bar.
  press("copyProofCode");
  // The dialog shows 35 characters: 30 digits, four spaces and one line break. The clipboard gets
  // the digits alone, so "12345 67890" would be copied as "1234567890".
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString(code).remove(' ').remove('\n'));
  EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 30);
  auto* ownRow = find("ownFingerprintRow");
  ASSERT_NE(ownRow, nullptr);
  // The copy button has the same name in every fingerprint row, so it is looked up inside the row;
  // press() would take the first visible one. Index 1 in the list of fingerprints is the own
  // identity, matching the order of the labels above.
  auto* ownCopy = ownRow->findChild<QQuickItem*>(QStringLiteral("copyFingerprint"));
  ASSERT_NE(ownCopy, nullptr);
  window->grabWindow();
  click(window, ownCopy->mapToScene(QPointF(ownCopy->width() / 2, ownCopy->height() / 2)));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), fingerprints[1]);
  EXPECT_EQ(snacks, (std::vector<QString>{"Verification code copied", "Your identity copied"}));
  EXPECT_EQ(ownCopy->property("tip").toString(), "Copy Your identity fingerprint");
  EXPECT_EQ(find("copyProofCode")->property("tip").toString(), "Copy verification code");
}

TEST_F(Views, MissingKeysShowWhyAndNoCopyButtons) {
  struct Case {
    const char* name;
    bool identity;
    bool channelKey;
    bool robinKey;
    bool fetchFails;
    const char* waiting;
    // The details' title, which agrees with the lock.
    const char* title;
  };
  const char* sealed = "End-to-end encrypted";
  const char* unavailable = "Encryption keys unavailable";
  // "peer without a key" gets an answer that lacks the key, while "fetch failed" has the key on
  // the server and fails in the call itself, so the two texts are told apart. A missing identity
  // is a waiting state: its title stays the sealed one, and the lock isn't red.
  const std::vector<Case> cases = {
      {"no identity", false, true, true, false, "Your identity key is not loaded yet.", sealed},
      {"no channel key", true, false, true, false,
       "Channel key unavailable — you may have lost access to past keys.", unavailable},
      {"peer without a key", true, true, false, false, "Could not load peer identity key.",
       unavailable},
      {"fetch failed", true, true, true, true,
       "Failed to load participant keys: gRPC Error (code: 14, codeName: UNAVAILABLE, message: "
       "down)",
       unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root.reset();
    resetKeys();
    keys().removePublicKey("robin");
    prepareDirectMessage(c.identity, c.channelKey, c.robinKey);
    if (c.fetchFails) {
      server().state().script(kGetKeys, {grpc::StatusCode::UNAVAILABLE, "down"});
    }
    show(R"(EncryptionStatusButton { objectName: "button"; channelId: "dm" })");
    waitForFetchEnd("dm");
    // Read before the dialog opens, so that it is the lock the user would have tapped.
    const bool redLock = find("button")->property("look").toString() == "unavailable";
    openDetails();
    EXPECT_EQ(text("proofWaiting"), QString::fromUtf8(c.waiting));
    EXPECT_EQ(text("headerTitle"), QString::fromUtf8(c.title));
    // Checks both directions: a red lock needs the unavailable title, and a lock that isn't red
    // needs the other one.
    EXPECT_EQ(redLock, QString::fromUtf8(c.title) == QLatin1String(unavailable));
    EXPECT_FALSE(shown("proofCode"));
    EXPECT_FALSE(shown("copyProofCode"));
    EXPECT_FALSE(shown("proofProgress"));
    // Each fingerprint row: a value with its copy button, or "—" without one.
    for (const char* row : {"channelFingerprintRow", "ownFingerprintRow", "peerFingerprintRow"}) {
      auto* item = find(row);
      ASSERT_NE(item, nullptr) << row;
      auto* value = item->findChild<QQuickItem*>(QStringLiteral("fingerprintValue"));
      auto* copy = item->findChild<QQuickItem*>(QStringLiteral("copyFingerprint"));
      ASSERT_TRUE(value && copy) << row;
      EXPECT_EQ(copy->isVisible(), value->property("text").toString() != "—") << row;
    }
    // The own fingerprint depends on the identity alone. It has to be there even when the channel
    // key or the peer's key is missing.
    const bool expectOwn = c.identity;
    EXPECT_EQ(find("ownFingerprintRow")
                      ->findChild<QQuickItem*>(QStringLiteral("fingerprintValue"))
                      ->property("text")
                      .toString() != "—",
              expectOwn);
    EXPECT_EQ(find("channelFingerprintRow")
                  ->findChild<QQuickItem*>(QStringLiteral("fingerprintLabel"))
                  ->property("text")
                  .toString(),
              c.channelKey ? "Channel key (v2)" : "Channel key (v0)");
  }
}

TEST_F(Views, ServerChannelDetailsTellWhatTransportOnlyCovers) {
  // No keys are prepared, because a server channel's details must be complete without them. The
  // call count further down confirms that opening them asked the server for no peer keys.
  show(R"(EncryptionStatusButton { objectName: "button"; channelId: "general" })");
  openDetails();
  EXPECT_TRUE(shown("transportOnlyBody"));
  EXPECT_FALSE(shown("dmBody"));
  EXPECT_EQ(visibleTexts("headerTitle"), QStringList{"Transport-only encryption"});
  EXPECT_EQ(visibleTexts("headerSubtitle"),
            QStringList{"Messages in #general are protected in transit with TLS, but are stored "
                        "in plaintext on the server. Server admins and Marlune operators can read "
                        "them."});
  EXPECT_EQ(visibleTexts("statusBullet"),
            (QStringList{"Encrypted in transit (TLS)", "Not encrypted at rest",
                         "Visible to server operators"}));
  EXPECT_EQ(text("directMessageTip"),
            "For private conversations, use direct messages — those are end-to-end encrypted "
            "with XChaCha20-Poly1305.");
  EXPECT_EQ(server().state().callCount(kGetKeys), 0);
  saveArtifact(window, QStringLiteral("encryption_details_server_channel"));

  press("closeButton");
  // Waits for the object to be gone, not merely closed, so a dialog left behind in the scene would
  // fail the test.
  EXPECT_TRUE(spinUntil([&] { return dialog("encryptionDetailsDialog") == nullptr; }));
}

TEST_F(Views, UnknownChannelIsTransportOnlyForThisConversation) {
  show(R"(EncryptionStatusButton { objectName: "button"; channelId: "nowhere" })");
  openDetails();
  EXPECT_TRUE(shown("transportOnlyBody"));
  // Guards front() below, which must not be called on an empty list. The text checked there joins
  // the "#" of a channel with the fallback name used when there is no channel.
  ASSERT_EQ(visibleTexts("headerSubtitle").size(), 1);
  EXPECT_TRUE(visibleTexts("headerSubtitle")
                  .front()
                  .startsWith("Messages in #this conversation are protected in transit"));
}

TEST_F(Views, DetailsDialogClosesOnATapOutsideAndStaysNarrow) {
  show(R"(EncryptionStatusButton { objectName: "button"; channelId: "general" })");
  openDetails();
  auto* details = dialog("encryptionDetailsDialog");
  ASSERT_NE(details, nullptr);
  // The window is 640 wide, so a dialog of at most 520 leaves at least 120 beside it, and the
  // click at (4, 4) near the corner can land outside.
  EXPECT_LE(details->property("width").toReal(), 520.0);
  EXPECT_LE(details->property("height").toReal(), window->height());
  click(window, QPointF(4, 4));
  EXPECT_TRUE(spinUntil([&] { return dialog("encryptionDetailsDialog") == nullptr; }));
}

// ----- the old key-backup prompt -----

class LegacyPrompt : public Views {
 protected:
  void SetUp() override {
    Views::SetUp();
    auto& settings = container.read(settingsStoreProvider);
    // The handled flag is kept in the settings store, so an answer remembered for either user has
    // to be removed before the scene is shown, or the prompt would end without asking.
    for (const char* user : {"me", "other"}) {
      settings.remove(LegacyBackupMigrationService::handledKey(QString::fromLatin1(user)));
    }
    // `host` is the view the dialog is opened for, and `viewMaker` creates a view that a test can
    // destroy in mid-query. finishedRuns counts the prompt's finished signal, which is the way to
    // see that a run ended without a dialog.
    show(R"(
      id: scene
      property int finishedRuns: 0
      function run() { prompt.maybeShow(host) }
      Item { id: host; objectName: "host"; anchors.fill: parent }
      Component { id: viewMaker; Item {} }
      LegacyBackupPrompt { id: prompt; onFinished: scene.finishedRuns++ })");
  }
  // A flag that was never stored reads as false. The key contains the user, so an answer by "me"
  // says nothing about "other".
  bool handled(const char* user) {
    return container.read(settingsStoreProvider)
        .getBool(LegacyBackupMigrationService::handledKey(QString::fromLatin1(user)), false);
  }
  int finishedRuns() const { return root->property("finishedRuns").toInt(); }
  // Runs maybeShow and waits until it shows the dialog or ends.
  void run() {
    // The count is taken first so that an earlier run's end isn't mistaken for this one. A dialog
    // still open would also end the wait at once, so tests close it before they run again.
    const int before = finishedRuns();
    QMetaObject::invokeMethod(root.get(), "run");
    ASSERT_TRUE(spinUntil(
        [&] { return dialogOpen("legacyBackupMigrationDialog") || finishedRuns() > before; }));
  }
  void storeBackup() { keys().setBackup(fake::FakeKeyStore::Backup{"old", false, 5}); }
};

TEST_F(LegacyPrompt, NoBackupIsRememberedAndNeverAskedAgain) {
  run();
  EXPECT_FALSE(dialogOpen("legacyBackupMigrationDialog"));
  EXPECT_TRUE(handled("me"));
  EXPECT_EQ(server().state().callCount(kGetBackup), 1);
  storeBackup();  // stored later: this machine does not ask again
  // The count stays at 1 after this run: the remembered flag ends it before the server is asked.
  run();
  EXPECT_FALSE(dialogOpen("legacyBackupMigrationDialog"));
  EXPECT_EQ(server().state().callCount(kGetBackup), 1);
}

TEST_F(LegacyPrompt, FailedBackupQueryShowsNothingAndAsksAgainNextTime) {
  storeBackup();
  // The scripted failure is used up by the first query. The second run gets the stored backup and
  // shows the dialog, which works because a failure doesn't set the handled flag.
  server().state().script(kGetBackup, {grpc::StatusCode::UNAVAILABLE, "down"});
  run();
  EXPECT_FALSE(dialogOpen("legacyBackupMigrationDialog"));
  EXPECT_FALSE(handled("me"));
  run();
  EXPECT_TRUE(dialogOpen("legacyBackupMigrationDialog"));
}

TEST_F(LegacyPrompt, NothingIsShownWhenTheViewWentWhileTheServerWasAsked) {
  storeBackup();
  const auto asked = std::make_shared<fake::CallGate>();
  server().state().script(kGetBackup, {.hold = asked});
  // The order is the point: the query starts for a view, the view is destroyed, and then the
  // answer arrives. The gate keeps the answer back until the view is really gone.
  eval(
      "(function() { const view = viewMaker.createObject(scene.contentItem);"
      " prompt.maybeShow(view); view.destroy() })()");
  // destroy() merely schedules the deletion, so the pending deletes are delivered here by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the view goes now
  // One held call shows that the query did reach the server. The run must still report its end
  // afterwards, though it has no view left to show a dialog in.
  ASSERT_TRUE(spinUntil([&] { return asked->held() == 1; }));
  asked->open();  // the server answers after the view went
  ASSERT_TRUE(spinUntil([&] { return finishedRuns() == 1; }));
  EXPECT_EQ(server().state().callCount(kGetBackup), 1);
  EXPECT_EQ(dialog("legacyBackupMigrationDialog"), nullptr);
  EXPECT_FALSE(handled("me"));  // asked again at the next sign-in
}

TEST_F(LegacyPrompt, NotNowAsksAgainAndDontAskAgainEndsItForGood) {
  storeBackup();
  run();
  ASSERT_TRUE(dialogOpen("legacyBackupMigrationDialog"));
  EXPECT_EQ(text("dialogTitle"), "Old key backup found");
  EXPECT_EQ(text("legacyBackupBody"),
            "Your account has an encrypted key backup from before this update. It's no longer "
            "used — your encryption keys are now unlocked by your account password.");
  EXPECT_EQ(text("legacyBackupHint"),
            "You can safely delete it. If you want a second password lock in addition to your "
            "account password, set up an Extra Password from Settings → Security afterwards.");
  EXPECT_FALSE(shown("legacyBackupError"));
  saveArtifact(window, QStringLiteral("legacy_backup_migration_dialog"));

  // A tap outside does not dismiss it.
  click(window, QPointF(4, 4));
  EXPECT_TRUE(dialogOpen("legacyBackupMigrationDialog"));

  press("notNowButton");
  ASSERT_TRUE(spinUntil([&] { return dialog("legacyBackupMigrationDialog") == nullptr; }));
  EXPECT_FALSE(handled("me"));

  run();  // the next sign-in asks again
  ASSERT_TRUE(dialogOpen("legacyBackupMigrationDialog"));
  press("dontAskButton");
  ASSERT_TRUE(spinUntil([&] { return dialog("legacyBackupMigrationDialog") == nullptr; }));
  EXPECT_TRUE(handled("me"));
  EXPECT_EQ(server().state().callCount(kRemoveWrap), 0);

  run();
  EXPECT_FALSE(dialogOpen("legacyBackupMigrationDialog"));
  // Two queries for three runs: one before "not now", one before "don't ask again", and none for
  // the last run, which the flag stops. Neither answer removes the backup from the server.
  EXPECT_EQ(server().state().callCount(kGetBackup), 2);

  // Another user on the same machine is asked on their own.
  signIn(QStringLiteral("other"));
  run();
  EXPECT_TRUE(dialogOpen("legacyBackupMigrationDialog"));
  EXPECT_EQ(dialog("legacyBackupMigrationDialog")->property("userId").toString(), "other");
}

TEST_F(LegacyPrompt, DeleteRemovesTheBackupAndRemembersTheAnswer) {
  storeBackup();
  run();
  ASSERT_TRUE(dialogOpen("legacyBackupMigrationDialog"));
  // The removal is held so that the busy state lasts long enough to be checked; the three buttons
  // must not start a second action while it is pending.
  const auto removal = std::make_shared<fake::CallGate>();
  server().state().script(kRemoveWrap, {.hold = removal});
  press("deleteButton");
  // Busy: every action disabled, a progress circle in place of the label.
  EXPECT_FALSE(find("deleteButton")->isEnabled());
  EXPECT_FALSE(find("notNowButton")->isEnabled());
  EXPECT_FALSE(find("dontAskButton")->isEnabled());
  EXPECT_EQ(text("deleteButton"), "");
  removal->open();
  ASSERT_TRUE(spinUntil([&] { return dialog("legacyBackupMigrationDialog") == nullptr; }));
  EXPECT_EQ(server().state().callCount(kRemoveWrap), 1);
  EXPECT_FALSE(keys().backup());
  EXPECT_TRUE(handled("me"));
  EXPECT_EQ(snacks, std::vector<QString>{"Old key backup deleted"});
}

TEST_F(LegacyPrompt, FailedDeleteShowsTheErrorAndKeepsTheQuestion) {
  storeBackup();
  run();
  ASSERT_TRUE(dialogOpen("legacyBackupMigrationDialog"));
  // Fails one removal. The dialog has to stay open with its buttons usable again, and the second
  // press then goes through and sets the flag.
  server().state().script(kRemoveWrap, {grpc::StatusCode::UNAVAILABLE, "down"});
  press("deleteButton");
  ASSERT_TRUE(spinUntil([&] { return shown("legacyBackupError"); }));
  EXPECT_EQ(text("legacyBackupError"),
            "Could not delete: gRPC Error (code: 14, codeName: UNAVAILABLE, message: down)");
  EXPECT_TRUE(dialogOpen("legacyBackupMigrationDialog"));
  EXPECT_TRUE(find("deleteButton")->isEnabled());
  EXPECT_EQ(text("deleteButton"), "Delete");
  EXPECT_FALSE(handled("me"));
  EXPECT_TRUE(snacks.empty());

  press("deleteButton");  // tried again
  ASSERT_TRUE(spinUntil([&] { return dialog("legacyBackupMigrationDialog") == nullptr; }));
  EXPECT_TRUE(handled("me"));
}

TEST_F(LegacyPrompt, PassphraseFlowFollowsTheKeyState) {
  auto& keyState = container.read(cryptoStateProvider);
  auto& router = container.read(routerProvider);
  (void)router;

  // Keys still loading: only the error snack bar.
  keyState.update({});
  eval("prompt.openE2ePassphraseFlow(host)");
  EXPECT_EQ(snacks,
            std::vector<QString>{errorSnackText(
                "Encryption is still initialising. Please try again in a moment.", std::nullopt)});
  EXPECT_EQ(findObject("RecoveryPhraseSetupScreen"), nullptr);

  // Ready: the phrase set-up page; a saved phrase gives the success snack bar,
  // a cancelled one nothing.
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved);
    // The list keeps growing over the fixture's life, so it is emptied before each pass to compare
    // just that pass's snack bars.
    snacks.clear();
    keyState.update({.isReady = true});
    eval("prompt.openE2ePassphraseFlow(host)");
    QObject* page = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (page = findObject("RecoveryPhraseSetupScreen")) != nullptr; }));
    // Raises the page's own signal in place of a user working through it. The flow reacts to the
    // flag: true gives one snack bar, false gives none, and the page closes either way.
    QMetaObject::invokeMethod(page, "finished", Q_ARG(bool, saved));
    ASSERT_TRUE(spinUntil([&] { return findObject("RecoveryPhraseSetupScreen") == nullptr; }));
    EXPECT_EQ(snacks,
              saved ? std::vector<QString>{"Recovery phrase saved"} : std::vector<QString>{});
  }

  // Recovery needed: the key recovery route.
  snacks.clear();
  keyState.update({.requiresKeyRecovery = true});
  eval("prompt.openE2ePassphraseFlow(host)");
  EXPECT_EQ(container.read(routerProvider).location(), "/recover-keys");
  EXPECT_TRUE(snacks.empty());
  EXPECT_EQ(findObject("RecoveryPhraseSetupScreen"), nullptr);
}

// ----- the root view -----

bool anyShown(QObject* root, const char* name) {
  const auto items = root->findChildren<QQuickItem*>(QString::fromLatin1(name));
  return std::any_of(items.begin(), items.end(), [](QQuickItem* i) { return i->isVisible(); });
}

TEST_F(LegacyPrompt, RootViewAsksOnceEachTimeTheUserSignsIn) {
  storeBackup();
  // Removes the scene made by SetUp with its own prompt, so that a dialog seen from here on comes
  // from the root view.
  root.reset();
  // A session that was signed in before the root view existed is not asked.
  show("MarluneApp { anchors.fill: parent }");
  // Nothing signals that no dialog will come, so the event loop gets ten rounds of up to 20 ms
  // each in which a wrong query could show itself.
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(server().state().callCount(kGetBackup), 0);
  EXPECT_FALSE(dialogOpen("legacyBackupMigrationDialog"));

  // A default AuthState signs the user out, which makes the following signIn() a change from
  // signed out to signed in. "Not now" leaves the flag unset, so the second sign-in asks the
  // server again and the count reaches 2.
  container.read(authStateProvider).update({});
  signIn(QStringLiteral("me"));
  ASSERT_TRUE(spinUntil([&] { return dialogOpen("legacyBackupMigrationDialog"); }));
  EXPECT_EQ(server().state().callCount(kGetBackup), 1);
  press("notNowButton");
  ASSERT_TRUE(spinUntil([&] { return dialog("legacyBackupMigrationDialog") == nullptr; }));

  container.read(authStateProvider).update({});
  signIn(QStringLiteral("me"));
  ASSERT_TRUE(spinUntil([&] { return dialogOpen("legacyBackupMigrationDialog"); }));
  EXPECT_EQ(server().state().callCount(kGetBackup), 2);
}

TEST_F(Views, KeyRecoverySkipIsStartedByTheRouteThroughTheKeyState) {
  keys().setPublicKey("me", std::string(1216, 'k'));  // the server holds an identity: refused
  // Set before the app is shown, so that it finds the need for recovery when it starts and goes to
  // the recovery page.
  container.read(cryptoStateProvider).update({.requiresKeyRecovery = true});
  show("MarluneApp { anchors.fill: parent }");
  ASSERT_TRUE(spinUntil([&] { return anyShown(root.get(), "recoveryVariant"); }));
  EXPECT_FALSE(shown("keyStateError"));

  press("skipButton");
  ASSERT_TRUE(spinUntil([&] { return dialogOpen("skipRecoveryDialog"); }));
  EXPECT_EQ(text("skipWarning"),
            "If you skip recovery, new encryption keys will be generated. All your existing DM "
            "message history will become permanently unreadable.\n\nThis cannot be undone.");
  press("confirmSkipButton");
  const QString refusal = QStringLiteral(
      "This account already has encryption set up. Sign in again to recover your keys — "
      "resetting them would permanently lose your existing encrypted messages.");
  auto& keyState = container.read(cryptoStateProvider);
  // The refusal arrives in the key state, not as a result of the press, so the test waits for it
  // there and then separately for the page to display it.
  ASSERT_TRUE(spinUntil([&] { return keyState.state().errorText() == refusal; }));
  EXPECT_TRUE(keyState.state().requiresKeyUnlock);
  EXPECT_GE(server().state().callCount(kGetKeys), 1);
  // The page shows the key state's answer and is usable again.
  ASSERT_TRUE(spinUntil([&] { return anyShown(root.get(), "keyStateError"); }));
  EXPECT_TRUE(visibleTexts("keyStateError").contains(refusal));
  EXPECT_TRUE(anyShown(root.get(), "recoveryVariant"));  // recovery and unlock both needed
  EXPECT_TRUE(find("skipButton")->isEnabled());
}

// ----- operations the security settings call -----

// ----- the key backup banner -----

TEST_F(Views, TheKeyBackupBannerShowsOnlyWhileTheKeyIsOnThisDeviceAlone) {
  show(R"(KeyBackupBanner { objectName: "banner"; width: 800 })");
  auto* banner = find("banner");
  ASSERT_NE(banner, nullptr);
  // Hidden also has to mean an implicit height of 0, otherwise an empty strip would stay in a
  // layout above the content.
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(banner->implicitHeight(), 0);
  for (const bool pending : {true, false}) {
    // Changes one field in a copy of the current state, so the user stays signed in. The loop
    // shows and hides the banner; it is then shown once more to check its height and text.
    AuthState next = container.read(authStateProvider).state();
    next.keyBackupPending = pending;
    container.read(authStateProvider).update(next);
    ASSERT_TRUE(spinUntil([&] { return banner->isVisible() == pending; })) << pending;
  }
  AuthState next = container.read(authStateProvider).state();
  next.keyBackupPending = true;
  container.read(authStateProvider).update(next);
  ASSERT_TRUE(spinUntil([&] { return banner->isVisible(); }));
  EXPECT_GT(banner->implicitHeight(), 0);
  EXPECT_EQ(text("keyBackupText"),
            "Your encryption key is not backed up yet. Marlune keeps trying; until it "
            "succeeds, the key stays on this device, also when you sign out.");
}

TEST_F(Views, ExtraPasswordDialogReachesTheKeyState) {
  // The identity has to exist first, since the account material built next includes the wrapped
  // secret key.
  await(crypto().generateAndPersistIdentity());
  // The server holds the login wrap of the account password typed below.
  const SrpAccountMaterial material =
      await(crypto().buildSrpAccountMaterial(QStringLiteral("me@example.org"), "account"));
  const auto wire = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  auto& accounts = server().state().extension<fake::FakeAuthAccounts>();
  accounts.addAccount("me@example.org", "account");
  // Overwrites the account's salts, verifier and wrapped key with the material built from this
  // client's identity, so that what the server hands out fits the password "account" and the local
  // keys. The same encryption salt is cached on the client below.
  accounts.withAccount("me@example.org", [&](fake::FakeAccount& account) {
    account.saltAuth = wire(material.saltAuth);
    account.saltEnc = wire(material.saltEnc);
    account.srpVerifier = wire(material.srpVerifier);
    account.wrappedSkPw = wire(material.wrappedSkPw);
  });
  await(crypto().cacheSrpSaltEnc(material.saltEnc));
  show(R"(
    ExtraPasswordSetupDialog {
      objectName: "setup"; visible: true
      crypto: Providers.read("cryptoState") })");
  ASSERT_TRUE(spinUntil([&] { return dialogOpen("setup"); }));
  for (auto [field, value] : {std::pair{"accountPasswordField", "account"},
                              std::pair{"newExtraPasswordField", "spare-Password-1"},
                              std::pair{"confirmExtraPasswordField", "spare-Password-1"}}) {
    auto* item = find(field);
    ASSERT_NE(item, nullptr) << field;
    item->setProperty("text", QString::fromLatin1(value));
  }
  // Calls the dialog's submit directly, so the test covers the way from the fields to the server
  // call and not the button.
  QMetaObject::invokeMethod(dialog("setup"), "submit");
  ASSERT_TRUE(spinUntil([&] { return server().state().callCount(kSetExtraWrap) == 1; }));
  ASSERT_TRUE(spinUntil([&] { return !dialogOpen("setup"); }));
  EXPECT_TRUE(keys().extraPasswordWrap());
  // This dialog is declared in the scene and not created on demand, so after closing it still
  // exists and its answer can be read.
  EXPECT_EQ(dialog("setup")->property("answer").toBool(), true);
}

}  // namespace
}  // namespace marlune
