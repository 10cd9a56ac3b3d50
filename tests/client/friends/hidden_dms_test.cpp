// Hidden direct messages: one stored set per account, the old shared key
// dropped at every load, nothing stored without a user, and changes made
// right after creation applied on top of the stored set.

#include "features/settings/state/hidden_dms.h"
#include "core/storage/settings_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace marlune {
namespace {

class HiddenDmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
  }
  QTemporaryDir dir;
  std::unique_ptr<SettingsStore> store;
};

TEST_F(HiddenDmsTest, EachAccountSeesOnlyItsOwnSetInTheOrderItWasHidden) {
  {
    // The first pair of notifiers ends with this block, so the second pair has nothing but the
    // store to load from.
    HiddenDmsNotifier alice(store.get(), QStringLiteral("u-alice"));
    alice.hideDm(QStringLiteral("d2"));
    alice.hideDm(QStringLiteral("d1"));
    // Hiding d2 again neither adds a second copy nor moves it behind d1.
    alice.hideDm(QStringLiteral("d2"));
    HiddenDmsNotifier bob(store.get(), QStringLiteral("u-bob"));
    bob.hideDm(QStringLiteral("d9"));
  }
  EXPECT_EQ(store->getStringList(QStringLiteral("hidden_dm_ids_u-alice")),
            (QStringList{"d2", "d1"}));
  HiddenDmsNotifier alice(store.get(), QStringLiteral("u-alice"));
  HiddenDmsNotifier bob(store.get(), QStringLiteral("u-bob"));
  // state() is an unordered set; the order of hiding exists in the stored list alone.
  EXPECT_EQ(alice.state(), (QSet<QString>{"d1", "d2"}));
  EXPECT_EQ(bob.state(), QSet<QString>{"d9"});
  alice.unhideDm(QStringLiteral("d2"));
  EXPECT_EQ(store->getStringList(QStringLiteral("hidden_dm_ids_u-alice")), QStringList{"d1"});
}

TEST_F(HiddenDmsTest, TheOldSharedKeyIsDeletedAtLoadAndNeverApplied) {
  // The value is planted before the notifier is created, since loading is what deletes it.
  store->setStringList(HiddenDmsNotifier::kLegacyKey, {QStringLiteral("old")});
  HiddenDmsNotifier alice(store.get(), QStringLiteral("u-alice"));
  EXPECT_TRUE(alice.state().isEmpty());
  EXPECT_FALSE(store->contains(HiddenDmsNotifier::kLegacyKey));
}

TEST_F(HiddenDmsTest, AHideRightAfterCreationKeepsTheStoredIds) {
  store->setStringList(QStringLiteral("hidden_dm_ids_u-alice"), {QStringLiteral("d1")});
  HiddenDmsNotifier alice(store.get(), QStringLiteral("u-alice"));
  // Nothing is awaited between creation and the hide: were the change applied to a still empty set
  // and written, d1 would be lost from the store.
  alice.hideDm(QStringLiteral("d2"));
  EXPECT_EQ(store->getStringList(QStringLiteral("hidden_dm_ids_u-alice")),
            (QStringList{"d1", "d2"}));
}

TEST_F(HiddenDmsTest, WithoutAUserChangesStayInMemoryAndUnhidingWhatIsNotHiddenWritesNothing) {
  for (const std::optional<QString>& user :
       {std::optional<QString>(), std::optional<QString>("")}) {
    HiddenDmsNotifier nobody(store.get(), user);
    // prefsKey has no value for these users, so the hide changes the set in memory and has no key
    // to be stored under.
    nobody.hideDm(QStringLiteral("d1"));
    EXPECT_TRUE(nobody.state().contains(QStringLiteral("d1")));
    EXPECT_FALSE(HiddenDmsNotifier::prefsKey(user).has_value());
  }
  HiddenDmsNotifier alice(store.get(), QStringLiteral("u-alice"));
  alice.unhideDm(QStringLiteral("d1"));
  // A write would have created the key, so its absence shows that nothing was stored.
  EXPECT_FALSE(store->contains(QStringLiteral("hidden_dm_ids_u-alice")));
  EXPECT_EQ(HiddenDmsNotifier::prefsKey(QStringLiteral("u1")), QStringLiteral("hidden_dm_ids_u1"));
}

}  // namespace
}  // namespace marlune
