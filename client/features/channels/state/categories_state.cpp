/*
 * Holds one server's channel categories and which of them are collapsed, and sends changes to the
 * API. QML calls the CategoriesQmlOperations wrappers, which pass their arguments to the
 * coroutines of CategoriesNotifier and hand back an Answer. The list is filled by loadCategories
 * and then kept current by handleCategoryEvent; create, update and delete only send their request.
 * Reordering changes the local state first and reloads if the request fails. The provider at the
 * end supplies the services and rebuilds the notifier when the account changes.
 */
#include "features/channels/state/categories_state.h"

#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/state/sending.h"
#include "core/storage/settings_store.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channel_list_rules.h"
#include "features/channels/state/channels_state.h"

#include <QHash>

#include <memory>
#include <utility>

namespace marlune {
namespace {

const QString kCategoriesStateTag = QStringLiteral("CategoriesProvider");

void logFailure(const QString& what, const std::exception_ptr& error) {
  log(what + errorText(error), kCategoriesStateTag);
}

}  // namespace

// Fields left out of `changes` keep their value, except `error`, which is always overwritten. So
// any copy that does not name an error clears the previous one: after a failed load, the next
// category event or fold removes its message.
CategoriesState CategoriesState::copyWith(Changes changes) const {
  CategoriesState next;
  next.categories = changes.categories ? std::move(*changes.categories) : categories;
  next.isLoading = changes.isLoading.value_or(isLoading);
  next.error = std::move(changes.error);
  next.collapsedIds = changes.collapsedIds ? std::move(*changes.collapsedIds) : collapsedIds;
  return next;
}

QString collapsedCategoriesKey(const QString& serverId) {
  // One key per server: the id "s1" gives "collapsed_categories_s1".
  return QStringLiteral("collapsed_categories_") + serverId;
}

Answer* CategoriesQmlOperations::createCategory(const QString& serverId, const QString& name) {
  // The cast is unchecked and holds only because the object is a CategoriesNotifier; no other
  // class may derive from this base and use these wrappers. The arguments are captured by value,
  // so the lambda does not depend on the caller's strings.
  auto* self = static_cast<CategoriesNotifier*>(this);
  return Answer::run(this, [self, serverId, name] { return self->createCategory(serverId, name); });
}

Answer* CategoriesQmlOperations::toggleCollapsed(const QString& categoryId,
                                                 const QString& serverId) {
  auto* self = static_cast<CategoriesNotifier*>(this);
  // Folding finishes within the call, with no request to wait for, hence `now` instead of `run`.
  return Answer::now(this,
                     [self, categoryId, serverId] { self->toggleCollapsed(categoryId, serverId); });
}

Answer* CategoriesQmlOperations::renameCategory(const QString& categoryId, const QString& name,
                                                int position) {
  auto* self = static_cast<CategoriesNotifier*>(this);
  // A rename goes through the general update, which also sends the position; the caller passes the
  // current one to leave the category where it is.
  return Answer::run(this, [self, categoryId, name, position] {
    return self->updateCategory(categoryId, name, position);
  });
}

Answer* CategoriesQmlOperations::deleteCategory(const QString& categoryId) {
  auto* self = static_cast<CategoriesNotifier*>(this);
  return Answer::run(this, [self, categoryId] { return self->deleteCategory(categoryId); });
}

Answer* CategoriesQmlOperations::groupChannels(const QString& serverId, const QString& name,
                                               const QString& targetChannelId,
                                               const QString& droppedChannelId) {
  auto* self = static_cast<CategoriesNotifier*>(this);
  return Answer::run(this, [self, serverId, name, targetChannelId, droppedChannelId] {
    return self->groupChannels(serverId, name, targetChannelId, droppedChannelId);
  });
}

CategoriesNotifier::CategoriesNotifier(Services services, QObject* parent)
    : CategoriesQmlOperations(CategoriesState{}, parent), services_(std::move(services)) {
  model_.setParent(this);
  // Rows are built from the whole state, so a fold changes a row's collapsed flag just as a rename
  // changes its name. No other code here writes to the model.
  mirror_ = model_.follow(*this, [](const CategoriesState& s) {
    QList<CategoryRow> rows;
    rows.reserve(s.categories.size());
    for (const auto& c : s.categories) {
      rows.append({c.id, c.name, c.position, s.collapsedIds.contains(c.id)});
    }
    return rows;
  });
}

CategoriesNotifier::~CategoriesNotifier() {
  // Runs before the members are destroyed. The coroutines below pass TaskCancelled on without
  // touching the state or the log.
  tasks_.close();
}

QCoro::Task<> CategoriesNotifier::loadCategories(QString serverId) {
  // Set before the wait, so events for the new server are accepted while its list is still loading
  // and those of the previous server are ignored.
  serverId_ = serverId;
  // The previous server's categories stay on screen meanwhile.
  setState(state().copyWith({.isLoading = true}));
  try {
    auto call = services_.client->listCategories(serverId);
    QList<models::CategoryInfo> categories = co_await tasks_.guard(call);
    // Without a settings store, all categories start unfolded.
    const QStringList folded =
        services_.settings != nullptr
            ? services_.settings->getStringList(collapsedCategoriesKey(serverId))
            : QStringList{};
    // List and folds change in one step, so no row shows up unfolded first. Leaving out `error`
    // clears that of an earlier load.
    setState(state().copyWith({.categories = std::move(categories),
                               .isLoading = false,
                               .collapsedIds = QSet<QString>(folded.begin(), folded.end())}));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    const auto error = std::current_exception();
    logFailure(QStringLiteral("Failed to load categories: "), error);
    // The categories and folds from before stay; only the loading flag and the message change.
    setState(state().copyWith({.isLoading = false, .error = errorText(error)}));
  }
}

void CategoriesNotifier::handleCategoryEvent(const models::ChannelEvent& event) {
  using models::ChannelEventType;
  // Channel events share this type and carry no category.
  if (!event.category) {
    return;
  }
  const models::CategoryInfo& category = *event.category;
  // Only the shown server's categories belong in its list.
  if (!serverId_ || category.serverId != *serverId_) {
    return;
  }
  // Works on a copy and reaches setState only if something changed; the early returns below leave
  // the state as it is.
  QList<models::CategoryInfo> next = state().categories;
  switch (event.type) {
    case ChannelEventType::categoryCreated:
      // The category may already be here, for example from a load that finished before the event
      // came in, and must not be listed twice.
      for (const auto& known : next) {
        if (known.id == category.id) {
          return;
        }
      }
      // Goes to the end whatever its position says; this method does not sort.
      next.append(category);
      break;
    case ChannelEventType::categoryUpdated: {
      bool found = false;
      for (auto& known : next) {
        if (known.id == category.id) {
          known = category;
          found = true;
        }
      }
      // An update for an unknown id is ignored, not treated as a creation.
      if (!found) {
        return;
      }
      break;
    }
    case ChannelEventType::categoryDeleted:
      // removeIf returns how many it removed; 0 means the category was already gone.
      if (next.removeIf([&](const models::CategoryInfo& c) { return c.id == category.id; }) == 0) {
        return;
      }
      break;
    default:
      return;
  }
  setState(state().copyWith({.categories = std::move(next)}));
}

// Does not add the category itself; it appears through handleCategoryEvent or the next load. A
// failed request is logged and the task still ends normally.
QCoro::Task<> CategoriesNotifier::createCategory(QString serverId, QString name) {
  try {
    auto call = services_.client->createCategory(serverId, name);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFailure(QStringLiteral("Failed to create category: "), std::current_exception());
  }
}

QCoro::Task<> CategoriesNotifier::groupChannels(QString serverId, QString name,
                                                QString targetChannelId, QString droppedChannelId) {
  std::optional<models::CategoryInfo> created;
  try {
    auto call = services_.client->createCategory(serverId, name);
    created = co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFailure(QStringLiteral("Failed to create category: "), std::current_exception());
    // Without the new category's id there is nothing to move the two channels into, so the second
    // step is skipped.
    co_return;
  }
  // Needs the id from the finished creation, so the two requests cannot run side by side. If the
  // reorder fails, the channels are reloaded but the new category remains.
  auto reorder = reorderChannels(
      serverId, channel_list::groupingEntries(created->id, targetChannelId, droppedChannelId));
  co_await reorder;
}

QCoro::Task<> CategoriesNotifier::updateCategory(QString categoryId, QString name, int position) {
  try {
    auto call = services_.client->updateCategory(categoryId, name, position);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFailure(QStringLiteral("Failed to update category: "), std::current_exception());
  }
}

QCoro::Task<> CategoriesNotifier::deleteCategory(QString categoryId) {
  try {
    auto call = services_.client->deleteCategory(categoryId);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFailure(QStringLiteral("Failed to delete category: "), std::current_exception());
  }
}

QCoro::Task<> CategoriesNotifier::reorderCategories(QString serverId,
                                                    QList<api::CategoryOrderRecord> entries) {
  QHash<QString, int> positions;
  for (const auto& entry : entries) {
    positions.insert(entry.categoryId, entry.position);  // a later entry wins
  }
  QList<models::CategoryInfo> next = state().categories;
  // Changes only the position fields, not the order of the list. With entries a=1 and b=0, those
  // two get their new numbers and a category c keeps its own.
  for (auto& category : next) {
    if (auto it = positions.constFind(category.id); it != positions.constEnd()) {
      category.position = *it;
    }
  }
  setState(state().copyWith({.categories = std::move(next)}));
  // The lambdas capture by reference. That works because serverId and entries live in this
  // coroutine's frame, which waits for `sending` below.
  auto sending = state::sendOrUndo(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->reorderCategories(serverId, entries);
        co_await tasks_.guard(call);
      },
      [](const std::exception_ptr& error) {
        logFailure(QStringLiteral("Failed to reorder categories: "), error);
        return state::Refusal::UndoQuietly;
      },
      [&]() -> QCoro::Task<> {
        // The undo asks the server for its list instead of restoring a saved copy, so it also
        // picks up what changed in the meantime.
        auto reload = loadCategories(serverId);
        co_await tasks_.guard(reload);
      });
  co_await tasks_.guard(sending);
}

QCoro::Task<> CategoriesNotifier::reorderChannels(QString serverId,
                                                  QList<api::ChannelOrderRecord> entries) {
  // The channels belong to another state, so the local move and the reload go through callbacks.
  // Both are optional; without them only the request is sent.
  if (services_.applyChannelOrder) {
    services_.applyChannelOrder(serverId, entries);
  }
  auto sending = state::sendOrUndo(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->reorderChannels(serverId, entries);
        co_await tasks_.guard(call);
      },
      [](const std::exception_ptr& error) {
        logFailure(QStringLiteral("Failed to reorder channels: "), error);
        return state::Refusal::UndoQuietly;
      },
      [&]() -> QCoro::Task<> {
        if (services_.reloadChannels) {
          auto reload = services_.reloadChannels(serverId);
          co_await tasks_.guard(reload);
        }
      });
  co_await tasks_.guard(sending);
}

void CategoriesNotifier::toggleCollapsed(const QString& categoryId, const QString& serverId) {
  QSet<QString> folded = state().collapsedIds;
  // remove() returns false when the id was not in the set, which makes this a toggle: from {a, b},
  // toggling a gives {b}, and toggling it again gives {a, b}.
  if (!folded.remove(categoryId)) {
    folded.insert(categoryId);
  }
  setState(state().copyWith({.collapsedIds = folded}));
  if (services_.settings != nullptr) {
    QStringList ids(folded.begin(), folded.end());
    // A QSet has no fixed order; sorting makes equal sets store equal lists.
    ids.sort();
    try {
      services_.settings->setStringList(collapsedCategoriesKey(serverId), ids);
    } catch (...) {
      // The fold holds for this run.
      logFailure(QStringLiteral("Failed to store folded categories: "), std::current_exception());
    }
  }
}

const state::Provider<CategoriesNotifier> categoriesProvider(
    QStringLiteral("categories"), [](state::Ref& ref) {
      state::ProviderContainer* container = &ref.container();
      CategoriesNotifier::Services services;
      services.client = &ref.read(grpcClientProvider);
      services.settings = &ref.read(settingsStoreProvider);
      // Looks the channels notifier up at each call instead of keeping a reference, so a notifier
      // rebuilt in the meantime is the one that gets used.
      services.applyChannelOrder = [container](const QString& serverId,
                                               const QList<api::ChannelOrderRecord>& entries) {
        container->read(channelsStateProvider).applyOptimisticChannelReorder(serverId, entries);
      };
      services.reloadChannels = [container](QString serverId) -> QCoro::Task<> {
        return container->read(channelsStateProvider).loadChannels(std::move(serverId));
      };
      // Another account, a sign-in or a sign-out builds it afresh: nobody sees
      // the categories of the account before.
      auto& auth = ref.read(authStateProvider);
      // Only the sign-in flag and the user id count. A change of the user's other data compares
      // equal and keeps the categories; going from (true, "u1") to (false, none) rebuilds.
      const auto accountOf = [](const AuthState& s) {
        return std::pair(s.isAuthenticated, s.user ? std::optional(s.user->id) : std::nullopt);
      };
      auto accountChange = std::make_shared<state::Subscription>(
          auth.listen([&ref, account = accountOf(auth.state()), accountOf](const AuthState&,
                                                                           const AuthState& next) {
            // `account` is fixed when the listener is made; the rebuild creates a new listener
            // with the new account.
            if (accountOf(next) != account) {
              ref.invalidateSelf();
            }
          }));
      // Ends the listener with this build, since it holds a reference to `ref` and would otherwise
      // go on invalidating after disposal.
      ref.onDispose([accountChange] { accountChange->reset(); });
      return std::make_unique<CategoriesNotifier>(std::move(services));
    });

}  // namespace marlune
