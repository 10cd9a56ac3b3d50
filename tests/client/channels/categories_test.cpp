// The categories state against the fake server over TLS: loads with the
// folded set, the category events of the shown server, the folds in the
// settings file and the reorders that reload once when refused.

#include "features/channels/state/categories_state.h"

#include "channels_test_support.h"
#include "core/services/api/grpc_client.h"
#include "core/storage/settings_store.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace marlune {
namespace {

using namespace channels_testing;

// Full gRPC method paths, used both to make a method refuse and to count its calls on the fake
// server.
const std::string kListCategories = "/marlune.CategoryService/ListCategories";
const std::string kReorderCategories = "/marlune.CategoryService/ReorderCategories";
const std::string kReorderChannels = "/marlune.CategoryService/ReorderChannels";

::marlune::Category wireCategory(const std::string& id, const std::string& serverId, int position) {
  ::marlune::Category c;
  // The name is built from the id, so "a" becomes "cat a", which the event cases below expect
  // until the rename.
  c.set_id(id);
  c.set_server_id(serverId);
  c.set_name("cat " + id);
  c.set_position(position);
  return c;
}

models::CategoryInfo category(const QString& id, const QString& serverId, const QString& name,
                              int position = 0) {
  return {id, serverId, name, position};
}

// Keeps the list's order, so comparing the result checks the order as well as the members.
QStringList categoryIds(const CategoriesState& s) {
  QStringList ids;
  for (const auto& c : s.categories) ids << c.id;
  return ids;
}

class CategoriesTest : public ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    // A real file in a temporary directory, so tests can open it a second time and see what was
    // written.
    settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    CategoriesNotifier::Services s;
    s.client = client.get();
    s.settings = settings.get();
    // Records the server and the number of entries: one entry for s1 becomes "s1:1".
    s.applyChannelOrder = [this](const QString& serverId,
                                 const QList<api::ChannelOrderRecord>& entries) {
      appliedOrders << serverId + QStringLiteral(":") + QString::number(entries.size());
    };
    // A coroutine that finishes at once. The id is taken by value because a reference parameter
    // could dangle if a coroutine were resumed later.
    s.reloadChannels = [this](QString serverId) -> QCoro::Task<> {
      channelReloads << serverId;
      co_return;
    };
    notifier = std::make_unique<CategoriesNotifier>(std::move(s));
  }
  // The notifier holds plain pointers to the client and the settings, so it has to go before they
  // do.
  void disposeOwners() override { notifier.reset(); }
  // Replaces the fake server's whole list, whichever server the categories belong to.
  void setCategories(std::vector<::marlune::Category> categories) {
    state().extension<fake::FakeChannelStore>().with(
        [&](fake::FakeChannelStore::Data& d) { d.categories = std::move(categories); });
  }
  const CategoriesState& now() const { return notifier->state(); }

  // Declared first and so removed last, after the settings store that uses a file in it.
  QTemporaryDir dir;
  std::unique_ptr<SettingsStore> settings;
  std::unique_ptr<CategoriesNotifier> notifier;
  QStringList appliedOrders;
  QStringList channelReloads;
};

TEST_F(CategoriesTest, ALoadShowsTheServersCategoriesAndItsOwnFoldedSet) {
  setCategories(
      {wireCategory("a", "s1", 0), wireCategory("b", "s1", 1), wireCategory("z", "s2", 0)});
  // The two servers fold different ids, so a mix-up of their keys would show. Under s1 the set
  // must be {b}, although "a" is folded for s2 and also exists in s1.
  settings->setStringList(collapsedCategoriesKey(QStringLiteral("s1")), {"b"});
  settings->setStringList(collapsedCategoriesKey(QStringLiteral("s2")), {"a"});
  await(notifier->loadCategories(QStringLiteral("s1")));
  EXPECT_EQ(categoryIds(now()), (QStringList{"a", "b"}));
  EXPECT_EQ(now().collapsedIds, QSet<QString>{"b"});
  EXPECT_EQ(notifier->categoriesModel()->rowCount(), 2);

  // Another server: the old list stays while loading; a failure keeps it with the error.
  bool sawOldWhileLoading = false;
  auto watch = notifier->listen([&](const CategoriesState&, const CategoriesState& next) {
    // Collected with |= because the later state, no longer loading, would otherwise overwrite the
    // hit. The subscription is kept in `watch` so that it lasts through the load.
    sawOldWhileLoading |= next.isLoading && categoryIds(next) == QStringList{"a", "b"};
  });
  // Good for one call: the next load of s2 succeeds without anything being reset.
  refuse(kListCategories);
  await(notifier->loadCategories(QStringLiteral("s2")));
  EXPECT_TRUE(sawOldWhileLoading);
  EXPECT_EQ(categoryIds(now()), (QStringList{"a", "b"}));
  EXPECT_TRUE(now().hasError());
  EXPECT_FALSE(now().isLoading);

  await(notifier->loadCategories(QStringLiteral("s2")));
  EXPECT_EQ(categoryIds(now()), QStringList{"z"});
  // The folded set changes together with the list, and the earlier error is cleared.
  EXPECT_EQ(now().collapsedIds, QSet<QString>{"a"});
  EXPECT_FALSE(now().hasError());
}

// The cases run in order on one notifier, and each expects what the earlier ones left. The id "c"
// from the first case therefore stays in the later lists, and "renamed" holds from the update
// onward.
TEST_F(CategoriesTest, CategoryEventsChangeOnlyTheShownServersList) {
  setCategories({wireCategory("a", "s1", 0), wireCategory("b", "s1", 1)});
  await(notifier->loadCategories(QStringLiteral("s1")));
  using T = models::ChannelEventType;
  struct Case {
    const char* name;
    T type;
    // Empty for an event that carries no category; such an event must leave the list as it is.
    std::optional<models::CategoryInfo> category;
    QStringList ids;
    QString nameOfA;
  };
  const std::vector<Case> cases = {
      {"created", T::categoryCreated, category("c", "s1", "new"), {"a", "b", "c"}, "cat a"},
      {"created again", T::categoryCreated, category("c", "s1", "again"), {"a", "b", "c"}, "cat a"},
      {"created elsewhere",
       T::categoryCreated,
       category("x", "s2", "other"),
       {"a", "b", "c"},
       "cat a"},
      {"updated", T::categoryUpdated, category("a", "s1", "renamed"), {"a", "b", "c"}, "renamed"},
      {"updated, unknown",
       T::categoryUpdated,
       category("q", "s1", "q"),
       {"a", "b", "c"},
       "renamed"},
      {"updated elsewhere",
       T::categoryUpdated,
       category("a", "s2", "foreign"),
       {"a", "b", "c"},
       "renamed"},
      {"deleted elsewhere",
       T::categoryDeleted,
       category("b", "s2", ""),
       {"a", "b", "c"},
       "renamed"},
      {"deleted", T::categoryDeleted, category("b", "s1", ""), {"a", "c"}, "renamed"},
      {"no category", T::categoryDeleted, std::nullopt, {"a", "c"}, "renamed"},
      {"a channel event", T::created, category("d", "s1", "d"), {"a", "c"}, "renamed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    models::ChannelEvent event;
    event.type = c.type;
    event.category = c.category;
    notifier->handleCategoryEvent(event);
    EXPECT_EQ(categoryIds(now()), c.ids);
    // "a" is not deleted in any case and stays in front, so first() keeps meaning "a". This
    // catches an update with the same id but another server's id, which must not change the name
    // to "foreign".
    EXPECT_EQ(now().categories.first().name, c.nameOfA);
  }
}

// No load comes first: folding works on the ids alone.
TEST_F(CategoriesTest, FoldsArePerServerInTheSettingsFile) {
  notifier->toggleCollapsed(QStringLiteral("a"), QStringLiteral("s1"));
  notifier->toggleCollapsed(QStringLiteral("b"), QStringLiteral("s1"));
  EXPECT_EQ(now().collapsedIds, (QSet<QString>{"a", "b"}));
  // A second store on the same file shows that the folds reached the disk and not just the memory
  // of the first store.
  SettingsStore reread(dir.filePath(QStringLiteral("settings.ini")));
  EXPECT_EQ(reread.getStringList(collapsedCategoriesKey(QStringLiteral("s1"))),
            (QStringList{"a", "b"}));
  // Folding in s1 must not even create a key for s2.
  EXPECT_FALSE(reread.contains(collapsedCategoriesKey(QStringLiteral("s2"))));
  // Twice returns to the former set, written each time.
  notifier->toggleCollapsed(QStringLiteral("b"), QStringLiteral("s1"));
  // The second toggle of "b" takes it out again: {a, b} becomes {a}.
  EXPECT_EQ(now().collapsedIds, QSet<QString>{"a"});
  EXPECT_EQ(SettingsStore(dir.filePath(QStringLiteral("settings.ini")))
                .getStringList(collapsedCategoriesKey(QStringLiteral("s1"))),
            QStringList{"a"});
}

TEST_F(CategoriesTest, ReordersShowAtOnceAndEachRefusalReloadsOnce) {
  setCategories({wireCategory("a", "s1", 0), wireCategory("b", "s1", 1)});
  state().extension<fake::FakeChannelStore>().with(
      [](fake::FakeChannelStore::Data& d) { d.channels = {wireChannel("t1", "text", "s1")}; });
  await(notifier->loadCategories(QStringLiteral("s1")));
  // Forgets the first load, so the counts below cover just the reloads caused by reorders.
  state().clearCalls();

  // Accepted: the guess stays, nothing reloads.
  std::optional<CategoriesState> shown;
  auto watch = notifier->listen([&](const CategoriesState&, const CategoriesState& next) {
    // Keeps the first state published after the call, which is the guess made before the server's
    // answer.
    if (!shown) shown = next;
  });
  // "a" is listed twice and the last entry counts: its position goes to 1, not 5. The list itself
  // is not sorted again for the guess, so index 0 is still "a" with position 1 and index 1 is "b"
  // with 0.
  await(notifier->reorderCategories(QStringLiteral("s1"), {{"a", 5}, {"b", 0}, {"a", 1}}));
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->categories[0].position, 1);
  EXPECT_EQ(shown->categories[1].position, 0);
  EXPECT_EQ(state().callCount(kListCategories), 0);

  // Refused: exactly one reload puts the server's order back.
  refuse(kReorderCategories);
  await(notifier->reorderCategories(QStringLiteral("s1"), {{"b", 7}}));
  EXPECT_EQ(state().callCount(kListCategories), 1);
  for (const auto& c : now().categories) {
    // The reload brings a = 1 and b = 0, the order accepted a moment ago, and not the 0 and 1 of
    // the start. The guessed 7 for "b" is gone.
    EXPECT_EQ(c.position, c.id == QStringLiteral("a") ? 1 : 0) << c.id.toStdString();
  }

  // The entry names no category, just the channel and its position.
  await(notifier->reorderChannels(QStringLiteral("s1"), {{std::nullopt, "t1", 0}}));
  EXPECT_TRUE(channelReloads.isEmpty());
  refuse(kReorderChannels);
  await(notifier->reorderChannels(QStringLiteral("s1"), {{std::nullopt, "t1", 0}}));
  EXPECT_EQ(channelReloads, QStringList{"s1"});
  // The order was applied in both attempts, the refused one included, since it is shown before the
  // server answers. The refusal is then made good by the one channel reload.
  EXPECT_EQ(appliedOrders, (QStringList{"s1:1", "s1:1"}));
}

TEST_F(CategoriesTest, CreateRenameAndDeleteOnlyLogTheirFailures) {
  await(notifier->loadCategories(QStringLiteral("s1")));
  testing::LogCapture logs;
  // One refusal for each of the three calls below, as a refusal is used up by a single call.
  for (const std::string method : {"CreateCategory", "UpdateCategory", "DeleteCategory"}) {
    refuse("/marlune.CategoryService/" + method);
  }
  const auto before = notifier->state().categories.size();
  await(notifier->createCategory(QStringLiteral("s1"), QStringLiteral("n")));
  await(notifier->updateCategory(QStringLiteral("a"), QStringLiteral("n"), 0));
  await(notifier->deleteCategory(QStringLiteral("a")));
  // A failed change must alter neither the list nor the error field; the log is where it shows.
  EXPECT_EQ(notifier->state().categories.size(), before);
  EXPECT_FALSE(now().hasError());
  const QString text = logs.text();
  for (const char* line : {"Failed to create category: ", "Failed to update category: ",
                           "Failed to delete category: "}) {
    EXPECT_TRUE(text.contains(QString::fromLatin1(line))) << line;
  }
}

}  // namespace
}  // namespace marlune
