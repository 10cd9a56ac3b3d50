// The invite page, its tiles and the create dialog, the join dialog and the
// pending-invite handler on screen over the fake server: the requests each
// choice sends, tile labels and colours, what the clipboard holds, the
// invite state's error texts, previews from links and codes, and joins.
#include "server_tools_fixture.h"

#include "core/providers/desktop/pending_invite.h"
#include "core/services/desktop/deep_link_service.h"
#include "core/services/endpoints.h"
#include "features/invite/state/invite_rules.h"

#include "marlune/moderation.pb.h"

#include <QClipboard>
#include <QGuiApplication>

#include <chrono>

namespace marlune {
namespace {

using namespace server_tools_testing;

// Shows the invite views in a test window, works them with clicks and keys on items found by
// object name, and checks both what appears and what reached the fake server. InviteViewsTest puts
// invites straight into the fake's store and offers the lookups; JoinDialogTest builds on it with
// an invite to a second server. Seeding comes before the page opens, because the page asks for its
// list then. Replies arrive later than the click that causes them, so the tests spin until an item
// or a request count changes before they read results. The strings here are the full method names
// under which the fake counts, scripts and records calls.
const std::string kCreate = "/marlune.InviteService/CreateInvite";
const std::string kList = "/marlune.InviteService/ListInvites";
const std::string kDeleteInvite = "/marlune.InviteService/DeleteInvite";
const std::string kGet = "/marlune.InviteService/GetInvite";
const std::string kJoin = "/marlune.InviteService/JoinServerByInvite";

// Uses the real clock, unlike the rules test with its fixed moment, because the views compare
// expiries with the actual time. The cast drops the fraction of the second.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Invites seeded here last for one test: the base class's TearDown empties the fake's invites
// along with its servers, roles and members.
class InviteViewsTest : public ServerToolsTest {
 protected:
  void SetUp() override {
    ServerToolsTest::SetUp();
    seedServer("s1", "me");
    // The clipboard belongs to the whole application, so text copied by an earlier test could
    // otherwise satisfy a check in this one.
    QGuiApplication::clipboard()->clear();
  }
  // An invite of `serverId` in the fake; `leftSeconds` from now (none: never).
  void seedInvite(const std::string& code, int uses, std::optional<int> maxUses,
                  std::optional<std::int64_t> leftSeconds, const std::string& serverId = "s1",
                  const std::string& serverName = "Night Owls", int members = 3) {
    // The lock is held until the entry is complete, so that other code taking the same mutex
    // cannot see a half-filled invite.
    auto& store = server().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    auto& i = store.invites.emplace_back();
    i.set_code(code);
    i.set_server_id(serverId);
    i.set_uses(uses);
    // Both limits are left unset when not given, since a written 0 would be a limit of its own and
    // not the absence of one.
    if (maxUses) i.set_max_uses(*maxUses);
    if (leftSeconds) i.mutable_expires_at()->set_seconds(nowSeconds() + *leftSeconds);
    i.mutable_server()->set_id(serverId);
    i.mutable_server()->set_name(serverName);
    i.mutable_server()->set_description("Night sky watchers");
    i.mutable_server()->set_member_count(members);
  }
  // The wait ends when the list has been requested, not when tiles are drawn, so tests that need a
  // certain tile wait for it themselves. A failed ASSERT in this helper leaves the helper alone;
  // the calling test goes on.
  void openPage() {
    showScene(
        "  ManageInvitesScreen { anchors.fill: parent; serverId: \"s1\"; serverName: \"Night "
        "Owls\" }");
    ASSERT_TRUE(spinUntil([&] { return server().callCount(kList) > 0; }));
    settle();
  }
  // Keys go to the window, which hands them to the item with active focus, so the focus must be
  // set first. With `times` at 0 the box keeps its initial choice.
  void keyOn(const QString& name, Qt::Key key, int times) {
    QQuickItem* target = item(name);
    ASSERT_NE(target, nullptr) << name.toStdString();
    target->forceActiveFocus();
    for (int i = 0; i < times; ++i) QTest::keyClick(window, key);
    settle();
  }
  // The visible item named `name` inside the item named `tile`.
  QQuickItem* within(const QString& tile, const QString& name) {
    // Tiles repeat the same inner names, such as usesChip, so a name alone is ambiguous. Each
    // match is followed up its parents until one carries the tile's name; a match under another
    // tile runs out of parents and is passed over.
    for (QQuickItem* c : all(name)) {
      for (QQuickItem* p = c; p != nullptr; p = p->parentItem()) {
        if (p->objectName() == tile) return c;
      }
    }
    return nullptr;
  }
  // A missing chip yields "none", which makes the comparison fail with a readable value instead of
  // dereferencing null.
  QString chip(const QString& tile, const char* name, const char* property) {
    QQuickItem* c = within(tile, QString::fromLatin1(name));
    return c ? c->property(property).toString() : QStringLiteral("none");
  }
  QString clipboard() { return QGuiApplication::clipboard()->text(); }
};

TEST_F(InviteViewsTest, EachChoiceSendsItsFieldsAndTheResultCopiesTheLink) {
  openPage();
  const struct {
    // Counts of Down presses from the first entry, so they are also indexes into the choices: 6 in
    // the uses box is "100 uses", and 2 in the expiry box is 3600 seconds. A change in the order
    // of the choices changes what these rows select.
    int usesDown;
    int expiryDown;
    std::optional<int> maxUses;
    std::optional<std::int64_t> seconds;
    // The text once a second has gone by. An hour's invite then has 3599 s left, which is cut to
    // 59 minutes, while the full 3600 s still reads as 1 hours. Either line is accepted, since the
    // test cannot control on which side of the second it reads the label.
    const char* details;
    // The same line when the server's second of creation has not yet passed.
    const char* atOnce;
  } cases[] = {
      {0, 0, std::nullopt, std::nullopt, "Unlimited uses \u2022 Never expires",
       "Unlimited uses \u2022 Never expires"},
      {1, 2, 1, 3600, "1 uses max \u2022 Expires in 59 minutes",
       "1 uses max \u2022 Expires in 1 hours"},
      {6, 6, 100, 604800, "100 uses max \u2022 Expires in 6 days",
       "100 uses max \u2022 Expires in 7 days"},
      {3, 1, 10, 1800, "10 uses max \u2022 Expires in 29 minutes",
       "10 uses max \u2022 Expires in 30 minutes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.details);
    click(item(QStringLiteral("createInviteFab")));
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("createInviteSubmit")) != nullptr; }));
    settle();
    keyOn(QStringLiteral("maxUsesBox"), Qt::Key_Down, c.usesDown);
    keyOn(QStringLiteral("expiryBox"), Qt::Key_Down, c.expiryDown);
    if (c.usesDown == 6) shoot(QStringLiteral("invite-create-step"));
    // Read just before the click, so that the difference of one shows that this submit sent a
    // single request, whatever earlier rounds added.
    const int before = server().callCount(kCreate);
    click(item(QStringLiteral("createInviteSubmit")));
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("createInviteDone")) != nullptr; }));
    ASSERT_EQ(server().callCount(kCreate), before + 1);
    const auto request = lastRequest<::marlune::CreateInviteRequest>(server(), kCreate);
    EXPECT_EQ(request.server_id(), "s1");
    // Presence is checked apart from the value: an unset field reads as 0, so the value alone
    // could not tell "unlimited" from a limit of 0 that was sent.
    EXPECT_EQ(request.has_max_uses(), c.maxUses.has_value());
    if (c.maxUses) {
      EXPECT_EQ(request.max_uses(), static_cast<unsigned>(*c.maxUses));
    }
    EXPECT_EQ(request.has_expires_in_seconds(), c.seconds.has_value());
    if (c.seconds) {
      EXPECT_EQ(request.expires_in_seconds(), *c.seconds);
    }
    settle();
    const QString details = texts(QStringLiteral("createdInviteDetails")).value(0);
    EXPECT_TRUE(details == QString::fromUtf8(c.details) || details == QString::fromUtf8(c.atOnce))
        << details.toStdString();
    const QString link = texts(QStringLiteral("createdInviteLink")).value(0);
    // The test does not know the new code beforehand, so it reads it back from the shown link with
    // the application's own link parser. This also checks that the link carries the host the
    // client is set to, as another host would give no code.
    const auto code = DeepLinkService::extractInviteCode(link, Endpoints::current().webHost());
    ASSERT_TRUE(code.has_value()) << link.toStdString();
    EXPECT_TRUE(link.startsWith(QStringLiteral("https://")));
    if (c.usesDown == 6) shoot(QStringLiteral("invite-result-step"));
    // Created before the click, so that it is already in place when the message is shown.
    SnackRecorder snacks;
    click(item(QStringLiteral("copyInviteLink")));
    EXPECT_EQ(clipboard(), link);
    EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains("Invite link copied!"); }));
    click(item(QStringLiteral("createInviteDone")));
    // The round ends with the dialog gone, so that the next one starts from the page and finds a
    // newly opened dialog with its boxes at the first choice.
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("createInviteDone")) == nullptr; }));
    // The created invite heads the page's list.
    EXPECT_NE(item(QStringLiteral("inviteTile_") + *code), nullptr);
  }
}

TEST_F(InviteViewsTest, TilesShowUsesAndExpiryAndCopyTheBareCode) {
  seedInvite("full-code", 10, 10, std::nullopt);
  // The extra 30 seconds are slack for the time between seeding and reading. 2730 s is cut to 45
  // minutes and stays so until more than 30 s have passed; exactly 2700 s would drop to 44 after
  // one second. The hour and day rows use the same margin.
  seedInvite("soon-code", 1, std::nullopt, 45 * 60 + 30);
  seedInvite("hours-code", 0, 5, 5 * 3600 + 30);
  seedInvite("days-code", 2, 25, 3 * 86400 + 30);
  seedInvite("gone-code", 0, std::nullopt, -60);
  openPage();
  // The invite seeded last is awaited, so the rows are not read before the list has arrived.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("inviteTile_gone-code")) != nullptr; }));
  const struct {
    const char* code;
    const char* uses;
    const char* usesTint;
    const char* expiry;
    const char* expiryTint;
    bool inactive;
  } cases[] = {
      {"full-code", "10 / 10 uses", "error", "Never expires", "primary", true},
      {"soon-code", "1 uses", "primary", "45m remaining", "error", false},
      {"hours-code", "0 / 5 uses", "primary", "5h remaining", "orange", false},
      {"days-code", "2 / 25 uses", "primary", "3d remaining", "primary", false},
      {"gone-code", "0 uses", "primary", "Expired", "error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const QString tile = QStringLiteral("inviteTile_") + QString::fromLatin1(c.code);
    ASSERT_NE(item(tile), nullptr);
    EXPECT_EQ(chip(tile, "usesChip", "label"), QString::fromUtf8(c.uses));
    EXPECT_EQ(chip(tile, "usesChip", "tintName"), QString::fromUtf8(c.usesTint));
    EXPECT_EQ(chip(tile, "expiryChip", "label"), QString::fromUtf8(c.expiry));
    EXPECT_EQ(chip(tile, "expiryChip", "tintName"), QString::fromUtf8(c.expiryTint));
    EXPECT_EQ(item(tile)->property("inactive").toBool(), c.inactive);
  }
  shoot(QStringLiteral("invite-list"));
  SnackRecorder snacks;
  // Every tile has a copy button with this name, so it is looked up within one tile. The clipboard
  // then holds the code alone, where the create dialog copies a whole link.
  click(within(QStringLiteral("inviteTile_days-code"), QStringLiteral("copyInviteCode")));
  EXPECT_EQ(clipboard(), QStringLiteral("days-code"));
  EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains("Invite code copied!"); }));
}

TEST_F(InviteViewsTest, DeletingAsksFirstAndCancellingKeepsTheList) {
  seedInvite("keep-code", 0, std::nullopt, std::nullopt);
  openPage();
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("inviteTile_keep-code")) != nullptr; }));
  // With a single invite seeded, the plain name can mean one button only.
  click(item(QStringLiteral("deleteInvite")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("channelConfirmText")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Delete Invite"});
  EXPECT_EQ(texts(QStringLiteral("channelConfirmText")),
            QStringList{"Delete invite code \"keep-code\"?"});
  click(item(QStringLiteral("channelConfirmCancel")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("channelConfirmText")) == nullptr; }));
  // Checked after the dialog has closed, so a request sent by cancelling would have had its chance
  // to be counted.
  EXPECT_EQ(server().callCount(kDeleteInvite), 0);
  click(item(QStringLiteral("deleteInvite")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("channelConfirmDanger")) != nullptr; }));
  click(item(QStringLiteral("channelConfirmDanger")));
  // The deleted invite was the only one, so the empty state shows that the deletion went through
  // and the page followed it. After this wait the recorded request can be read.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("invitesEmpty")) != nullptr; }));
  EXPECT_EQ(lastRequest<::marlune::DeleteInviteRequest>(server(), kDeleteInvite).code(),
            "keep-code");
}

TEST_F(InviteViewsTest, TheInviteStatesErrorTextsShowOnThePageAndInTheDialog) {
  fake::Scripted refused;
  refused.code = grpc::StatusCode::PERMISSION_DENIED;
  refused.message = "missing permission";
  // Scripted before the page opens, because opening is what triggers the list call. The refusal
  // must serve one call only, since the retry below is expected to succeed and reach the empty
  // state.
  server().script(kList, refused);
  openPage();
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("invitesRetry")) != nullptr; }));
  // The text is chosen from the status code: the server's own message, "missing permission", is
  // not what the user sees.
  EXPECT_EQ(texts(QStringLiteral("invitesErrorText")),
            QStringList{"You do not have permission to manage invites"});
  click(item(QStringLiteral("invitesRetry")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("invitesEmpty")) != nullptr; }));
  shoot(QStringLiteral("invite-list-empty"));

  fake::Scripted broken;
  broken.code = grpc::StatusCode::INTERNAL;
  broken.message = "boom";
  // INTERNAL has no text of its own in this state, so the general one is expected, again without
  // the server's "boom".
  server().script(kCreate, broken);
  click(item(QStringLiteral("emptyCreateInvite")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("createInviteSubmit")) != nullptr; }));
  click(item(QStringLiteral("createInviteSubmit")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("createInviteError")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("createInviteError")),
            QStringList{"An error occurred. Please try again."});
  // The dialog stays on its first step after a failure, so the user can submit again with the same
  // choices.
  EXPECT_NE(item(QStringLiteral("createInviteSubmit")), nullptr);
}

// Adds an invite to s9, which is not among the user's servers unless a test seeds it there. Its
// member count of 1 lets the preview test pin the label "1 members", which has no singular form.
class JoinDialogTest : public InviteViewsTest {
 protected:
  void SetUp() override {
    InviteViewsTest::SetUp();
    seedInvite("join-code", 0, std::nullopt, std::nullopt, "s9", "Stargazers", 1);
  }
  // The dialog is created from a Component at run time, so the scene needs a host item and a
  // function that the test can call. An empty initialCode opens it on the code field; this helper
  // waits for that field and so does not suit a code that leads straight to the preview.
  void openDialog(const QString& initialCode = {}) {
    showScene(
        "  Item { id: host; anchors.fill: parent }\n"
        "  Component { id: joinDialog; JoinByInviteDialog {} }\n"
        "  function openJoin(code) {\n"
        "    const d = joinDialog.createObject(EncryptionViews.hostFor(host),\n"
        "        {initialCode: code, destroyOnClose: true})\n"
        "    d.open()\n"
        "  }");
    // Functions declared in QML take their arguments as QVariant, so the string must be passed as
    // one for the call to find the method.
    QMetaObject::invokeMethod(root.get(), "openJoin", Q_ARG(QVariant, initialCode));
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("inviteCodeFieldInput")) != nullptr; }));
    settle();
  }
  // Sets the text as a whole instead of typing it, which also replaces whatever the previous round
  // left in the field. The field must be on screen, so a caller that is on the preview has to go
  // back first.
  void enter(const QString& text) {
    item(QStringLiteral("inviteCodeFieldInput"))->setProperty("text", text);
    click(item(QStringLiteral("joinInviteContinue")));
  }
};

TEST_F(JoinDialogTest, LinksAndBareCodesPreviewOneCodeAndOtherTextsGoAsTyped) {
  openDialog();
  // Built with the same host that the client uses to recognise links; with a fixed host the row
  // would depend on the configured endpoint.
  const QString web =
      invite_rules::inviteLink(QStringLiteral("join-code"), Endpoints::current().webHost());
  const struct {
    QString text;
    std::string sent;
    bool previews;
  } cases[] = {
      {QStringLiteral("marlune://invite/join-code"), "join-code", true},
      {web, "join-code", true},
      {QStringLiteral("  join-code  "), "join-code", true},
      {QStringLiteral("https://elsewhere.test/invite/join-code"),
       "https://elsewhere.test/invite/join-code", false},
      {QStringLiteral("marlune://invite/ab_cd"), "marlune://invite/ab_cd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const int before = server().callCount(kGet);
    enter(c.text);
    // Waiting for the count first makes sure that the request read next belongs to this row and
    // not to the one before.
    ASSERT_TRUE(spinUntil([&] { return server().callCount(kGet) == before + 1; }));
    EXPECT_EQ(lastRequest<::marlune::GetInviteRequest>(server(), kGet).code(), c.sent);
    // Three spellings lead to one code and one preview. The last two rows still send a request,
    // with the whole text as the code; the fake has no such invite, and the error appears at the
    // field instead of a card.
    if (c.previews) {
      ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("invitePreviewCard")) != nullptr; }));
      EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Join Server"});
      EXPECT_EQ(texts(QStringLiteral("invitePreviewName")), QStringList{"Stargazers"});
      EXPECT_EQ(texts(QStringLiteral("invitePreviewMembers")), QStringList{"1 members"});
      if (c.sent == "join-code" && c.text == web) shoot(QStringLiteral("join-invite-preview"));
      click(item(QStringLiteral("joinInviteBack")));
      // The next round's enter() needs the code field, so the dialog must be back on its first
      // step.
      ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("joinInviteContinue")) != nullptr; }));
    } else {
      ASSERT_TRUE(spinUntil([&] {
        return texts(QStringLiteral("inviteCodeFieldError")) == QStringList{"Invalid invite code"};
      }));
      EXPECT_EQ(item(QStringLiteral("invitePreviewCard")), nullptr);
    }
  }
  // An empty field asks nothing.
  const int before = server().callCount(kGet);
  enter(QStringLiteral("   "));
  // There is no event to wait for when nothing should happen, so settling gives an unwanted
  // request time to show up before the count is compared.
  settle();
  EXPECT_EQ(server().callCount(kGet), before);
}

TEST_F(JoinDialogTest, JoiningAServerAlreadyListedSelectsItAndCloses) {
  // seedServer lists "me" as a member and loads the client's servers, so s9 is in the list before
  // the dialog opens.
  seedServer("s9", "u-owner");
  // Taken after the seeding, so that the equal size at the end shows that joining did not add s9 a
  // second time.
  const auto listed = container->read(serversProvider).state().servers.size();
  openDialog();
  enter(QStringLiteral("join-code"));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("joinInviteJoin")) != nullptr; }));
  settle();
  const int joins = server().callCount(kJoin);
  click(item(QStringLiteral("joinInviteJoin")));
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kJoin) == joins + 1; }));
  // The dialog closes once the server is listed and selected.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("invitePreviewCard")) == nullptr; }));
  EXPECT_EQ(lastRequest<::marlune::JoinServerByInviteRequest>(server(), kJoin).invite_code(),
            "join-code");
  EXPECT_EQ(container->read(serversProvider).state().servers.size(), listed);
  // Joining has to select the server even though the list itself did not change.
  EXPECT_EQ(container->read(serversProvider).state().selectedServerId, QStringLiteral("s9"));
}

// Expired, used-up and banned invites still give a preview; the refusal comes with the join
// request. Each row therefore goes through the preview and presses Join there.
TEST_F(JoinDialogTest, AFailedJoinStaysOnThePreviewWithTheMappedError) {
  seedInvite("expired-code", 0, std::nullopt, -60);
  seedInvite("full-code", 1, 1, std::nullopt);
  seedInvite("banned-code", 0, std::nullopt, std::nullopt, "s8", "Closed Club");
  {
    // Bans are kept by server id, and this one names the signed-in user. The invite to s8 is
    // otherwise valid, so the ban is the one reason for its refusal.
    auto& store = server().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    auto& ban = store.bans["s8"].emplace_back();
    ban.set_user_id("me");
    ban.set_server_id("s8");
  }
  const struct {
    const char* code;
    const char* shown;
  } cases[] = {
      {"expired-code", "This invite has expired"},
      {"full-code", "This invite has reached its maximum uses"},
      {"banned-code", "You are banned from this server"},
  };
  openDialog();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    enter(QString::fromLatin1(c.code));
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("joinInviteJoin")) != nullptr; }));
    settle();
    click(item(QStringLiteral("joinInviteJoin")));
    ASSERT_TRUE(spinUntil(
        [&] { return texts(QStringLiteral("invitePreviewErrorText")) == QStringList{c.shown}; }));
    EXPECT_NE(item(QStringLiteral("joinInviteJoin")), nullptr);
    // A refused join must not move the selection to the server behind the invite. This matters for
    // the last row, the one that leads to s8.
    EXPECT_NE(container->read(serversProvider).state().selectedServerId, QStringLiteral("s8"));
    click(item(QStringLiteral("joinInviteBack")));
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("joinInviteContinue")) != nullptr; }));
  }
  {
    // The shared TearDown empties servers, roles, members and invites but not bans, and the fake
    // server outlives the test, so the ban is removed here.
    auto& store = server().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    store.bans.clear();
  }
}

TEST_F(JoinDialogTest, ACodeSetBeforeTheShellOpensTheDialogOnceWithItsPreview) {
  // Set before the scene exists, so the handler must pick up a code that is already waiting and
  // cannot rely on a change signal alone.
  container->read(pendingInviteCodeProvider).set(QStringLiteral("join-code"));
  const int before = server().callCount(kGet);
  showScene("  PendingInviteHandler { anchors.fill: parent }");
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("invitePreviewCard")) != nullptr; }));
  EXPECT_EQ(server().callCount(kGet), before + 1);
  // Opening the dialog uses up the code; if it stayed, the handler could open a second dialog for
  // the same invite.
  EXPECT_TRUE(container->read(pendingInviteCodeProvider).state().isEmpty());
  // A second dialog or preview request could come a little later than the first, so both counts
  // are checked again after settling.
  settle();
  EXPECT_EQ(all(QStringLiteral("invitePreviewCard")).size(), 1);
  EXPECT_EQ(server().callCount(kGet), before + 1);
}

TEST_F(JoinDialogTest, ACodeArrivingByLinkWhileTheShellRunsOpensTheDialogOnceWithoutALoop) {
  QStringList warnings;
  // Connected before the scene loads, so that warnings raised while it is built are collected too.
  // The QML engine reports binding loops as warnings, and clearing the code while reacting to its
  // change is where such a loop could arise.
  QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& errors) {
    for (const QQmlError& e : errors) warnings << e.toString();
  });
  showScene("  PendingInviteHandler { anchors.fill: parent }");
  // Lets the handler start with no code waiting, so that the set() below reaches it as a change,
  // unlike in the previous test.
  settle();
  const int before = server().callCount(kGet);
  container->read(pendingInviteCodeProvider).set(QStringLiteral("join-code"));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("invitePreviewCard")) != nullptr; }));
  EXPECT_TRUE(container->read(pendingInviteCodeProvider).state().isEmpty());
  settle();
  EXPECT_EQ(all(QStringLiteral("invitePreviewCard")).size(), 1);
  EXPECT_EQ(server().callCount(kGet), before + 1);
  // The warnings are joined into the failure message, so a binding loop shows up with its place in
  // the QML.
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace marlune
