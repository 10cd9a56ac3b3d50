/*
 * Keeps the user's friends, friend requests and their presence in one FriendsState, which is
 * replaced through setState and never edited in place. A load opens the presence and friend-event
 * streams and the heartbeat if they are missing, then fetches the lists; afterwards the streams
 * patch the state one event at a time. User actions call the server first and change the state
 * only once it has answered. Statuses that arrive for people not yet listed wait in
 * pendingStatuses_ until a load, an accept or an event adds them. Awaits on server calls go
 * through tasks_, which teardown closes so that no action resumes into a disposed notifier.
 */
#include "features/friends/state/friends_notifier.h"

#include "core/async/task.h"
#include "core/database/message_database.h"
#include "core/models/user.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/grpc_error.h"
#include "core/services/desktop/notification_payloads.h"
#include "core/state/sending.h"
#include "core/utils/log.h"
#include "features/friends/presentation/friends_panel_rules.h"

#include <QSet>

#include <utility>

namespace marlune {
namespace {

const QString kFriendsNotifierTag = QStringLiteral("FriendsProvider");
const QString kDm = QStringLiteral("dm");

void logFriends(const QString& message, int level = LogLevels::kDefault) {
  log(message, kFriendsNotifierTag, {.level = level});
}

// Tells an error that a retry will not cure from one that it may. loadFriends stops and shows the
// error for codes 16 and 7; other codes, and exceptions that are not a GrpcError, lead to another
// attempt.
bool isRefusal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const api::GrpcError& e) {
    return e.code() == 16 || e.code() == 7;
  } catch (...) {
    return false;
  }
}

// Whether a direct message's key may be set up for the user and that friend:
// a channel unknown so far, or a direct message of exactly the two of them.
bool keySetupAllowed(const std::optional<models::ChannelInfo>& knownBefore, const QString& me,
                     const QString& friendId) {
  if (!knownBefore) {
    return true;
  }
  // The two ids must differ, or the set built below would shrink to one member and no longer
  // describe a pair.
  if (knownBefore->type != kDm || me == friendId) {
    return false;
  }
  // Compared as sets, so the order of members does not matter: [b, a] matches the pair a and b,
  // while [a, b, c] does not.
  const QSet<QString> members(knownBefore->members.begin(), knownBefore->members.end());
  return members == QSet<QString>{me, friendId};
}

}  // namespace

// The two reconnect timers and the heartbeat get different seeds (base, base + 1, base + 2), so
// they do not draw the same random sequence. The members read services_ and not the parameter,
// which has been moved from by then.
FriendsNotifier::FriendsNotifier(Services services, QObject* parent)
    : Notifier(FriendsState{}, parent),
      services_(std::move(services)),
      currentUserId_(services_.currentUserId),
      eventReconnect_(*services_.scheduler, std::mt19937(services_.randomSeed + 1)),
      loadReconnect_(*services_.scheduler, std::mt19937(services_.randomSeed + 2)),
      random_(services_.randomSeed) {
  if (services_.recovery != nullptr) {
    services_.recovery->registerResyncable(this);
    // Remembered so that teardown unregisters only what was registered here.
    registered_ = true;
  }
  if (services_.cache != nullptr) {
    // Cached friends fill the state before the first load. Since the list is then not empty,
    // loadFriends does not raise isLoading over them.
    QList<models::FriendInfo> cached = services_.cache->cachedFriends();
    if (!cached.isEmpty()) {
      setState(state().copyWith({.friends = std::move(cached)}));
    }
  }
  // The rows follow the friends list; a change of the requests alone costs nothing.
  rows_.setRows(state().tileRows());
  // The listener starts after the cached list is set, which is why the rows are filled once by
  // hand above.
  mirror_ = listen([this](const FriendsState& prev, const FriendsState& next) {
    // QList is implicitly shared: a copied state whose friends were left alone still points to the
    // same data, so this is a pointer comparison and not a walk through the list.
    if (!prev.friends.isSharedWith(next.friends)) {
      rows_.setRows(next.tileRows());
    }
  });
}

FriendsNotifier::~FriendsNotifier() {
  // teardown may already have run by now; each of its steps checks or clears what it releases, so
  // a second run does no harm.
  teardown();
  mirror_.reset();
}

void FriendsNotifier::teardown() {
  // Set first, so that a soft refresh timer that still fires sees it and starts nothing.
  disposed_ = true;
  if (registered_ && services_.recovery != nullptr) {
    services_.recovery->unregisterResyncable(this);
  }
  registered_ = false;
  presenceSub_.reset();
  friendEventSub_.reset();
  if (heartbeatTimer_ != 0) {
    services_.scheduler->cancel(heartbeatTimer_);
    heartbeatTimer_ = 0;
  }
  if (softRefreshTimer_ != 0) {
    services_.scheduler->cancel(softRefreshTimer_);
    softRefreshTimer_ = 0;
  }
  eventReconnect_.cancel();
  loadReconnect_.cancel();
  // Nothing awaited resumes into a disposed notifier (a load would restart streams).
  tasks_.close();
}

bool FriendsNotifier::eventStreamOpen() const {
  return friendEventSub_ && friendEventSub_->isOpen();
}

// ----- loading -----

QList<models::FriendInfo> FriendsNotifier::reconcile(QList<models::FriendInfo> listed, bool soft) {
  // A status received from the presence stream wins over the one in the listing. If u7 was
  // reported online before it was listed and the listing says offline, u7 ends up online.
  for (auto& f : listed) {
    auto it = pendingStatuses_.constFind(f.id);
    if (it == pendingStatuses_.constEnd()) {
      continue;
    }
    if (soft) {
      logFriends(QStringLiteral("Soft refresh: applying cached status for ") + f.username);
    } else {
      logFriends(QStringLiteral("Reconciling ") + f.username + QStringLiteral(": API status=") +
                 models::userStatusName(f.status) + QStringLiteral(", cached=") +
                 models::userStatusName(*it));
    }
    f.status = *it;
  }
  // Entries are dropped in a second pass, after the statuses are applied, so an id that is listed
  // twice gets the same status both times. Entries for people who are not in the listing stay for
  // later.
  for (const auto& f : listed) {
    pendingStatuses_.remove(f.id);
  }
  return listed;
}

void FriendsNotifier::publishFriendsMap() {
  // Reads the current state, so call it after the setState whose names it is to pass on.
  if (services_.updateFriendsMap) {
    services_.updateFriendsMap(state().usernamesById());
  }
}

// Fetches friends and requests and publishes them together. A failed fetch does not make this task
// throw: it ends normally with either an error or isReconnecting in the state, and only
// cancellation gets out.
QCoro::Task<> FriendsNotifier::loadFriends() {
  // With friends already in the list a reload goes on without the loading flag.
  if (state().friends.isEmpty()) {
    setState(state().copyWith({.isLoading = true}));
  }
  logFriends(QStringLiteral("Loading friends list..."));
  // The streams open before the fetch, so a status that arrives meanwhile for someone not yet
  // listed is stored and picked up by reconcile.
  if (!presenceSub_.active()) {
    startPresenceStream();
  }
  // Tests that a subscription exists, not that it is open. One that has ended is left to
  // eventReconnect_, so a reload does not open a second stream beside the planned reconnect.
  if (!friendEventSub_) {
    startFriendEventStream();
  }
  if (heartbeatTimer_ == 0) {
    startHeartbeat();
  }
  try {
    // The lists are fetched one after the other and written only when both have arrived; if the
    // second call fails, the state keeps its old friends and requests.
    auto friendsCall = services_.client->listFriends();
    QList<models::FriendInfo> listed = co_await tasks_.guard(friendsCall);
    auto requestsCall = services_.client->listFriendRequests();
    const QList<models::FriendRequest> requests = co_await tasks_.guard(requestsCall);

    QList<models::FriendRequest> incoming;
    QList<models::FriendRequest> outgoing;
    // A request sent by the current user is outgoing, the rest are incoming. While currentUserId_
    // is unset every request counts as incoming, so the id has to be known before the load.
    for (const auto& r : requests) {
      (currentUserId_ && r.fromUserId == *currentUserId_ ? outgoing : incoming).append(r);
    }
    QList<models::FriendInfo> fresh = reconcile(std::move(listed), false);
    for (const auto& f : fresh) {
      logFriends(QStringLiteral("Friend loaded: ") + f.username + QStringLiteral(" (") + f.id +
                 QStringLiteral(") - status: ") + models::userStatusName(f.status));
    }
    setState(state().copyWith({.friends = fresh,
                               .pendingRequests = incoming,
                               .outgoingRequests = outgoing,
                               .isLoading = false,
                               .isReconnecting = false}));
    // Only this full load writes the cache; a soft refresh leaves it as it is.
    if (services_.cache != nullptr) {
      services_.cache->replaceCachedFriends(fresh);
    }
    loadReconnect_.markConnected();
    logFriends(QStringLiteral("Loaded %1 friends, %2 incoming + %3 outgoing pending requests")
                   .arg(fresh.size())
                   .arg(incoming.size())
                   .arg(outgoing.size()));
    publishFriendsMap();
  } catch (const TaskCancelled&) {
    // Cancellation has to pass through. Treated as a failure it would write state and plan another
    // load during teardown.
    throw;
  } catch (...) {
    const auto error = std::current_exception();
    logFriends(QStringLiteral("Error loading friends: ") + errorText(error), LogLevels::kError);
    if (isRefusal(error)) {
      setState(state().copyWith(
          {.isLoading = false, .isReconnecting = false, .error = errorText(error)}));
    } else {
      // The lists stay as they were while the load is tried again; each failed attempt comes back
      // here and schedules the next.
      setState(state().copyWith({.isLoading = false, .isReconnecting = true}));
      loadReconnect_.scheduleReconnect([this] { spawn(loadFriends()); });
    }
  }
}

// Fetches the friends list alone. It leaves the requests and the loading flags untouched, and a
// failure is only logged, so the list on screen stays.
QCoro::Task<> FriendsNotifier::softRefreshFriends() {
  try {
    auto call = services_.client->listFriends();
    QList<models::FriendInfo> listed = co_await tasks_.guard(call);
    QList<models::FriendInfo> fresh = reconcile(std::move(listed), true);
    setState(state().copyWith({.friends = std::move(fresh)}));
    publishFriendsMap();
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFriends(QStringLiteral("Soft refresh failed: ") + errorText(std::current_exception()),
               LogLevels::kError);
  }
}

// Each call restarts the wait, so a burst leads to one refresh: two accepts in quick succession
// give a single listFriends, kSoftRefreshDelayMs after the second.
void FriendsNotifier::scheduleSoftRefresh() {
  if (softRefreshTimer_ != 0) {
    services_.scheduler->cancel(softRefreshTimer_);
  }
  softRefreshTimer_ = services_.scheduler->schedule(kSoftRefreshDelayMs, [this] {
    // The timer has fired, so its id is cleared first; otherwise the next call or teardown would
    // cancel an id that is no longer pending.
    softRefreshTimer_ = 0;
    if (!disposed_) {
      spawn(softRefreshFriends());
    }
  });
}

// Loads again and then reopens both streams even if they look alive, unlike loadFriends, which
// only starts missing ones. The streams are reopened after a failed load too.
QCoro::Task<> FriendsNotifier::resync() {
  try {
    auto load = loadFriends();
    co_await tasks_.guard(load);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFriends(QStringLiteral("resync loadFriends failed: ") + errorText(std::current_exception()),
               LogLevels::kError);
  }
  startPresenceStream();
  startFriendEventStream();
}

// ----- actions -----

void FriendsNotifier::failWith(const std::exception_ptr& error) {
  logFriends(QStringLiteral("Friend action failed: ") + errorText(error), LogLevels::kError);
  setState(state().copyWith({.error = errorText(error)}));
}

// The id is taken by value because it is used after the await, when a reference to the caller's
// string could be gone. The same holds for the other tasks here.
QCoro::Task<> FriendsNotifier::sendFriendRequest(QString userId) {
  auto sending = state::sendOrFail(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->sendFriendRequest(userId);
        const models::FriendRequest created = co_await tasks_.guard(call);
        // The state is read after the await, so that changes made by events while the call was
        // running are kept.
        const FriendsState& now = state();
        // The new request may also arrive as a requestSent event, in either order;
        // appendRequestUnique is used on both paths. The user also leaves the search results.
        setState(
            now.copyWith({.outgoingRequests = appendRequestUnique(now.outgoingRequests, created),
                          .searchResults = withoutFriend(now.searchResults, userId)}));
      },
      [this](const std::exception_ptr& error) { failWith(error); });
  co_await tasks_.guard(sending);
}

// Looks the tag up first and sends the request to the id found. Errors go to the caller and not
// into the state; addByTagTask turns them into text for the view.
QCoro::Task<models::FriendInfo> FriendsNotifier::addFriendByTag(QString username,
                                                                QString discriminator) {
  models::FriendInfo found;
  try {
    auto lookup = services_.client->lookupUserByTag(username, discriminator);
    found = co_await tasks_.guard(lookup);
  } catch (const api::GrpcError& e) {
    // Code 5 on the look-up means that there is no such user, and gets its own exception type so
    // that callers can word it differently from other failures.
    if (e.code() == 5) {
      throw AddFriendNotFoundException();
    }
    throw;
  }
  auto send = services_.client->sendFriendRequest(found.id);
  const models::FriendRequest created = co_await tasks_.guard(send);
  setState(state().copyWith(
      {.outgoingRequests = appendRequestUnique(state().outgoingRequests, created)}));
  co_return found;
}

QCoro::Task<> FriendsNotifier::acceptFriendRequest(QString requestId) {
  std::optional<models::FriendRequest> request;
  // Copied before the call, because an event may take the request out of the list while the answer
  // is awaited, and the sender's id and name are needed afterwards.
  for (const auto& r : state().pendingRequests) {
    if (r.id == requestId) {
      request = r;
      break;
    }
  }
  auto sending = state::sendOrFail(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->respondFriendRequest(requestId, true);
        co_await tasks_.guard(call);
        const FriendsState& now = state();
        // If the sender is already a friend, for instance because the accepted event came first,
        // only the request is dropped. Adding the sender again would give a second row.
        if (!request || now.friendById(request->fromUserId)) {
          setState(
              now.copyWith({.pendingRequests = withoutRequest(now.pendingRequests, requestId)}));
          co_return;
        }
        // This entry holds only what the request tells, plus a stored status if there is one; the
        // soft refresh scheduled below replaces it with the full record.
        models::FriendInfo added;
        added.id = request->fromUserId;
        added.username = request->fromUsername;
        if (auto it = pendingStatuses_.constFind(added.id); it != pendingStatuses_.constEnd()) {
          added.status = *it;
          pendingStatuses_.erase(it);
        }
        auto friends = now.friends;
        friends.append(added);
        // Both lists change in one step, so no listener sees the person as friend and requester at
        // once.
        setState(now.copyWith({.friends = std::move(friends),
                               .pendingRequests = withoutRequest(now.pendingRequests, requestId)}));
        scheduleSoftRefresh();
      },
      [this](const std::exception_ptr& error) { failWith(error); });
  co_await tasks_.guard(sending);
}

QCoro::Task<> FriendsNotifier::rejectFriendRequest(QString requestId) {
  // The request stays in the list until the server has answered. On failure failWith sets the
  // error and the list remains unchanged.
  auto sending = state::sendOrFail(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->respondFriendRequest(requestId, false);
        co_await tasks_.guard(call);
        setState(state().copyWith(
            {.pendingRequests = withoutRequest(state().pendingRequests, requestId)}));
      },
      [this](const std::exception_ptr& error) { failWith(error); });
  co_await tasks_.guard(sending);
}

QCoro::Task<> FriendsNotifier::cancelFriendRequest(QString requestId) {
  auto sending = state::sendOrFail(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->cancelFriendRequest(requestId);
        co_await tasks_.guard(call);
        // A requestCancelled event may have removed the request already; removing by id from the
        // current list works either way.
        setState(state().copyWith(
            {.outgoingRequests = withoutRequest(state().outgoingRequests, requestId)}));
      },
      [this](const std::exception_ptr& error) { failWith(error); });
  co_await tasks_.guard(sending);
}

QCoro::Task<> FriendsNotifier::removeFriend(QString userId) {
  auto sending = state::sendOrFail(
      [&]() -> QCoro::Task<> {
        auto call = services_.client->removeFriend(userId);
        co_await tasks_.guard(call);
        setState(state().copyWith({.friends = withoutFriend(state().friends, userId)}));
      },
      [this](const std::exception_ptr& error) { failWith(error); });
  co_await tasks_.guard(sending);
}

// Success changes nothing in the state here: the flag is set when the closeAdded or closeRemoved
// event arrives. A failure is both stored as the state's error and thrown on to the caller.
QCoro::Task<> FriendsNotifier::setCloseFriend(QString userId, bool isClose) {
  try {
    auto call = services_.client->setCloseFriend(userId, isClose);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    const auto error = std::current_exception();
    logFriends(QStringLiteral("setCloseFriend failed: ") + errorText(error), LogLevels::kError);
    setState(state().copyWith({.error = errorText(error)}));
    throw;
  }
}

// ----- what views call -----

Answer* FriendsNotifier::start(const QString& currentUserId) {
  // The id must be set before the load, which uses it to split the requests. An empty id leaves
  // the current one in place.
  if (!currentUserId.isEmpty()) {
    setCurrentUserId(currentUserId);
  }
  return reload();
}

Answer* FriendsNotifier::reload() {
  return Answer::run(this, [this] { return loadFriends(); });
}

Answer* FriendsNotifier::accept(const QString& requestId) {
  return Answer::run(this, [this, requestId] { return acceptFriendRequest(requestId); });
}

Answer* FriendsNotifier::reject(const QString& requestId) {
  return Answer::run(this, [this, requestId] { return rejectFriendRequest(requestId); });
}

Answer* FriendsNotifier::cancelRequest(const QString& requestId) {
  return Answer::run(this, [this, requestId] { return cancelFriendRequest(requestId); });
}

Answer* FriendsNotifier::sendRequest(const QString& userId) {
  return Answer::run(this, [this, userId] { return sendFriendRequest(userId); });
}

Answer* FriendsNotifier::unfriend(const QString& userId) {
  return Answer::run(this, [this, userId] { return removeFriend(userId); });
}

Answer* FriendsNotifier::setClose(const QString& userId, bool isClose) {
  return Answer::run(this, [this, userId, isClose] { return setCloseFriend(userId, isClose); });
}

Answer* FriendsNotifier::addByTag(const QString& tag) {
  const auto parsed = parseFriendTag(tag);
  // A tag that cannot be parsed is answered at once with the form's own message, without a call to
  // the server.
  if (!parsed) {
    return Answer::now(this,
                       [tag] { throw std::runtime_error(friendTagFormError(tag).toStdString()); });
  }
  return Answer::run(this, [this, parsed] { return addByTagTask(parsed->first, parsed->second); });
}

QCoro::Task<QString> FriendsNotifier::addByTagTask(QString username, QString discriminator) {
  // Every failure except cancellation leaves as a runtime_error with text for the user. The
  // not-found case is caught before the general one, so its message does not get the "Could not
  // send request: " prefix.
  try {
    auto adding = addFriendByTag(std::move(username), std::move(discriminator));
    const models::FriendInfo found = co_await tasks_.guard(adding);
    co_return QStringLiteral("Friend request sent to ") + found.username + QLatin1Char('#') +
        found.discriminator;
  } catch (const TaskCancelled&) {
    throw;
  } catch (const AddFriendNotFoundException& e) {
    throw std::runtime_error(e.what());
  } catch (...) {
    throw std::runtime_error(
        (QStringLiteral("Could not send request: ") + errorText(std::current_exception()))
            .toStdString());
  }
}

Answer* FriendsNotifier::block(const QString& userId, const QString& username) {
  return Answer::run(this, [this, userId, username] { return blockTask(userId, username); });
}

QCoro::Task<QString> FriendsNotifier::blockTask(QString userId, QString username) {
  try {
    auto call = services_.client->blockUser(userId);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    // The cause goes to the log only; the view gets a plain sentence with the name.
    logFriends(QStringLiteral("Block failed: ") + errorText(std::current_exception()),
               LogLevels::kError);
    throw std::runtime_error(
        (QStringLiteral("Could not block ") + username + QLatin1Char('.')).toStdString());
  }
  co_return username + QStringLiteral(" has been blocked.");
}

Answer* FriendsNotifier::openDm(const QString& userId, const QString& knownChannelId) {
  // A channel that is already known is answered at once; otherwise the server is asked for it.
  if (!knownChannelId.isEmpty()) {
    return Answer::now(this, [knownChannelId] { return knownChannelId; });
  }
  return Answer::run(this, [this, userId] { return dmChannelWith(userId); });
}

QCoro::Task<QString> FriendsNotifier::dmChannelWith(QString userId) {
  auto call = services_.client->createDmChannel(userId);
  models::ChannelInfo channel = co_await tasks_.guard(call);
  // The id is copied out because the channel is moved into addChannel below.
  const QString id = channel.id;
  // Awaited before the id is returned, so that a view opening the channel by this id finds the
  // adding finished.
  if (services_.addChannel) {
    auto adding = services_.addChannel(std::move(channel));
    co_await tasks_.guard(adding);
  }
  co_return id;
}

// ----- the friend-event stream -----

void FriendsNotifier::startFriendEventStream() {
  // The old stream and any planned reconnect are dropped first. Otherwise a reconnect that was
  // still waiting would replace the stream opened here when its time came.
  friendEventSub_.reset();
  eventReconnect_.cancelPending();
  friendEventSub_ = services_.client->streamFriendEvents(
      [this](const models::FriendEventUpdate& event) { handleFriendEvent(event); },
      [this](const std::optional<api::GrpcError>& error) {
        // An error and a plain close differ only in the log; both lead to a reconnect.
        if (error) {
          logFriends(QStringLiteral("Friend event stream error: ") + errorText(*error),
                     LogLevels::kError);
        } else {
          logFriends(QStringLiteral("Friend event stream closed, reconnecting..."));
        }
        scheduleFriendEventReconnect();
      });
}

void FriendsNotifier::scheduleFriendEventReconnect() {
  eventReconnect_.scheduleReconnect([this] { startFriendEventStream(); });
}

bool FriendsNotifier::noticeAllowed(NotificationKind kind) const {
  // If no switches are supplied, the default settings decide.
  const NotificationSettings s = services_.switches ? services_.switches() : NotificationSettings{};
  return s.allows(kind);
}

void FriendsNotifier::notify(const FriendNotice& notice) {
  if (services_.toast) {
    services_.toast(notice);
  }
  // The toast is shown whether or not the window has focus, the desktop notice only without it. If
  // windowFocused is not supplied, the window counts as unfocused.
  const bool focused = services_.windowFocused && services_.windowFocused();
  if (!focused && services_.desktop) {
    services_.desktop(notice);
  }
}

void FriendsNotifier::handleFriendEvent(const models::FriendEventUpdate& event) {
  using Type = models::FriendEventUpdateType;
  // This refers to the notifier's own state, so each branch takes what it needs from it before
  // calling setState.
  const FriendsState& now = state();
  switch (event.type) {
    case Type::requestReceived: {
      if (!event.request) {
        return;
      }
      // A request that is already listed, such as one a load has fetched, adds no second row and
      // raises no second notice.
      for (const auto& r : now.pendingRequests) {
        if (r.id == event.request->id) {
          return;
        }
      }
      auto pending = now.pendingRequests;
      pending.append(*event.request);
      setState(now.copyWith({.pendingRequests = std::move(pending)}));
      if (noticeAllowed(NotificationKind::friendRequest)) {
        notify({.kind = FriendNotice::Kind::request,
                .username = event.request->fromUsername,
                .payload = NotificationPayloads::kFriendRequest});
      }
      return;
    }
    case Type::requestAccepted: {
      if (!event.request && !event.friendInfo) {
        return;
      }
      // The channel as known before this event decides the key set-up.
      std::optional<models::ChannelInfo> knownBefore;
      // The look-up has to happen here, because setUpDmChannel adds the channel itself and would
      // then find it known every time.
      if (event.friendInfo && !event.dmChannelId.isEmpty() && services_.knownChannel) {
        knownBefore = services_.knownChannel(event.dmChannelId);
      }
      // Collects the changes so that the request leaving and the friend arriving are published in
      // one setState. If the event brings nothing new, nothing is published.
      FriendsState::Changes changes;
      if (event.request) {
        for (const auto& r : now.outgoingRequests) {
          if (r.id == event.request->id) {
            changes.outgoingRequests = withoutRequest(now.outgoingRequests, event.request->id);
            break;
          }
        }
      }
      // Stays false for someone already in the friends list. When acceptFriendRequest has added
      // the person, this event therefore gives no row and no notice.
      bool added = false;
      if (event.friendInfo && !now.friendById(event.friendInfo->id)) {
        models::FriendInfo info = *event.friendInfo;
        if (auto it = pendingStatuses_.constFind(info.id); it != pendingStatuses_.constEnd()) {
          info.status = *it;
          pendingStatuses_.erase(it);
        }
        auto friends = now.friends;
        friends.append(info);
        changes.friends = std::move(friends);
        added = true;
      }
      if (changes.outgoingRequests || changes.friends) {
        setState(now.copyWith(std::move(changes)));
      }
      if (added && noticeAllowed(NotificationKind::friendAccepted)) {
        notify({.kind = FriendNotice::Kind::accepted,
                .username = event.friendInfo->username,
                .payload = event.dmChannelId.isEmpty()
                               ? QString()
                               : NotificationPayloads::friendAccepted(event.dmChannelId),
                .channelId = event.dmChannelId});
      }
      // Runs even if the friend was already listed, since the channel may still be new. The task
      // gets its own copies, as the event is not kept after this handler returns.
      if (event.friendInfo && !event.dmChannelId.isEmpty()) {
        spawn(setUpDmChannel(*event.friendInfo, event.dmChannelId, std::move(knownBefore)));
      }
      return;
    }
    case Type::requestRejected:
      if (event.request) {
        setState(now.copyWith(
            {.outgoingRequests = withoutRequest(now.outgoingRequests, event.request->id)}));
      }
      return;
    case Type::requestSent:
      if (event.request) {
        setState(now.copyWith(
            {.outgoingRequests = appendRequestUnique(now.outgoingRequests, *event.request)}));
      }
      return;
    // The event does not say here which side cancelled, so the id is removed from both lists;
    // where it is absent nothing is lost.
    case Type::requestCancelled:
      if (event.request) {
        setState(now.copyWith(
            {.pendingRequests = withoutRequest(now.pendingRequests, event.request->id),
             .outgoingRequests = withoutRequest(now.outgoingRequests, event.request->id)}));
      }
      return;
    case Type::friendRemoved:
      if (event.friendInfo) {
        setState(now.copyWith({.friends = withoutFriend(now.friends, event.friendInfo->id)}));
      }
      return;
    case Type::closeAdded:
    case Type::closeRemoved: {
      if (!event.friendInfo) {
        return;
      }
      const bool close = event.type == Type::closeAdded;
      auto friends = now.friends;
      for (auto& f : friends) {
        if (f.id == event.friendInfo->id) {
          f = withCloseFlag(f, close);
        }
      }
      setState(now.copyWith({.friends = std::move(friends)}));
      return;
    }
  }
}

QCoro::Task<> FriendsNotifier::setUpDmChannel(models::FriendInfo friendInfo, QString channelId,
                                              std::optional<models::ChannelInfo> knownBefore) {
  // Published before the channel is added, so the new friend's name is already in the map by then.
  publishFriendsMap();
  const QString me = currentUserId_.value_or(QString());
  models::ChannelInfo dm;
  dm.id = channelId;
  dm.name = friendInfo.username;
  dm.type = kDm;
  dm.members = {me, friendInfo.id};
  // The channel is added even when the key set-up below is skipped.
  if (services_.addChannel) {
    auto add = services_.addChannel(dm);
    co_await tasks_.guard(add);
  }
  // The server names the channel and the friend: keys are made and wrapped
  // only for a new channel or a direct message of exactly the two of us.
  if (me.isEmpty() || !keySetupAllowed(knownBefore, me, friendInfo.id)) {
    // An unknown own id also ends here, since the pair cannot be checked without it.
    logFriends(QStringLiteral("Skipping E2E key setup for DM ") + channelId +
                   QStringLiteral(": the channel is not a new direct message with ") +
                   friendInfo.id,
               LogLevels::kWarning);
    co_return;
  }
  if (!services_.fetchChannelKeys) {
    co_return;
  }
  // A failure is only logged: the friend and the channel stay.
  try {
    auto keys = services_.fetchChannelKeys(channelId, dm.members);
    co_await tasks_.guard(keys);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFriends(QStringLiteral("E2E key setup failed for DM ") + channelId + QStringLiteral(": ") +
                   errorText(std::current_exception()),
               LogLevels::kError);
  }
}

// ----- presence -----

void FriendsNotifier::startPresenceStream() {
  presenceSub_.reset();
  logFriends(QStringLiteral("Subscribing to shared presence stream for friends..."));
  // Without this service presenceSub_ stays inactive, and later loads simply come here again.
  if (services_.subscribePresence) {
    presenceSub_ = services_.subscribePresence(
        [this](const models::PresenceUpdate& update) { handlePresenceUpdate(update); });
  }
}

void FriendsNotifier::handlePresenceUpdate(const models::PresenceUpdate& update) {
  using models::PresenceUpdateType;
  using models::UserStatus;
  if (update.userId.isEmpty()) {
    return;
  }
  // Handled first, because an identity update is not read for its status, which would otherwise
  // overwrite the friend's.
  if (update.type == PresenceUpdateType::identityUpdated) {
    applyIdentityUpdate(update);
    return;
  }
  const FriendsState& now = state();
  qsizetype index = -1;
  for (qsizetype i = 0; i < now.friends.size(); ++i) {
    if (now.friends[i].id == update.userId) {
      index = i;
      break;
    }
  }
  // The person may simply not be listed yet, so the status is kept for reconcile or for the moment
  // the friend is added.
  if (index < 0) {
    pendingStatuses_.insert(update.userId, update.status);
    return;
  }
  // Status and name are copied because the setState below replaces the list, and the notice needs
  // the status from before.
  const UserStatus previous = now.friends[index].status;
  const QString username = now.friends[index].username;
  if (previous != update.status) {
    auto friends = now.friends;
    friends[index].status = update.status;
    setState(now.copyWith({.friends = std::move(friends)}));
  }

  const bool updated = update.type == PresenceUpdateType::updated;
  const bool cameOnline = update.status == UserStatus::online;
  const std::int64_t at = services_.scheduler->nowMs();
  // Only a live change from offline to online is announced. Coming online from another status is
  // not, nor is a snapshot, which describes how things already stood.
  if (updated && previous == UserStatus::offline && cameOnline && !update.isSnapshot) {
    auto last = lastOnlineNotice_.constFind(update.userId);
    if (last == lastOnlineNotice_.constEnd() || at - *last >= kOnlineNoticeGapMs) {
      if (noticeAllowed(NotificationKind::friendOnline)) {
        notify({.kind = FriendNotice::Kind::online,
                .username = username,
                .payload = NotificationPayloads::friendOnline(update.userId)});
        // The time is stored only if the notice was allowed, so a switched-off notice does not
        // start the gap.
        lastOnlineNotice_.insert(update.userId, at);
      }
    } else {
      // Whole seconds, rounded down: 4500 ms reads as 4s.
      logFriends(QStringLiteral("Suppressing duplicate online notification for ") + username +
                 QStringLiteral(" (last %1s ago)").arg((at - *last) / 1000));
    }
  } else if (updated && cameOnline && update.isSnapshot) {
    // A snapshot that shows a friend online starts the gap as if a notice had been given.
    lastOnlineNotice_.insert(update.userId, at);
  }
  // Going offline clears the time, so the next return online does not have to wait out the gap.
  if (update.status == UserStatus::offline) {
    lastOnlineNotice_.remove(update.userId);
  }
}

void FriendsNotifier::applyIdentityUpdate(const models::PresenceUpdate& update) {
  const FriendsState& now = state();
  for (qsizetype i = 0; i < now.friends.size(); ++i) {
    if (now.friends[i].id != update.userId) {
      continue;
    }
    const models::FriendInfo& before = now.friends[i];
    models::FriendInfo after = before;
    // An empty name means no change, so the old one stays.
    if (!update.username.isEmpty()) {
      after.username = update.username;
    }
    // Unlike the name, a missing or empty avatar removes the old one.
    after.avatarUrl = update.avatarUrl && !update.avatarUrl->isEmpty() ? update.avatarUrl
                                                                       : std::optional<QString>();
    if (update.role) {
      after.role = *update.role;
    }
    if (update.description) {
      after.description = *update.description;
    }
    // The mood is copied even when it is empty, which clears it; role and description above change
    // only when the update carries them.
    after.mood = update.mood;
    after.moodLabel = update.moodLabel;
    // Worked out before after is moved from and before setState replaces the list that before
    // refers to. A new avatar alone counts as well.
    const bool renamed = after.username != before.username || after.avatarUrl != before.avatarUrl;
    auto friends = now.friends;
    friends[i] = std::move(after);
    setState(now.copyWith({.friends = std::move(friends)}));
    if (renamed) {
      publishFriendsMap();
    }
    break;
  }
  // Called for users who are not friends too, so that other holders of the identity hear of it.
  if (services_.identityChanged) {
    services_.identityChanged(update.userId);
  }
}

// ----- the heartbeat -----

void FriendsNotifier::startHeartbeat() {
  if (heartbeatTimer_ != 0) {
    services_.scheduler->cancel(heartbeatTimer_);
    heartbeatTimer_ = 0;
  }
  const std::int64_t at = services_.scheduler->nowMs();
  // Beats at once only if there was no beat yet or the last one is at least kHeartbeatMs old; a
  // restart soon after a beat just plans the next one.
  if (!lastHeartbeatAt_ || at - *lastHeartbeatAt_ >= kHeartbeatMs) {
    beat();
  }
  scheduleNextHeartbeat();
}

void FriendsNotifier::scheduleNextHeartbeat() {
  std::uniform_int_distribution<int> jitter(0, 2 * kHeartbeatJitterMs);
  // The draw runs from 0 to twice the jitter and is shifted down by the jitter, so the delay lies
  // within kHeartbeatMs plus or minus kHeartbeatJitterMs. With a jitter of 1000, a draw of 300
  // gives 700 ms less than kHeartbeatMs.
  const int delay = kHeartbeatMs + jitter(random_) - kHeartbeatJitterMs;
  heartbeatTimer_ = services_.scheduler->schedule(delay, [this] {
    // Each timer fires once and plans its successor with a fresh random delay, until teardown
    // cancels the pending one.
    heartbeatTimer_ = 0;
    beat();
    scheduleNextHeartbeat();
  });
}

void FriendsNotifier::beat() {
  // Noted when sending and not on success, so a failed beat also counts towards the interval.
  lastHeartbeatAt_ = services_.scheduler->nowMs();
  // The reply is not looked at; a failure only reads as false.
  spawn([](api::GrpcClient* client) -> QCoro::Task<> {
    // The client is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, while captures would vanish with the temporary lambda at the first suspension.
    // Nothing here touches the notifier.
    auto call = client->sendHeartbeat();
    co_await call;
  }(services_.client));
}

}  // namespace marlune
