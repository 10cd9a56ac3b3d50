/*
 * Backs three QML thread views with models over the shared provider container: a channel's open
 * thread, its filterable thread list and one message's thread links. Setting a channel drops the
 * old subscription, listens to that channel's provider and refreshes; later provider changes reach
 * the same refresh, which rebuilds the keyed rows and then signals. Opening goes the other way,
 * from a thread id through the channel's loaded threads to the active-thread provider, whose
 * change comes back to the panel. Sending runs as a coroutine, with a flag that admits one send at
 * a time.
 */
#include "thread_views_qml.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/state/qml_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/chat/state/thread_state.h"
#include "shared/widgets/frame_ui.h"

#include <QUuid>

#include <algorithm>

namespace marlune {
namespace {

// Returns a copy, so the caller holds no reference into the provider's list while a thread is
// opened. An id that is not in the loaded list gives nullopt.
std::optional<models::ThreadInfo> findThread(state::ProviderContainer& container,
                                             const QString& channelId, const QString& threadId) {
  const auto& threads = container.read(channelThreadsProvider(channelId)).state().threads;
  auto at = std::find_if(threads.cbegin(), threads.cend(),
                         [&](const models::ThreadInfo& t) { return t.id == threadId; });
  if (at == threads.cend()) return std::nullopt;
  return *at;
}

// Both open() methods end here. A null container, an empty channel id or an unknown thread id does
// nothing and reports nothing; otherwise the opening is started without being awaited.
void openThread(state::ProviderContainer* container, const QString& channelId,
                const QString& threadId) {
  if (container == nullptr || channelId.isEmpty()) return;
  if (auto thread = findThread(*container, channelId, threadId)) {
    spawn(container->read(activeThreadProvider(channelId)).open(*thread));
  }
}

}  // namespace

// ----- the thread panel -----

ThreadPanelModel::ThreadPanelModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

ThreadPanelModel::~ThreadPanelModel() = default;

void ThreadPanelModel::setChannelId(const QString& channelId) {
  if (channelId == channelId_) return;
  channelId_ = channelId;
  // The old subscription goes first, so the former channel can no longer trigger refresh(), and an
  // empty new id leaves the panel with none.
  subscription_ = {};
  if (container_ && !channelId_.isEmpty()) {
    subscription_ = container_->listen(
        activeThreadProvider(channelId_),
        [this](const ActiveThreadState&, const ActiveThreadState&) { refresh(); });
  }
  emit channelIdChanged();
  refresh();
}

// Returns a reference, so the fallback is a static object that outlives the call. The exists()
// test lets the property getters answer "closed" without reading a provider that is not there yet.
const ActiveThreadState& ThreadPanelModel::activeState() const {
  static const ActiveThreadState closed;
  if (!container_ || channelId_.isEmpty() ||
      !container_->exists(activeThreadProvider(channelId_))) {
    return closed;
  }
  return container_->read(activeThreadProvider(channelId_)).state();
}

bool ThreadPanelModel::shown() const {
  return !activeState().isClosed();
}

bool ThreadPanelModel::creating() const {
  return activeState().isCreating();
}

QString ThreadPanelModel::title() const {
  const ActiveThreadState& s = activeState();
  return s.isCreating() ? QStringLiteral("New Thread") : s.threadName();
}

QString ThreadPanelModel::parentText() const {
  return activeState().parentText();
}

// The getters read the provider afresh, so only the messages are copied here. The rows are set
// before stateChanged, so a handler finds both in step; without a channel the list becomes empty.
void ThreadPanelModel::refresh() {
  QList<ThreadMessageRow> rows;
  if (container_ && !channelId_.isEmpty()) {
    const auto& s = container_->read(activeThreadProvider(channelId_)).state();
    rows.reserve(s.messages.size());
    for (const auto& m : s.messages) rows.append(threadMessageRow(m));
  }
  messages_.setRows(std::move(rows));
  emit stateChanged();
}

void ThreadPanelModel::setSending(bool sending) {
  if (sending != sending_) {
    sending_ = sending;
    emit sendingChanged();
  }
}

void ThreadPanelModel::close() {
  if (container_ && !channelId_.isEmpty()) {
    container_->read(activeThreadProvider(channelId_)).close();
  }
}

bool ThreadPanelModel::send(const QString& name, const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || sending_ || !container_ || channelId_.isEmpty()) {
    return false;
  }
  const auto channel = container_->read(channelsStateProvider).state().channelById(channelId_);
  if (!threadPanelMaySend(channel)) {
    return false;
  }
  // The flag must be set before runSend() starts: the coroutine runs at once up to its first
  // suspension and may even finish there. Set afterwards, the flag would overwrite its reset and
  // block later sends.
  setSending(true);
  spawn(runSend(name.trimmed(), trimmed));
  return true;
}

// Takes its strings by value, because the coroutine can outlive the caller's arguments. An open
// thread is used directly; in create mode confirmCreate() must deliver one first, since the
// message needs its id.
QCoro::Task<> ThreadPanelModel::runSend(QString name, QString text) {
  try {
    ActiveThreadNotifier& active = container_->read(activeThreadProvider(channelId_));
    std::optional<models::ThreadInfo> target = active.state().thread;
    if (!target) {
      auto creating = active.confirmCreate(name);
      target = co_await tasks_.guard(creating);
      if (!target) {
        const QString error =
            container_->read(activeThreadProvider(channelId_)).state().errorText();
        const QString text = error.isEmpty() ? QStringLiteral("Failed to create thread") : error;
        SnackBarHost::instance()->showComposedError(text);
        emit failed(text);
        // This early return bypasses the reset at the end, so it clears the flag itself.
        setSending(false);
        co_return;
      }
    }
    api::SendMessageOptions options;
    options.threadId = target->id;
    // Each call makes a new UUID, so sending the same text again carries a different one.
    auto call =
        container_->read(grpcClientProvider)
            .sendMessage(channelId_, text, QUuid::createUuid().toString(QUuid::WithoutBraces),
                         std::move(options));
    co_await tasks_.guard(call);
    // Emitted while sending_ is still true: a handler that calls send() directly gets false until
    // the flag is cleared below.
    emit sent();
  } catch (const TaskCancelled&) {
    // Cancellation is no failure to show: it leaves with no snack, no signal and no further touch
    // of the model.
    throw;
  } catch (...) {
    const QString text = threadSendFailureText(std::current_exception());
    SnackBarHost::instance()->showComposedError(text);
    emit failed(text);
  }
  setSending(false);
}

// ----- the threads popover -----

ChannelThreadsPopoverModel::ChannelThreadsPopoverModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

ChannelThreadsPopoverModel::~ChannelThreadsPopoverModel() = default;

void ChannelThreadsPopoverModel::setChannelId(const QString& channelId) {
  if (channelId == channelId_) return;
  channelId_ = channelId;
  subscription_ = {};
  if (container_ && !channelId_.isEmpty()) {
    subscription_ = container_->listen(
        channelThreadsProvider(channelId_),
        [this](const ChannelThreadsState&, const ChannelThreadsState&) { refresh(); });
  }
  emit channelIdChanged();
  refresh();
}

void ChannelThreadsPopoverModel::setQuery(const QString& query) {
  if (query == query_) return;
  query_ = query;
  emit queryChanged();
  refresh();
}

void ChannelThreadsPopoverModel::refresh() {
  if (!container_ || channelId_.isEmpty()) return;
  const ChannelThreadsState& s = container_->read(channelThreadsProvider(channelId_)).state();
  const QList<models::ThreadInfo> filtered = filterThreadsByName(s.threads, query_);
  QList<ThreadRow> rows;
  rows.reserve(filtered.size());
  for (const auto& t : filtered) rows.append(threadRow(t));
  rows_.setRows(std::move(rows));
  // The enum value is the index, so these names must keep the enum's order. Both the filtered and
  // the full list are tested: with three threads and a query that fits none, filtered is empty but
  // s.threads is not, which tells a failed search from a channel without threads.
  static const char* const kNames[] = {"loading", "error", "noMatch", "noThreads", "list"};
  content_ = QString::fromLatin1(kNames[static_cast<int>(threadsPopoverContent(
      s.isLoading, s.hasError(), filtered.isEmpty(), !s.threads.isEmpty(), query_))]);
  errorText_ = s.errorText();
  emit contentChanged();
}

void ChannelThreadsPopoverModel::open(const QString& threadId) {
  openThread(container_.data(), channelId_, threadId);
}

// ----- the thread indicator -----

ThreadIndicatorModel::ThreadIndicatorModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

ThreadIndicatorModel::~ThreadIndicatorModel() = default;

void ThreadIndicatorModel::setChannelId(const QString& channelId) {
  if (channelId == channelId_) return;
  channelId_ = channelId;
  emit channelIdChanged();
  follow();
}

// The subscription covers the whole channel, so a new parent only needs a forced rebuild from the
// same provider.
void ThreadIndicatorModel::setParentMessageId(const QString& parentMessageId) {
  if (parentMessageId == parentMessageId_) return;
  parentMessageId_ = parentMessageId;
  emit parentMessageIdChanged();
  refresh(true);
}

void ThreadIndicatorModel::follow() {
  subscription_ = {};
  if (container_ && !channelId_.isEmpty()) {
    subscription_ = container_->listen(
        channelThreadsProvider(channelId_),
        [this](const ChannelThreadsState&, const ChannelThreadsState&) { refresh(false); });
  }
  refresh(true);
}

// Channel notices come unforced: if only another parent's threads changed, the signature is equal
// and the links stay untouched. Two empty optionals also compare equal. A new channel or parent
// forces the rebuild, as an equal signature must not keep rows chosen for the previous one.
void ThreadIndicatorModel::refresh(bool force) {
  QList<models::ThreadInfo> threads;
  if (container_ && !channelId_.isEmpty() && !parentMessageId_.isEmpty()) {
    threads =
        container_->read(channelThreadsProvider(channelId_)).threadsForParent(parentMessageId_);
  }
  std::optional<QString> signature = threadSignatureFor(threads);
  if (!force && signature == signature_) {
    return;
  }
  signature_ = std::move(signature);
  QList<ThreadRow> rows;
  rows.reserve(threads.size());
  for (const auto& t : threads) rows.append(threadRow(t));
  links_.setRows(std::move(rows));
  ++rebuilds_;
  emit rebuilt();
}

void ThreadIndicatorModel::open(const QString& threadId) {
  openThread(container_.data(), channelId_, threadId);
}

}  // namespace marlune
