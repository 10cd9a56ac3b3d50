/*
 * Keeps two live views of a channel: its list of threads, and the panel showing one thread or the
 * creation of one. Each notifier publishes an immutable state through copyWith, fed by a server
 * fetch and a stream whose error or end schedules a refetch and a new subscription. The list is
 * fetched before its stream opens, while the panel opens its stream first and merges the page
 * afterwards. Coroutines and callbacks can resume after disposal or a change of thread, so they
 * test disposed_ or isOpenThread before publishing. The providers at the end build one notifier
 * per channel id.
 */
#include "features/chat/state/thread_state.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/grpc_error.h"
#include "core/utils/log.h"
#include "features/auth/services/account_scope.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace marlune {
namespace {

// The hash has no order of its own, so order records each parent the first time it turns up.
// Threads with parents A, B, A give order [A, B], with two threads under A and one under B.
QHash<QString, QList<models::ThreadInfo>> groupByParent(const QList<models::ThreadInfo>& threads,
                                                        QStringList& order) {
  QHash<QString, QList<models::ThreadInfo>> groups;
  order.clear();
  for (const auto& t : threads) {
    auto it = groups.find(t.parentMessageId);
    if (it == groups.end()) {
      order.append(t.parentMessageId);
      it = groups.insert(t.parentMessageId, {});
    }
    it->append(t);
  }
  return groups;
}

}  // namespace

qint64 threadRecencyTime(const models::ThreadInfo& thread) {
  return thread.lastMessageAt > 0 ? thread.lastMessageAt : thread.createdAt;
}

// Equal times fall back to the id because std::sort is not stable, and tied threads could
// otherwise swap places between publishes. A thread created at 100 without messages sorts below
// one whose last message came at 150, however old that one is.
QList<models::ThreadInfo> sortThreadsByRecency(QList<models::ThreadInfo> threads) {
  std::sort(threads.begin(), threads.end(),
            [](const models::ThreadInfo& a, const models::ThreadInfo& b) {
              const qint64 ta = threadRecencyTime(a);
              const qint64 tb = threadRecencyTime(b);
              if (ta != tb) return ta > tb;
              return a.id < b.id;
            });
  return threads;
}

// ----- the channel's threads -----

ChannelThreadsState::ChannelThreadsState(QList<models::ThreadInfo> list, bool loading,
                                         std::optional<QString> failure)
    : threads(std::move(list)), isLoading(loading), error(std::move(failure)) {
  // Reads the member, since the parameter has been moved from. It runs in the body because
  // parentOrder is declared after threadsByParent and must exist before it can be filled.
  threadsByParent = groupByParent(threads, parentOrder);
}

// Goes through the constructor so that the grouping is rebuilt with the list and the two cannot
// drift apart.
ChannelThreadsState ChannelThreadsState::copyWith(Changes changes) const {
  return ChannelThreadsState(changes.threads ? std::move(*changes.threads) : threads,
                             changes.isLoading.value_or(isLoading), std::move(changes.error));
}

// The reconnector reads the member services_, not the moved-from parameter, so services_ must stay
// declared before it. The scheduler is dereferenced here and must not be null.
ChannelThreadsNotifier::ChannelThreadsNotifier(QString channelId, Services services,
                                               QObject* parent)
    : Notifier(ChannelThreadsState{}, parent),
      channelId_(std::move(channelId)),
      services_(std::move(services)),
      reconnector_(*services_.scheduler, std::mt19937(services_.reconnectSeed)) {}

ChannelThreadsNotifier::~ChannelThreadsNotifier() {
  dispose();
}

void ChannelThreadsNotifier::start() {
  spawn(bootstrap());
}

// Runs from the provider's dispose hook and again from the destructor, so each step has to bear
// repeating. The flag is set first, so that a callback arriving during the teardown already sees
// it.
void ChannelThreadsNotifier::dispose() {
  disposed_ = true;
  stream_.reset();
  reconnector_.cancel();
}

// A parent without threads gives an empty list.
QList<models::ThreadInfo> ChannelThreadsNotifier::threadsForParent(
    const QString& parentMessageId) const {
  return state().threadsByParent.value(parentMessageId);
}

// Sorts before publishing, so callers may pass any order. Without isLoading the current flag
// stays, and an earlier error is cleared in either case.
void ChannelThreadsNotifier::publishThreads(QList<models::ThreadInfo> threads,
                                            std::optional<bool> isLoading) {
  setState(state().copyWith(
      {.threads = sortThreadsByRecency(std::move(threads)), .isLoading = isLoading}));
}

QCoro::Task<> ChannelThreadsNotifier::bootstrap() {
  try {
    auto call = services_.client->listThreads(channelId_);
    QList<models::ThreadInfo> threads = co_await tasks_.guard(call);
    // The notifier may have been disposed during the wait, so the flag is tested again before the
    // state is touched.
    if (disposed_) co_return;
    publishThreads(std::move(threads), false);
  } catch (const TaskCancelled&) {
    // Passed on so that the catch-all does not record a cancelled wait as a failed load and then
    // go on to subscribe.
    throw;
  } catch (...) {
    if (disposed_) co_return;
    setState(state().copyWith({.threads = QList<models::ThreadInfo>(),
                               .isLoading = false,
                               .error = errorText(std::current_exception())}));
  }
  // Reached after a failed load too: the stream can still bring threads in, and its end leads to
  // another fetch of the list.
  subscribe();
}

void ChannelThreadsNotifier::subscribe() {
  // The old stream and any waiting reconnect go first, so that two subscriptions do not feed the
  // same state.
  stream_.reset();
  reconnector_.cancelPending();
  if (disposed_) return;
  // Shared by errors and plain ends. The flag is tested when the timer fires, because disposal can
  // fall within the delay.
  const auto recover = [this] {
    reconnector_.scheduleReconnect([this] {
      if (!disposed_) spawn(recoverAndSubscribe());
    });
  };
  stream_ = std::shared_ptr<void>(services_.client->streamThreadEvents(
      channelId_,
      [this](const models::ThreadEvent& event) {
        // The connection counts as restored when an event arrives, not when the stream is opened,
        // so a stream that opens and ends without an event does not report success to the backoff.
        reconnector_.markConnected();
        apply(event);
      },
      [recover](const std::optional<api::GrpcError>&) { recover(); }));
}

// Fetches the list again to pick up what changed while no stream was running. isLoading is left
// alone, so the list stays on show meanwhile, and a failed fetch keeps the old threads.
QCoro::Task<> ChannelThreadsNotifier::recoverAndSubscribe() {
  try {
    auto call = services_.client->listThreads(channelId_);
    QList<models::ThreadInfo> threads = co_await tasks_.guard(call);
    if (disposed_) co_return;
    publishThreads(std::move(threads));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    if (disposed_) co_return;
    // Ignored: the stream opens again and further failures back off.
  }
  subscribe();
}

void ChannelThreadsNotifier::apply(const models::ThreadEvent& event) {
  if (disposed_) return;
  QList<models::ThreadInfo> threads = state().threads;
  if (event.kind == models::ThreadEventKind::deleted) {
    threads.removeIf([&](const models::ThreadInfo& t) { return t.id == event.threadId; });
    // Removing an entry leaves the rest in order, so no sort is needed.
    setState(state().copyWith({.threads = std::move(threads)}));
    return;
  }
  if (!event.thread) {
    return;
  }
  // Replaces the thread with the same id or appends a new one, which keeps one entry per id.
  auto at = std::find_if(threads.begin(), threads.end(),
                         [&](const models::ThreadInfo& t) { return t.id == event.thread->id; });
  if (at != threads.end()) {
    *at = *event.thread;
  } else {
    threads.append(*event.thread);
  }
  // Sorted again because an update can carry a newer message time and move the thread up.
  publishThreads(std::move(threads));
}

// ----- the open thread -----

ActiveThreadState ActiveThreadState::copyWith(Changes changes) const {
  ActiveThreadState next = *this;
  if (changes.messages) next.messages = std::move(*changes.messages);
  if (changes.isLoading) next.isLoading = *changes.isLoading;
  // Assigned without a test, unlike the fields above, so a change that names no error clears the
  // last one.
  next.error = std::move(changes.error);
  return next;
}

// As in the list notifier, services_ must be initialised before reconnector_. Nothing is fetched
// here: the panel starts closed.
ActiveThreadNotifier::ActiveThreadNotifier(QString channelId, Services services, QObject* parent)
    : Notifier(ActiveThreadState{}, parent),
      channelId_(std::move(channelId)),
      services_(std::move(services)),
      reconnector_(*services_.scheduler, std::mt19937(services_.reconnectSeed)) {}

ActiveThreadNotifier::~ActiveThreadNotifier() {
  dispose();
}

void ActiveThreadNotifier::dispose() {
  disposed_ = true;
  stream_.reset();
  reconnector_.cancel();
}

void ActiveThreadNotifier::stopFollowing() {
  stream_.reset();
  reconnector_.cancelPending();
}

// Starts from a fresh state, which drops the open thread and its messages. A page still on its way
// for that thread then fails the isOpenThread test and is discarded.
void ActiveThreadNotifier::startCreating(const QString& parentMessageId,
                                         const QString& parentText) {
  if (disposed_) return;
  stopFollowing();
  ActiveThreadState next;
  next.pendingParentMessageId = parentMessageId;
  next.pendingParentText = parentText;
  setState(std::move(next));
}

QCoro::Task<std::optional<models::ThreadInfo>> ActiveThreadNotifier::confirmCreate(QString name) {
  if (disposed_ || !state().pendingParentMessageId) {
    co_return std::nullopt;
  }
  // Copied before the wait, since the state may be replaced while the request runs.
  const QString parentId = *state().pendingParentMessageId;
  try {
    auto call = services_.client->createThread(channelId_, name, parentId);
    models::ThreadInfo created = co_await tasks_.guard(call);
    // The thread exists on the server by now, so it is returned even though the panel can no
    // longer open it.
    if (disposed_) co_return created;
    // open replaces the state and so ends create mode. It handles a failed page load itself, so
    // the created thread is still returned in that case.
    auto opening = open(created);
    co_await tasks_.guard(opening);
    co_return created;
  } catch (const TaskCancelled&) {
    throw;
  } catch (const api::GrpcError& e) {
    if (disposed_) co_return std::nullopt;
    const QString message = QString::fromStdString(e.message());
    // copyWith keeps the pending parent, so the panel stays in create mode and confirmCreate can
    // be called again.
    setState(state().copyWith(
        {.error = message.isEmpty() ? QStringLiteral("Failed to create thread") : message}));
  } catch (...) {
    if (disposed_) co_return std::nullopt;
    setState(state().copyWith({.error = errorText(std::current_exception())}));
  }
  co_return std::nullopt;
}

// Takes the thread by value because the coroutine runs on after the caller's argument may be gone.
// The id is copied out before the thread is moved into the state.
QCoro::Task<> ActiveThreadNotifier::open(models::ThreadInfo thread) {
  if (disposed_ || (state().thread && state().thread->id == thread.id)) {
    co_return;
  }
  stopFollowing();
  const QString threadId = thread.id;
  ActiveThreadState next;
  next.thread = std::move(thread);
  next.isLoading = true;
  setState(std::move(next));
  subscribeMessages(threadId);
  try {
    auto call = services_.client->getThreadMessages(threadId);
    QList<models::ChatMessage> page = co_await tasks_.guard(call);
    // The panel may have been closed or moved to another thread during the wait, and this page
    // must not land there.
    if (!isOpenThread(threadId)) co_return;
    // Messages that streamed in during the fetch win over the page's copies and go after them. A
    // page [m1, m2, m3] with m3 and m4 already streamed gives m1 and m2 from the page, then the
    // streamed m3 and m4.
    QSet<QString> streamed;
    for (const auto& m : state().messages) streamed.insert(m.id);
    QList<models::ChatMessage> merged;
    merged.reserve(page.size() + state().messages.size());
    for (auto& m : page) {
      if (!streamed.contains(m.id)) merged.append(std::move(m));
    }
    merged.append(state().messages);
    setState(state().copyWith({.messages = std::move(merged), .isLoading = false}));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    if (!isOpenThread(threadId)) co_return;
    // Keeps the messages streamed so far, and the stream goes on.
    setState(state().copyWith({.isLoading = false, .error = errorText(std::current_exception())}));
  }
}

// Back to the default state, which counts as closed. Fetches still running find no open thread and
// drop their result.
void ActiveThreadNotifier::close() {
  stream_.reset();
  reconnector_.cancel();
  if (disposed_) return;
  setState(ActiveThreadState{});
}

void ActiveThreadNotifier::subscribeMessages(const QString& threadId) {
  stopFollowing();
  if (disposed_) return;
  // An end is treated like an error: an open thread never silently stops updating.
  stream_ = std::shared_ptr<void>(services_.client->streamThreadMessages(
      threadId,
      [this](const models::ChatMessage& message) {
        reconnector_.markConnected();
        receive(message);
      },
      [this, threadId](const std::optional<api::GrpcError>&) {
        scheduleThreadReconnect(threadId);
      }));
}

// A known id is replaced in place, so a changed message keeps its position, and a new one goes to
// the end in order of arrival.
void ActiveThreadNotifier::receive(const models::ChatMessage& message) {
  if (disposed_ || !state().thread) return;
  QList<models::ChatMessage> messages = state().messages;
  auto at = std::find_if(messages.begin(), messages.end(),
                         [&](const models::ChatMessage& m) { return m.id == message.id; });
  if (at != messages.end()) {
    *at = message;
  } else {
    messages.append(message);
  }
  setState(state().copyWith({.messages = std::move(messages)}));
}

// Tested now and again when the timer fires, because the panel can change threads during the
// delay.
void ActiveThreadNotifier::scheduleThreadReconnect(const QString& threadId) {
  if (!isOpenThread(threadId)) return;
  reconnector_.scheduleReconnect([this, threadId] {
    if (isOpenThread(threadId)) spawn(recoverMessages(threadId));
  });
}

// Merges the other way round from open: here the fetched copy replaces the held one, as the held
// one may have changed during the gap. Held [a, b] and a page [b, c] give a, the page's b, then c.
QCoro::Task<> ActiveThreadNotifier::recoverMessages(QString threadId) {
  try {
    auto call = services_.client->getThreadMessages(threadId);
    QList<models::ChatMessage> page = co_await tasks_.guard(call);
    if (!isOpenThread(threadId)) co_return;
    QList<models::ChatMessage> merged = state().messages;
    QHash<QString, qsizetype> at;
    for (qsizetype i = 0; i < merged.size(); ++i) at.insert(merged[i].id, i);
    for (auto& m : page) {
      if (auto it = at.constFind(m.id); it != at.constEnd()) {
        merged[*it] = std::move(m);
      } else {
        // The index is taken before the append, when the size equals the position the message is
        // about to get. Recording it makes a repeated id in the page replace instead of append.
        at.insert(m.id, merged.size());
        merged.append(std::move(m));
      }
    }
    setState(state().copyWith({.messages = std::move(merged)}));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    if (!isOpenThread(threadId)) co_return;
    // Ignored: the stream opens again.
  }
  // Subscribes after a failed refetch as well. If the new stream fails too, its end callback
  // schedules the next attempt.
  subscribeMessages(threadId);
}

// ----- providers -----

namespace {

// Read by every member of both families, so that invalidating it at an
// account switch rebuilds all of them.
struct ThreadAccountScope {};
const state::Provider<ThreadAccountScope> channelThreadsScope(
    QStringLiteral("channelThreadsScope"),
    [](state::Ref&) { return std::make_unique<ThreadAccountScope>(); });
const state::Provider<ThreadAccountScope> activeThreadScope(
    QStringLiteral("activeThreadScope"),
    [](state::Ref&) { return std::make_unique<ThreadAccountScope>(); });

}  // namespace

const state::Family<ChannelThreadsNotifier, QString> channelThreadsProvider(
    QStringLiteral("channelThreads"),
    [](state::Ref& ref, const QString& channelId) {
      ref.read(channelThreadsScope);
      ChannelThreadsNotifier::Services s;
      s.client = &ref.read(grpcClientProvider);
      s.scheduler = &ref.read(schedulerProvider).get();
      auto notifier = std::make_unique<ChannelThreadsNotifier>(channelId, std::move(s));
      ChannelThreadsNotifier* raw = notifier.get();
      // The hook holds a plain pointer because ownership passes to the caller with the return
      // below.
      ref.onDispose([raw] { raw->dispose(); });
      raw->start();
      return notifier;
    },
    state::Lifetime::autoDispose);

const state::Family<ActiveThreadNotifier, QString> activeThreadProvider(
    QStringLiteral("activeThread"),
    [](state::Ref& ref, const QString& channelId) {
      ref.read(activeThreadScope);
      ActiveThreadNotifier::Services s;
      s.client = &ref.read(grpcClientProvider);
      s.scheduler = &ref.read(schedulerProvider).get();
      auto notifier = std::make_unique<ActiveThreadNotifier>(channelId, std::move(s));
      ref.onDispose([raw = notifier.get()] { raw->dispose(); });
      return notifier;
    },
    state::Lifetime::autoDispose);

// Each reset invalidates the scope, not the family, and the two scopes are separate so that one
// family can be rebuilt without the other.
void registerThreadStateResets() {
  AccountScope::registerReset(QStringLiteral("activeThreadProvider"),
                              [](state::ProviderContainer& c) { c.invalidate(activeThreadScope); });
  AccountScope::registerReset(
      QStringLiteral("channelThreadsProvider"),
      [](state::ProviderContainer& c) { c.invalidate(channelThreadsScope); });
}

}  // namespace marlune
