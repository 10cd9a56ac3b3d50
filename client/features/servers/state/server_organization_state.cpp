/*
 * Holds how the user arranges servers: folders, per-server preferences (favourite and position)
 * and which folders are open. A load fetches the whole arrangement and then opens an event stream,
 * whose updates are merged into the state one by one; when the stream ends, a new load is
 * scheduled, which opens the next stream. Most edits appear in the state first and are then sent,
 * with the earlier values put back on failure; creating a folder waits for the server, and a
 * failed move between folders reloads everything. The open folders are kept in the local settings
 * only.
 */
#include "features/servers/state/server_organization_state.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/state/sending.h"
#include "core/storage/settings_store.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"

#include <QMetaObject>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace marlune {
namespace {

const QString kServerOrganizationStateTag = QStringLiteral("ServerOrganization");

void logOrganization(const QString& message) {
  log(message, kServerOrganizationStateTag);
}

QString textOf(const std::exception_ptr& error) {
  return errorText(error);
}

}  // namespace

// Builds the next state from this one: a field left empty in the changes keeps its present value.
// The changes are taken by value, so their containers can be moved instead of copied.
ServerOrganizationState ServerOrganizationState::copyWith(Changes changes) const {
  ServerOrganizationState next;
  next.folders = changes.folders ? std::move(*changes.folders) : folders;
  next.preferences = changes.preferences ? std::move(*changes.preferences) : preferences;
  next.expandedFolderIds =
      changes.expandedFolderIds ? std::move(*changes.expandedFolderIds) : expandedFolderIds;
  next.isLoading = changes.isLoading.value_or(isLoading);
  // An empty error means "keep the old one", so removing it needs this separate flag, which also
  // wins over an error given along with it.
  if (changes.clearError) {
    next.error.reset();
  } else {
    next.error = changes.error ? changes.error : error;
  }
  return next;
}

bool ServerOrganizationState::isFavorite(const QString& serverId) const {
  auto it = preferences.constFind(serverId);
  return it != preferences.constEnd() && it->isFavorite;
}

// Answers a copy of the first folder that lists the server, which stays valid when the state is
// replaced afterwards.
std::optional<models::ServerFolderInfo> ServerOrganizationState::folderOf(
    const QString& serverId) const {
  for (const auto& folder : folders) {
    if (folder.serverIds.contains(serverId)) {
      return folder;
    }
  }
  return std::nullopt;
}

void sortFolders(QList<models::ServerFolderInfo>& folders) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const models::ServerFolderInfo& a, const models::ServerFolderInfo& b) {
                     // The id breaks ties, so two folders at position 1 with ids "a" and "b" come
                     // out as a, b whatever order they arrived in.
                     return a.position != b.position ? a.position < b.position : a.id < b.id;
                   });
}

// ----- QML forms -----

namespace {
// Valid only because the object behind the base is a ServerOrganizationNotifier; the base class
// must not be used on its own.
ServerOrganizationNotifier& self(ServerOrganizationQmlOperations* base) {
  return *static_cast<ServerOrganizationNotifier*>(base);
}
}  // namespace

Answer* ServerOrganizationQmlOperations::toggleFolderExpanded(const QString& folderId) {
  auto& n = self(this);
  return Answer::run(this, [&n, folderId] { return n.toggleFolderExpanded(folderId); });
}

Answer* ServerOrganizationQmlOperations::reorderWithinSection(const QStringList& sectionServerIds,
                                                              const QString& serverId,
                                                              int targetIndex) {
  auto& n = self(this);
  return Answer::run(this, [&n, sectionServerIds, serverId, targetIndex] {
    return n.reorderWithinSection(sectionServerIds, serverId, targetIndex);
  });
}

Answer* ServerOrganizationQmlOperations::moveServerToFolder(const QString& serverId,
                                                            const QString& targetFolderId) {
  auto& n = self(this);
  return Answer::run(this, [&n, serverId, targetFolderId] {
    // Views pass an empty string for "no folder", which takes the server out of the folder it is
    // in.
    return n.moveServerToFolder(
        serverId, targetFolderId.isEmpty() ? std::nullopt : std::optional<QString>(targetFolderId));
  });
}

Answer* ServerOrganizationQmlOperations::createFolder(const QString& name,
                                                      const QStringList& serverIds) {
  auto& n = self(this);
  return Answer::run(
      this, [&n, name, serverIds] { return n.createFolder(name, serverIds); },
      [](const std::optional<models::ServerFolderInfo>& folder) {
        // A refused creation does not throw but yields no folder, so the answer then carries null
        // instead of the new folder's id.
        return folder ? QVariant(folder->id) : QVariant::fromValue(nullptr);
      });
}

Answer* ServerOrganizationQmlOperations::renameFolder(const QString& folderId,
                                                      const QString& name) {
  auto& n = self(this);
  return Answer::run(this, [&n, folderId, name] { return n.renameFolder(folderId, name); });
}

Answer* ServerOrganizationQmlOperations::deleteFolder(const QString& folderId) {
  auto& n = self(this);
  return Answer::run(this, [&n, folderId] { return n.deleteFolder(folderId); });
}

Answer* ServerOrganizationQmlOperations::setFavorite(const QString& serverId, bool isFavorite) {
  auto& n = self(this);
  return Answer::run(this,
                     [&n, serverId, isFavorite] { return n.setFavorite(serverId, isFavorite); });
}

// ----- the notifier -----

ServerOrganizationNotifier::ServerOrganizationNotifier(Services services, QObject* parent)
    : ServerOrganizationQmlOperations(ServerOrganizationState{}, parent),
      services_(std::move(services)),
      reconnect_(*services_.scheduler, std::mt19937(services_.reconnectSeed)) {
  // The recovery service may be null, unlike the scheduler, which is dereferenced unchecked in the
  // initialiser above. Registering hands out a raw pointer to this object, so the destructor has
  // to take it back.
  if (services_.recovery != nullptr) {
    services_.recovery->registerResyncable(this);
  }
  // Without a signed-in user nothing is loaded here. The queued call runs from the event loop once
  // the constructor has returned, and Qt drops it if the object is destroyed first.
  if (services_.signedIn) {
    // Shortly after the build: the open folders first, then the arrangement.
    QMetaObject::invokeMethod(
        this, [this] { spawn(start()); }, Qt::QueuedConnection);
  }
}

// The order matters: first no resync can reach the object any more, then the stream goes, and only
// then is the reconnect cancelled, so that one scheduled by the stream's end is caught too. The
// callbacks hold a bare this pointer and must not run after this point.
ServerOrganizationNotifier::~ServerOrganizationNotifier() {
  if (services_.recovery != nullptr) {
    services_.recovery->unregisterResyncable(this);
  }
  stream_.reset();
  reconnect_.cancel();
  tasks_.close();
}

QCoro::Task<> ServerOrganizationNotifier::start() {
  // Runs to its end before the load begins, and the load leaves the open folders alone, so they
  // are already known when the folders arrive.
  restoreExpanded();
  auto loading = load();
  co_await tasks_.guard(loading);
}

void ServerOrganizationNotifier::restoreExpanded() {
  if (services_.settings == nullptr) {
    return;
  }
  // Nothing thrown by the settings store leaves this method, so a failed read costs only the open
  // folders and start() still goes on to the load.
  try {
    if (!services_.settings->contains(kExpandedKey)) {
      return;
    }
    const QStringList open = services_.settings->getStringList(kExpandedKey);
    if (!open.isEmpty()) {
      setState(state().copyWith({.expandedFolderIds = QSet<QString>(open.begin(), open.end())}));
    }
  } catch (...) {
    logOrganization(QStringLiteral("open folders not restored: ") +
                    textOf(std::current_exception()));
  }
}

// Fetches the whole arrangement and replaces folders and preferences with it, then opens the event
// stream. A failed request ends in the state's error and is not thrown; a cancellation is.
QCoro::Task<> ServerOrganizationNotifier::load() {
  setState(state().copyWith({.isLoading = true, .clearError = true}));
  std::exception_ptr failure;
  try {
    auto call = services_.client->getServerOrganization();
    models::ServerOrganizationInfo organization = co_await tasks_.guard(call);
    QList<models::ServerFolderInfo> folders = std::move(organization.folders);
    // Sorted here because readers rely on the order in the state, and each later folder change
    // sorts again in the same way.
    sortFolders(folders);
    QHash<QString, models::ServerPrefInfo> preferences;
    for (const auto& pref : organization.preferences) {
      preferences.insert(pref.serverId, pref);  // a later entry wins
    }
    // Folders, preferences and the loading flag change in one step, so listeners never see new
    // folders next to old preferences.
    setState(state().copyWith({.folders = std::move(folders),
                               .preferences = std::move(preferences),
                               .isLoading = false}));
  } catch (const TaskCancelled&) {
    // Cancellation is not a failure: it passes on without a log entry or an error in the state.
    // The edits below treat it the same way and do not undo their change for it.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString text = textOf(failure);
    logOrganization(QStringLiteral("getServerOrganization failed: ") + text);
    // The folders and preferences from before stay in the state beside the error.
    setState(state().copyWith({.isLoading = false, .error = text}));
    co_return;  // the stream stays closed until the next load
  }
  startEventStream();
}

// Replaces the stream. The old one is dropped and a waiting reconnect cancelled first, so there is
// one stream at a time and no leftover timer starts another load.
void ServerOrganizationNotifier::startEventStream() {
  stream_.reset();
  reconnect_.cancelPending();
  stream_ = services_.client->streamUserEvents(
      [this](const ::marlune::UserEvent& event) {
        // The stream carries the user's other events as well; those are passed over here.
        if (event.has_server_org_update()) {
          applyUpdate(event.server_org_update());
        }
      },
      [this](const std::optional<api::GrpcError>& error) {
        if (error) {
          logOrganization(QStringLiteral("streamUserEvents error: ") + errorText(*error));
        } else {
          logOrganization(QStringLiteral("streamUserEvents closed, reconnecting"));
        }
        // Reconnecting goes through a full load and not just a new stream, because changes made
        // while the stream was down would otherwise be missed. A successful load then opens the
        // stream itself.
        reconnect_.scheduleReconnect([this] { spawn(load()); });
      });
}

// Merges one event into the state. Created and updated folders take the same path, so an event
// about a folder that is already shown, for instance one this client has just made, replaces it
// and does not add a second one.
void ServerOrganizationNotifier::applyUpdate(const ::marlune::ServerOrganizationUpdate& update) {
  if (update.has_folder_created()) {
    upsertFolder(models::folderFromProto(update.folder_created()));
  } else if (update.has_folder_updated()) {
    upsertFolder(models::folderFromProto(update.folder_updated()));
  } else if (update.has_folder_deleted()) {
    removeFolder(QString::fromStdString(update.folder_deleted()));
  } else if (update.has_pref_updated()) {
    upsertPref(models::prefFromProto(update.pref_updated()));
  }
}

void ServerOrganizationNotifier::upsertFolder(const models::ServerFolderInfo& folder) {
  auto folders = state().folders;
  // Removing by id before appending keeps ids unique, and the sort afterwards moves a folder whose
  // position changed: one going from position 3 to 0 ends up in front.
  folders.removeIf([&](const models::ServerFolderInfo& f) { return f.id == folder.id; });
  folders.append(folder);
  sortFolders(folders);
  setState(state().copyWith({.folders = std::move(folders)}));
}

void ServerOrganizationNotifier::removeFolder(const QString& folderId) {
  auto folders = state().folders;
  folders.removeIf([&](const models::ServerFolderInfo& f) { return f.id == folderId; });
  // The id leaves the open set too, so a folder that comes back under the same id starts closed.
  auto expanded = state().expandedFolderIds;
  expanded.remove(folderId);  // the settings store keeps its list
  setState(
      state().copyWith({.folders = std::move(folders), .expandedFolderIds = std::move(expanded)}));
}

void ServerOrganizationNotifier::upsertPref(const models::ServerPrefInfo& pref) {
  auto preferences = state().preferences;
  // Replaces the server's whole entry, so callers must fill in the fields they want to keep.
  preferences.insert(pref.serverId, pref);
  setState(state().copyWith({.preferences = std::move(preferences)}));
}

// Drops the entry altogether. The undo paths need this for a server that had no preference before,
// since writing back a default one would not restore the earlier state.
void ServerOrganizationNotifier::removePref(const QString& serverId) {
  auto preferences = state().preferences;
  preferences.remove(serverId);
  setState(state().copyWith({.preferences = std::move(preferences)}));
}

QCoro::Task<> ServerOrganizationNotifier::toggleFolderExpanded(QString folderId) {
  auto expanded = state().expandedFolderIds;
  // remove() answers whether the id was in the set: if it was, the folder is now closed; if not,
  // it is opened.
  if (!expanded.remove(folderId)) {
    expanded.insert(folderId);
  }
  // Copied before the set is moved into the state below. A QSet has no fixed order, so the order
  // of the saved list means nothing.
  const QStringList open(expanded.begin(), expanded.end());
  setState(state().copyWith({.expandedFolderIds = std::move(expanded)}));
  if (services_.settings == nullptr) {
    co_return;
  }
  try {
    services_.settings->setStringList(kExpandedKey, open);
  } catch (...) {
    // The state keeps the change for this run.
    logOrganization(QStringLiteral("open folders not saved: ") + textOf(std::current_exception()));
  }
}

// Moves a server within its section and numbers the section 0, 1, 2 and so on in the new order.
// The target is a gap between entries, from 0 before the first to the list's size after the last.
QCoro::Task<> ServerOrganizationNotifier::reorderWithinSection(QStringList sectionServerIds,
                                                               QString serverId, int targetIndex) {
  const qsizetype source = sectionServerIds.indexOf(serverId);
  // A server that is not in the section moves nothing and sends nothing.
  if (source < 0) {
    co_return;
  }
  qsizetype target = std::clamp<qsizetype>(targetIndex, 0, sectionServerIds.size());
  // Example: in A, B, C, D the server A is dropped into gap 3. Taking A out shifts the later
  // entries down by one, so the target becomes 2 and the order is B, C, A, D.
  if (source < target) {
    --target;  // the gap index counts the dragged server
  }
  // Both gaps next to the server end up here: for A at index 0, gap 0 stays 0 and gap 1 is lowered
  // to 0.
  if (target == source) {
    co_return;
  }
  QStringList order = sectionServerIds;
  order.removeAt(source);
  order.insert(target, serverId);

  // Each server's preference before the move (none where it had none).
  QHash<QString, std::optional<models::ServerPrefInfo>> snapshot;
  // Copies are taken because the upserts below replace the very map these entries are read from.
  for (const QString& id : sectionServerIds) {
    auto it = state().preferences.constFind(id);
    snapshot.insert(id, it == state().preferences.constEnd()
                            ? std::nullopt
                            : std::optional<models::ServerPrefInfo>(*it));
  }
  QSet<QString> changed;
  for (qsizetype j = 0; j < order.size(); ++j) {
    const QString& id = order[j];
    const auto& before = snapshot.value(id);
    // A server already at its number is neither changed nor sent. With A to D at 0 to 3 and the
    // move above, D keeps 3 and only B, C and A go out. An entry without a position never matches,
    // so it gets one.
    if (before && before->position == static_cast<int>(j)) {
      continue;
    }
    changed.insert(id);
    // The favourite flag is carried over because the upsert replaces the whole entry.
    upsertPref({id, before ? before->isFavorite : false, static_cast<int>(j)});
  }

  auto sending = state::sendOrUndo(
      [&]() -> QCoro::Task<> {
        // Sent one after another, so a failed call stops the remaining ones. The lambdas refer to
        // this coroutine's locals, which stay alive because the coroutine waits for the sending
        // below.
        for (qsizetype j = 0; j < order.size(); ++j) {
          if (changed.contains(order[j])) {
            auto call = services_.client->setServerPosition(order[j], static_cast<int>(j));
            co_await tasks_.guard(call);
          }
        }
      },
      [](const std::exception_ptr& error) {
        logOrganization(QStringLiteral("reorderWithinSection failed: ") + textOf(error));
        return state::Refusal::Undo;
      },
      [&] {
        // Every position of the section goes back, the accepted ones too.
        for (const QString& id : sectionServerIds) {
          const auto& before = snapshot.value(id);
          if (before) {
            upsertPref(*before);
          } else {
            // The entry exists only because of this move, so it is removed and not reset.
            removePref(id);
          }
        }
      });
  co_await tasks_.guard(sending);
}

// Sends one folder and puts the server's version of it into the state. A failure comes back as
// text instead of an exception, and nullopt means success, so the caller can wait for several
// updates before it decides what to do.
QCoro::Task<std::optional<QString>> ServerOrganizationNotifier::sendFolderUpdate(
    models::ServerFolderInfo folder) {
  std::exception_ptr failure;
  try {
    auto call =
        services_.client->updateFolder(folder.id, folder.name, folder.position, folder.serverIds);
    const models::ServerFolderInfo stored = co_await tasks_.guard(call);
    upsertFolder(stored);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    co_return std::nullopt;
  }
  const QString text = textOf(failure);
  logOrganization(QStringLiteral("updateFolder failed: ") + text);
  co_return text;
}

// Takes the server out of its present folder and appends it to the target, either of which may be
// absent. Example: moving S from a folder with S, T to one with U leaves T in the first and U, S
// in the second.
QCoro::Task<> ServerOrganizationNotifier::moveServerToFolder(
    QString serverId, std::optional<QString> targetFolderId) {
  const std::optional<models::ServerFolderInfo> current = state().folderOf(serverId);
  const std::optional<QString> currentId =
      current ? std::optional<QString>(current->id) : std::nullopt;
  // Covers both a drop on the folder the server is already in and "no folder" for a server that is
  // in none.
  if (currentId == targetFolderId) {
    co_return;
  }
  // A QCoro task starts running when it is called, so the second update does not wait for the
  // first one's reply; the loop further down only collects the results.
  std::vector<QCoro::Task<std::optional<QString>>> updates;
  if (current) {
    QStringList ids = current->serverIds;
    // Removes every occurrence, so a server listed twice leaves the folder completely.
    ids.removeAll(serverId);
    const models::ServerFolderInfo without = current->copyWith(std::nullopt, ids);
    upsertFolder(without);
    updates.push_back(sendFolderUpdate(without));
  }
  if (targetFolderId) {
    std::optional<models::ServerFolderInfo> target;
    for (const auto& folder : state().folders) {
      if (folder.id == *targetFolderId) {
        target = folder;
        break;
      }
    }
    if (!target) {
      // The source folder's change is already shown and sent.
      throw api::ApiStateError(
          (QStringLiteral("target folder ") + *targetFolderId + QStringLiteral(" missing"))
              .toStdString());
    }
    const models::ServerFolderInfo with =
        target->copyWith(std::nullopt, target->serverIds + QStringList{serverId});
    upsertFolder(with);
    updates.push_back(sendFolderUpdate(with));
  }
  std::optional<QString> failure;
  for (auto& update : updates) {
    // Both updates are waited for even when the first fails, and the first error is the one
    // reported.
    std::optional<QString> error = co_await tasks_.guard(update);
    if (error && !failure) {
      failure = error;
    }
  }
  // One of the two folders may have been accepted, so putting both old versions back could differ
  // from the server. A full load fetches what it really holds.
  if (failure) {
    logOrganization(QStringLiteral("moveServerToFolder failed: ") + *failure);
    auto reload = load();
    co_await tasks_.guard(reload);
  }
}

QCoro::Task<std::optional<models::ServerFolderInfo>> ServerOrganizationNotifier::createFolder(
    QString name, QStringList serverIds) {
  std::exception_ptr failure;
  try {
    // The new folder gets the number of present folders as its position: with three at 0, 1 and 2
    // it gets 3 and sorts last.
    auto call =
        services_.client->createFolder(name, static_cast<int>(state().folders.size()), serverIds);
    const models::ServerFolderInfo folder = co_await tasks_.guard(call);
    // Shown only now, since the folder that goes into the state is the one the server answers
    // with, including its id.
    upsertFolder(folder);
    co_return folder;
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  const QString text = textOf(failure);
  logOrganization(QStringLiteral("createFolder failed: ") + text);
  // Unlike renaming and deleting, a failed creation is not thrown: the text goes into the state's
  // error and the caller gets nullopt.
  setState(state().copyWith({.error = text}));
  co_return std::nullopt;
}

namespace {
// Answers a copy, which the edits below keep as the value to restore after the state has changed.
std::optional<models::ServerFolderInfo> findFolder(const ServerOrganizationState& state,
                                                   const QString& folderId) {
  for (const auto& folder : state.folders) {
    if (folder.id == folderId) {
      return folder;
    }
  }
  return std::nullopt;
}

api::ApiStateError notInState(const QString& folderId) {
  return api::ApiStateError(
      (QStringLiteral("folder ") + folderId + QStringLiteral(" not in state")).toStdString());
}
}  // namespace

QCoro::Task<> ServerOrganizationNotifier::renameFolder(QString folderId, QString name) {
  const std::optional<models::ServerFolderInfo> old = findFolder(state(), folderId);
  if (!old) {
    // Nothing has been shown or sent at this point. As this is a coroutine, the exception reaches
    // the caller when it awaits the task.
    throw notInState(folderId);
  }
  upsertFolder(old->copyWith(name));
  std::exception_ptr failure;
  try {
    // The call carries the whole folder, so the old position and server list go along with the new
    // name.
    auto call = services_.client->updateFolder(folderId, name, old->position, old->serverIds);
    const models::ServerFolderInfo stored = co_await tasks_.guard(call);
    upsertFolder(stored);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logOrganization(QStringLiteral("renameFolder failed: ") + textOf(failure));
    // Puts the folder back as it was before the rename, then passes the error on.
    upsertFolder(*old);
    std::rethrow_exception(failure);
  }
}

QCoro::Task<> ServerOrganizationNotifier::deleteFolder(QString folderId) {
  const std::optional<models::ServerFolderInfo> old = findFolder(state(), folderId);
  if (!old) {
    throw notInState(folderId);
  }
  // Gone from the state before the server has agreed; the copy in old is what allows it to return.
  removeFolder(folderId);
  std::exception_ptr failure;
  try {
    auto call = services_.client->deleteFolder(folderId);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    upsertFolder(*old);  // back, but closed
    std::rethrow_exception(failure);
  }
}

QCoro::Task<> ServerOrganizationNotifier::setFavorite(QString serverId, bool isFavorite) {
  // Stays empty when the server has no preference yet, which decides below between restoring an
  // entry and removing it.
  std::optional<models::ServerPrefInfo> old;
  if (auto it = state().preferences.constFind(serverId); it != state().preferences.constEnd()) {
    old = *it;
  }
  // Only the flag is sent, but the position has to be carried over here or the server would lose
  // its place in the state.
  upsertPref({serverId, isFavorite, old ? old->position : std::nullopt});
  std::exception_ptr failure;
  try {
    auto call = services_.client->setServerFavorite(serverId, isFavorite);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (old) {
      upsertPref(*old);
    } else {
      removePref(serverId);
    }
    std::rethrow_exception(failure);
  }
}

QCoro::Task<> ServerOrganizationNotifier::resync() {
  // load() already deals with a failed request itself; this catches whatever else it throws, so
  // that only a cancellation leaves resync().
  try {
    auto loading = load();
    co_await tasks_.guard(loading);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logOrganization(QStringLiteral("resync _load failed: ") + textOf(std::current_exception()));
  }
}

std::unique_ptr<ServerOrganizationNotifier> makeServerOrganization(
    state::Ref& ref, AuthNotifier& auth, ServerOrganizationNotifier::Services services) {
  // Another account, or a sign-in or sign-out, builds it afresh: nobody sees
  // the folders or favourites of the account before.
  const auto accountOf = [](const AuthState& s) {
    // The signed-in flag and the user's id together identify the account. Other changes of the
    // auth state leave this pair equal and do not cause a rebuild.
    return std::pair(s.isAuthenticated, s.user ? std::optional(s.user->id) : std::nullopt);
  };
  auto accountChange = std::make_shared<state::Subscription>(
      auth.listen([&ref, account = accountOf(auth.state()), accountOf](const AuthState&,
                                                                       const AuthState& next) {
        if (accountOf(next) != account) {
          ref.invalidateSelf();
        }
      }));
  // The listener refers to ref, so it must end with it; the dispose callback also keeps the
  // subscription alive until then.
  ref.onDispose([accountChange] { accountChange->reset(); });
  // Set here from the auth state, replacing whatever the caller put in; it decides whether the
  // notifier loads on its own.
  services.signedIn = auth.state().isAuthenticated;
  return std::make_unique<ServerOrganizationNotifier>(std::move(services));
}

const state::Provider<ServerOrganizationNotifier> serverOrganizationProvider(
    QStringLiteral("serverOrganization"), [](state::Ref& ref) {
      ServerOrganizationNotifier::Services services;
      services.client = &ref.read(grpcClientProvider);
      services.recovery = &ref.read(connectionRecoveryServiceProvider);
      services.scheduler = &Scheduler::system();
      // The pointers in the services are not owned, so what they point to has to outlive the
      // notifier.
      services.settings = &ref.read(settingsStoreProvider);
      return makeServerOrganization(ref, ref.read(authStateProvider), std::move(services));
    });

}  // namespace marlune
