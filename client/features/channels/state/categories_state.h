#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/channel_models.h"
#include "core/state/answer.h"
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace marlune {
class SettingsStore;
}

namespace marlune::api {
class GrpcClient;
struct ChannelOrderRecord;
struct CategoryOrderRecord;
}  // namespace marlune::api

namespace marlune {

// One category header of the channel list; the category id is the key.
struct CategoryRow {
  Q_GADGET
  Q_PROPERTY(QString categoryId MEMBER categoryId CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(int position MEMBER position CONSTANT)
  Q_PROPERTY(bool collapsed MEMBER collapsed CONSTANT)
 public:
  QString categoryId;
  QString name;
  int position = 0;
  bool collapsed = false;

  QString key() const { return categoryId; }
  bool operator==(const CategoryRow&) const = default;
};

// The categories of the server whose channels were last loaded, with the
// ones folded shut there. Replaced whole; a copy never keeps `error` unless
// it gives one.
struct CategoriesState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
 public:
  QList<models::CategoryInfo> categories;  // in the order received; views sort by position
  bool isLoading = false;
  std::optional<QString> error;  // the last load's failure
  QSet<QString> collapsedIds;

  struct Changes {
    std::optional<QList<models::CategoryInfo>> categories;
    std::optional<bool> isLoading;
    std::optional<QString> error;  // never carried over
    std::optional<QSet<QString>> collapsedIds;
  };
  CategoriesState copyWith(Changes changes) const;

  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
};

// The settings-store key of a server's folded categories.
QString collapsedCategoriesKey(const QString& serverId);

// What views call on the categories state; every call answers an Answer.
class CategoriesQmlOperations : public state::Notifier<CategoriesState> {
  Q_OBJECT
  Q_PROPERTY(marlune::CategoriesState state READ state NOTIFY changed)
 public:
  using Notifier::Notifier;
  // Sends the request; the category shows when its event arrives.
  Q_INVOKABLE marlune::Answer* createCategory(const QString& serverId, const QString& name);
  Q_INVOKABLE marlune::Answer* toggleCollapsed(const QString& categoryId, const QString& serverId);
  // Started without waiting for the server; the category event shows the result.
  Q_INVOKABLE marlune::Answer* renameCategory(const QString& categoryId, const QString& name,
                                              int position);
  Q_INVOKABLE marlune::Answer* deleteCategory(const QString& categoryId);
  // A new category named `name` holding the target row's channel and then the
  // dropped one; any failure is ignored (a created category stays).
  Q_INVOKABLE marlune::Answer* groupChannels(const QString& serverId, const QString& name,
                                             const QString& targetChannelId,
                                             const QString& droppedChannelId);
};

// Owns CategoriesState ("categories"). It has no stream: the channel-event
// stream hands it the category events.
class CategoriesNotifier : public marlune::CategoriesQmlOperations {
  Q_OBJECT
  Q_PROPERTY(marlune::state::KeyedListModel* categories READ categoriesModel CONSTANT)

 public:
  struct Services {
    api::GrpcClient* client = nullptr;
    SettingsStore* settings = nullptr;
    // The channels state: the optimistic channel order and a channel reload.
    std::function<void(const QString& serverId, const QList<api::ChannelOrderRecord>& entries)>
        applyChannelOrder;
    std::function<QCoro::Task<>(QString serverId)> reloadChannels;
  };

  explicit CategoriesNotifier(Services services, QObject* parent = nullptr);
  ~CategoriesNotifier() override;

  state::KeyedListModel* categoriesModel() { return &model_; }
  // The server of the last load; none before the first.
  const std::optional<QString>& serverId() const { return serverId_; }

  // Never fails: a failure keeps the list and sets `error`.
  QCoro::Task<> loadCategories(QString serverId);
  // Applies a category event of the loaded server; others are ignored.
  void handleCategoryEvent(const models::ChannelEvent& event);
  // The result arrives as category events; failures are only logged.
  QCoro::Task<> createCategory(QString serverId, QString name);
  QCoro::Task<> updateCategory(QString categoryId, QString name, int position);
  QCoro::Task<> deleteCategory(QString categoryId);
  // Shown at once; a refusal reloads from the server.
  QCoro::Task<> reorderCategories(QString serverId, QList<api::CategoryOrderRecord> entries);
  QCoro::Task<> reorderChannels(QString serverId, QList<api::ChannelOrderRecord> entries);
  // Creates the category, then puts the two channels in it; never fails.
  QCoro::Task<> groupChannels(QString serverId, QString name, QString targetChannelId,
                              QString droppedChannelId);
  // Folds or unfolds and writes the server's folded set.
  void toggleCollapsed(const QString& categoryId, const QString& serverId);

 private:
  Services services_;
  std::optional<QString> serverId_;
  state::KeyedListModelOf<CategoryRow> model_;
  state::Subscription mirror_;
  TaskScope tasks_;  // last
};

// The container's categories state; built afresh when the signed-in account
// changes.
extern const state::Provider<CategoriesNotifier> categoriesProvider;

}  // namespace marlune
