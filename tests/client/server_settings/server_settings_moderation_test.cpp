// The Bans and Mutes tabs and the ownership transfer on screen over the fake
// server: the time lines against the page's "now", lifting with its
// messages, the transfer's candidates, its typed confirmation and a refusal
// that keeps the confirm step.
#include "server_settings_fixture.h"

#include "features/settings/presentation/server_settings_qml.h"

namespace marlune {
namespace {

using namespace server_settings_testing;

// Seeds members, bans and mutes in the fake server's store, opens the page on them, and checks the
// texts, the snack bars and the requests that reach the server. The sanctions tests set the
// model's clock between the page becoming ready and the tab being chosen, so ages come out exact
// however long the run takes. The transfer tests walk the dialog from the candidate list to the
// typed name. The store has to be filled before the page opens, and seedServer has to come first
// because it clears the server's bans and mutes.
const std::string kUnban = "/marlune.ModerationService/UnbanMember";
const std::string kUnmute = "/marlune.ModerationService/UnmuteMember";
const std::string kTransfer = "/marlune.ServerService/TransferOwnership";

class SanctionsTabTest : public ServerSettingsViewTest {
 protected:
  // The page's "now", to the second.
  const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
  // A negative argument gives a moment ahead: ago(-30) is 30 seconds after now, which the mute
  // cases use for expiries.
  std::int64_t ago(std::int64_t seconds) const { return now.toSecsSinceEpoch() - seconds; }

  // Takes the store's mutex itself, so call it without holding that lock, and after seedServer,
  // which would clear the entry again.
  void addBan(const std::string& serverId, const std::string& userId, const std::string& name,
              std::int64_t at, const std::string& reason = "") {
    std::lock_guard lock(store().mutex);
    auto& b = store().bans[serverId].emplace_back();
    b.set_user_id(userId);
    b.set_server_id(serverId);
    b.set_reason(reason);
    b.mutable_banned_at()->set_seconds(at);
    b.mutable_user()->set_id(userId);
    b.mutable_user()->set_username(name);
  }
  void addMute(const std::string& serverId, const std::string& userId, const std::string& name,
               std::int64_t at, std::int64_t ends, const std::string& reason = "") {
    std::lock_guard lock(store().mutex);
    auto& m = store().mutes[serverId].emplace_back();
    m.set_user_id(userId);
    m.set_server_id(serverId);
    m.set_reason(reason);
    m.set_muted_at(at);
    // With 0 the expiry field stays unset, which the mute line shows as "Permanent".
    if (ends != 0) m.set_expires_at(ends);
    m.mutable_user()->set_id(userId);
    m.mutable_user()->set_username(name);
  }
  // Waits for the owner flag, so the server must have been seeded without rights bits. The clock
  // can be set only on the model the page has created, hence after awaitReady.
  void openWithNow(const QString& id, const QString& tab) {
    awaitPermissions(id, 0, true);
    openPage(id);
    awaitReady();
    auto* model = qobject_cast<ServerSettingsModel*>(page()->property("model").value<QObject*>());
    // A failed ASSERT leaves only this helper; the calling test carries on without the tab
    // selected.
    ASSERT_NE(model, nullptr);
    model->setNow(now);
    selectTab(tab);
  }
};

TEST_F(SanctionsTabTest, BanTimesCutWholeUnits) {
  seedServer("bt");
  struct Case {
    std::string user;
    std::int64_t ago;
    QString line;
  };
  // A part of a unit is dropped, not rounded: 36 hours is one day, 45 days one month. Minutes are
  // no unit of their own here, so 59 of them still read "just now".
  const Case cases[] = {
      {"u-400d", 400 * 86400, "Banned 1y ago"}, {"u-45d", 45 * 86400, "Banned 1mo ago"},
      {"u-36h", 36 * 3600, "Banned 1d ago"},    {"u-59m", 59 * 60, "Banned just now"},
      {"u-2h", 2 * 3600, "Banned 2h ago"},
  };
  // Dropping the first two characters turns the id "u-36h" into the name "36h".
  for (const Case& c : cases) addBan("bt", c.user, c.user.substr(2), ago(c.ago), "");
  addBan("bt", "u-why", "", ago(3 * 86400), "Spamming links");
  openWithNow("bt", "bans");
  for (const Case& c : cases) {
    const QString tile = QStringLiteral("sanctionTile_") + QString::fromStdString(c.user);
    ASSERT_NE(inside(tile, "sanctionTime"), nullptr) << c.user;
    EXPECT_EQ(inside(tile, "sanctionTime")->property("text").toString(), c.line) << c.user;
    // These bans were added with an empty reason, so their tiles must show no reason line at all.
    EXPECT_EQ(inside(tile, "sanctionReason"), nullptr) << c.user;
  }
  EXPECT_EQ(inside("sanctionTile_u-why", "sanctionReason")->property("text").toString(),
            "Spamming links");
  // No name and no avatar: "?".
  EXPECT_EQ(inside("sanctionTile_u-why", "avatarLetter")->property("text").toString(), "?");
  EXPECT_EQ(texts("tabTitle"), QStringList{"Bans"});
  shoot(QStringLiteral("server-settings-bans"));
}

TEST_F(SanctionsTabTest, MuteLinesCarryTheirExpiry) {
  seedServer("mt");
  // Each mute starts three days before now, so only the expiry part differs between the lines.
  const std::int64_t start = ago(3 * 86400);
  struct Case {
    std::string user;
    std::int64_t ends;  // 0: none
    QString line;
  };
  // The expiry is cut the same way: 90 minutes gives 1h, 25 hours 1d, and 5 minutes 10 seconds 5m.
  // One second past the end is already "Expired", and 30 seconds ahead is too short for a count,
  // hence "Expires soon".
  const Case cases[] = {
      {"u-perm", 0, QString::fromUtf8("Muted 3d ago \u00B7 Permanent")},
      {"u-past", ago(1), QString::fromUtf8("Muted 3d ago \u00B7 Expired")},
      {"u-soon", ago(-30), QString::fromUtf8("Muted 3d ago \u00B7 Expires soon")},
      {"u-90m", ago(-90 * 60), QString::fromUtf8("Muted 3d ago \u00B7 Expires in 1h")},
      {"u-25h", ago(-25 * 3600), QString::fromUtf8("Muted 3d ago \u00B7 Expires in 1d")},
      {"u-5m", ago(-5 * 60 - 10), QString::fromUtf8("Muted 3d ago \u00B7 Expires in 5m")},
  };
  for (const Case& c : cases) addMute("mt", c.user, c.user.substr(2), start, c.ends, "too loud");
  openWithNow("mt", "mutes");
  for (const Case& c : cases) {
    const QString tile = QStringLiteral("sanctionTile_") + QString::fromStdString(c.user);
    ASSERT_NE(inside(tile, "sanctionTime"), nullptr) << c.user;
    EXPECT_EQ(inside(tile, "sanctionTime")->property("text").toString(), c.line) << c.user;
  }
  shoot(QStringLiteral("server-settings-mutes"));
}

TEST_F(SanctionsTabTest, LiftingAsksFirstAndReportsTheOutcome) {
  struct Case {
    QString tab;
    std::string method;
    QString title;
    QString text;
    QString failure;
    QString success;
    QString emptyTitle;
  };
  const Case cases[] = {
      {"bans", kUnban, "Unban dave?", "This user will be able to rejoin the server.",
       "Failed to unban user", "dave has been unbanned", "No banned users"},
      {"mutes", kUnmute, "Unmute dave?", "This user will be able to send messages again.",
       "Failed to unmute user", "dave has been unmuted", "No muted users"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab.toStdString());
    // Each round gets a server of its own, so the second does not meet data the first has changed.
    const std::string id = "lift-" + std::to_string(++n);
    seedServer(id);
    // dave gets both a ban and a mute in each round. The tile is named after the user id in both
    // tabs, so the same lookup serves either case.
    addBan(id, "u-dave", "dave", ago(3600));
    addMute(id, "u-dave", "dave", ago(3600), 0);
    openWithNow(QString::fromStdString(id), c.tab);
    const QString tile = QStringLiteral("sanctionTile_u-dave");
    // Cancel sends nothing.
    click(inside(tile, "liftButton"));
    ASSERT_TRUE(spinUntil([&] { return item("confirmCancel") != nullptr; }));
    EXPECT_EQ(texts("dialogTitle"), QStringList{c.title});
    EXPECT_EQ(texts("confirmText"), QStringList{c.text});
    click(item("confirmCancel"));
    ASSERT_TRUE(spinUntil([&] { return item("confirmCancel") == nullptr; }));
    // The two cases use different methods, so the calls of the first round do not count here.
    EXPECT_EQ(server().callCount(c.method), 0);
    // A refusal keeps the entry.
    refuseNext(c.method);
    // One recorder spans both attempts: the refusal is its first text and the success its second,
    // which is why the later wait is for a size of 2.
    SnackRecorder snacks;
    click(inside(tile, "liftButton"));
    ASSERT_TRUE(spinUntil([&] { return item("confirmAction") != nullptr; }));
    click(item("confirmAction"));
    ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
    EXPECT_EQ(snacks.texts(), QStringList{c.failure});
    EXPECT_NE(item(tile), nullptr);
    // Then it goes.
    click(inside(tile, "liftButton"));
    // The scripted refusal covered one call only, so the same steps now go through.
    ASSERT_TRUE(spinUntil([&] { return item("confirmAction") != nullptr; }));
    click(item("confirmAction"));
    ASSERT_TRUE(spinUntil([&] { return snacks.texts().size() == 2; }));
    EXPECT_EQ(snacks.texts().last(), c.success);
    // dave was the only entry, so lifting him leaves the tab with its empty text.
    EXPECT_TRUE(spinUntil([&] { return texts("emptyTitle") == QStringList{c.emptyTitle}; }));
  }
}

class TransferTest : public ServerSettingsViewTest {
 protected:
  QStringList candidates() const { return texts(QStringLiteral("transferCandidate")); }
  QQuickItem* submit() const { return item(QStringLiteral("transferSubmit")); }
  // openAt without bits seeds "me" as the owner, the one who is offered the transfer. The search
  // field appearing shows that the dialog is up.
  void openTransfer(const QString& id) {
    openAt(id, QStringLiteral("overview"));
    click(item(QStringLiteral("transferOwnershipButton")));
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("transferSearchField")) != nullptr; }));
    settle();
  }
  // Matches the row's text exactly. If no row fits, nothing is clicked and the wait for the
  // confirm field fails the test. The loop stops after its click, because that leaves the
  // candidate list whose rows it is walking.
  void pick(const QString& name) {
    for (QQuickItem* row : all(QStringLiteral("transferCandidate"))) {
      if (row->property("text").toString() == name) {
        click(row);
        break;
      }
    }
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("transferConfirmField")) != nullptr; }));
    settle();
  }
};

TEST_F(TransferTest, NeitherTheOwnerNorTheUserIsACandidateAndTheSearchIsTrimmed) {
  openTransfer("tp");
  // alice is both the owner and the user and is missing; the others stand in the order in which
  // they were seeded.
  EXPECT_EQ(candidates(), (QStringList{"olive", "bob", "Sally"}));
  struct Case {
    QString search;
    QStringList shown;
  };
  // The search text is trimmed and matched anywhere in the name without regard to case: "  AL "
  // finds the "al" in Sally, and "O" finds both olive and bob.
  const Case cases[] = {
      {"  AL ", {"Sally"}},
      {"O", {"olive", "bob"}},
      {"zz", {}},
      {"", {"olive", "bob", "Sally"}},
  };
  for (const Case& c : cases) {
    typeInto(QStringLiteral("transferSearchField"), c.search);
    EXPECT_EQ(candidates(), c.shown) << c.search.toStdString();
    EXPECT_EQ(item(QStringLiteral("transferNoMatch")) != nullptr, c.shown.isEmpty());
  }
}

TEST_F(TransferTest, OnlyTheExactNameConfirmsAndBackStartsAfresh) {
  openTransfer("tc");
  typeInto(QStringLiteral("transferSearchField"), QStringLiteral("b"));
  pick(QStringLiteral("bob"));
  EXPECT_EQ(texts(QStringLiteral("transferChosenName")), QStringList{"bob"});
  struct Case {
    QString typed;
    bool enabled;
  };
  // Unlike the search, the confirmation minds case: "BOB" fails. It does trim, so "  bob " passes.
  for (const Case& c : {Case{"", false}, Case{"BOB", false}, Case{"bo", false},
                        Case{"  bob ", true}, Case{"bob", true}}) {
    typeInto(QStringLiteral("transferConfirmField"), c.typed);
    EXPECT_EQ(submit()->isEnabled(), c.enabled) << c.typed.toStdString();
  }
  shoot(QStringLiteral("server-settings-transfer-confirm"));
  // Leaves half a name behind, so that the empty field after going back and picking again proves
  // the text was dropped. The search text "b", by contrast, is kept.
  typeInto(QStringLiteral("transferConfirmField"), QStringLiteral("bo"));
  click(item(QStringLiteral("transferBack")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("transferSearchField")) != nullptr; }));
  EXPECT_EQ(item(QStringLiteral("transferSearchField"))->property("text").toString(), "b");
  pick(QStringLiteral("bob"));
  EXPECT_EQ(item(QStringLiteral("transferConfirmField"))->property("text").toString(), "");
  EXPECT_EQ(server().callCount(kTransfer), 0);
}

TEST_F(TransferTest, ARefusalKeepsTheConfirmStepAndASuccessEndsTheOwnersDangerZone) {
  openTransfer("tr");
  pick(QStringLiteral("Sally"));
  typeInto(QStringLiteral("transferConfirmField"), QStringLiteral("Sally"));
  refuseNext(kTransfer);
  SnackRecorder snacks;
  click(submit());
  ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
  EXPECT_EQ(snacks.texts(), QStringList{"Failed to transfer ownership."});
  settle();
  EXPECT_EQ(item(QStringLiteral("transferConfirmField"))->property("text").toString(), "Sally");
  // The typed name still matches, so the button comes back without retyping. The wait allows for
  // that happening after the snack bar.
  ASSERT_TRUE(spinUntil([&] { return submit()->isEnabled(); }));
  click(submit());
  ASSERT_TRUE(spinUntil([&] { return snacks.texts().size() == 2; }));
  EXPECT_EQ(snacks.texts().last(), "Ownership transferred to @Sally.");
  const auto sent = requests<::marlune::TransferOwnershipRequest>(kTransfer);
  // The fake server records the refused call too, so the refusal and the success make two.
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent.last().server_id(), "tr");
  // The request names the new owner by user id, not by the typed name.
  EXPECT_EQ(sent.last().new_owner_id(), "u-sally");
  EXPECT_TRUE(spinUntil([&] { return item(QStringLiteral("transferConfirmField")) == nullptr; }));
  // "me" no longer owns the server, so the danger zone goes while the page stays open.
  EXPECT_TRUE(spinUntil([&] { return item(QStringLiteral("serverDangerZone")) == nullptr; }));
}

TEST_F(TransferTest, WithNobodyToPickASnackBarShowsInstead) {
  seedServer("alone");
  {
    std::lock_guard lock(store().mutex);
    // seedServer puts "me" first, so cutting the list to one entry keeps the owner. The block
    // releases the lock before the page starts asking the server, which reads the same store.
    store().members["alone"].resize(1);  // "me" alone
  }
  awaitPermissions("alone", 0, true);
  openPage("alone");
  awaitReady();
  SnackRecorder snacks;
  click(item(QStringLiteral("transferOwnershipButton")));
  ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
  EXPECT_EQ(snacks.texts(), QStringList{"No other members to transfer ownership to."});
  EXPECT_EQ(item(QStringLiteral("transferSearchField")), nullptr);
}

}  // namespace
}  // namespace marlune
