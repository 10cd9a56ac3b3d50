/*
 * Runs message searches against the server or the local cache and publishes the hits page by page
 * in one state. search() takes a new generation number, publishes the loading state and spawns one
 * of two coroutines; a server search that fails carries on as a local one. Both coroutines compare
 * their generation after waiting and before they touch the state or offset_, so an overtaken
 * search changes neither. offset_ is shared by both sources and tells where the next page starts.
 * The free functions at the end turn hits into display text.
 */
#include "features/search/state/search_state.h"

#include "core/async/task.h"
#include "core/database/message_database.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"
#include "features/auth/services/account_scope.h"
#include "features/channels/state/channels_state.h"

#include <utility>

namespace marlune {
namespace {

const QString kSearchStateTag = QStringLiteral("SearchProvider");

// Callers pass "" for a filter that is not set, while the state holds it as an optional: ""
// becomes nullopt, "c1" stays "c1".
std::optional<QString> present(const QString& text) {
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

models::ChatMessage messageFromSearchResult(const SearchResult& row) {
  models::ChatMessage m;
  m.id = row.id;
  m.channelId = row.channelId;
  m.authorId = row.authorId;
  m.authorName = row.authorName;
  m.content = row.content;
  m.timestamp = row.timestamp;
  m.isEdited = row.isEdited;
  return m;
}

SearchNotifier::SearchNotifier(Services services, QObject* parent)
    : Notifier(SearchState{}, parent), services_(std::move(services)) {}

// The body runs before the members are destroyed, so current() is already false while tasks_ ends.
SearchNotifier::~SearchNotifier() {
  disposed_ = true;
}

// Needs a known channel whose type is not "dm"; a missing id, a missing lookup or an unknown
// channel yields false and so selects the local cache.
bool SearchNotifier::isServerChannel(const std::optional<QString>& channelId) const {
  if (!channelId || channelId->isEmpty() || !services_.channelById) {
    return false;
  }
  const auto channel = services_.channelById(*channelId);
  return channel && channel->type != QLatin1String("dm");
}

void SearchNotifier::search(const QString& query, const QString& channelIdText,
                            const QString& authorIdText, bool append) {
  const std::optional<QString> channelId = present(channelIdText);
  const std::optional<QString> authorId = present(authorIdText);
  // A channel alone is enough to search with a blank query, an author alone is not: blank text
  // with only an author clears the state.
  if (query.trimmed().isEmpty() && !channelId) {
    clear();
    return;
  }
  if (!append) {
    offset_ = 0;
  }
  // Raised before anything is published or started, so answers still on their way for the previous
  // search fail current() from here on.
  const std::uint64_t generation = ++generation_;
  SearchState next = state();
  next.isLoading = true;
  next.error.reset();
  next.currentQuery = query;
  next.channelId = channelId;
  next.authorId = authorId;
  // A new search empties the hits at once, while a further page keeps them on show; totalCount and
  // hasMore keep their earlier values until an answer arrives.
  if (!append) {
    next.messages.clear();
  }
  setState(std::move(next));
  if (isServerChannel(channelId)) {
    spawn(searchServer(generation, query, channelId, authorId, append));
  } else {
    spawn(searchLocal(generation, query, channelId, authorId, append));
  }
}

void SearchNotifier::loadMore() {
  // Without the loading check, two quick calls would both start from the same offset_ and ask for
  // the same page.
  if (state().isLoading || !state().hasMore) {
    return;
  }
  search(state().currentQuery, state().channelId.value_or(QString()),
         state().authorId.value_or(QString()), true);
}

void SearchNotifier::clear() {
  offset_ = 0;
  ++generation_;  // whatever is still on its way belongs to no search now
  setState(SearchState{});
}

QCoro::Task<> SearchNotifier::searchServer(std::uint64_t generation, QString query,
                                           std::optional<QString> channelId,
                                           std::optional<QString> authorId, bool append) {
  try {
    auto call =
        services_.client->searchMessages(query, channelId.value_or(QString()), authorId, offset_);
    models::MessageSearchResult page = co_await tasks_.guard(call);
    if (!current(generation)) co_return;
    // Read again after the wait rather than kept from before it, so the page is added to the state
    // as it is now.
    SearchState next = state();
    if (append) {
      next.messages.append(page.messages);
    } else {
      next.messages = page.messages;
    }
    next.totalCount = page.totalCount;
    next.hasMore = page.hasMore;
    next.isLoading = false;
    // Counts the hits received, not a fixed page size: pages of 50 and 20 leave 70. It moves
    // before the state is published, so a reaction to the change that loads more starts at the new
    // offset.
    offset_ += static_cast<int>(page.messages.size());
    setState(std::move(next));
    co_return;
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    if (!current(generation)) co_return;
    log(QStringLiteral("Server-side search failed, falling back to local: ") +
            errorText(std::current_exception()),
        kSearchStateTag);
  }
  // Placed after the handlers because co_await is not allowed inside a catch block. The failed
  // call left offset_ alone, so the local search covers the same page.
  auto local = searchLocal(generation, query, channelId, authorId, append);
  co_await tasks_.guard(local);
}

QCoro::Task<> SearchNotifier::searchLocal(std::uint64_t generation, QString query,
                                          std::optional<QString> channelId,
                                          std::optional<QString> authorId, bool append) {
  const QString trimmed = query.trimmed();
  const QString channel = channelId.value_or(QString());
  const QString author = authorId.value_or(QString());
  const int before = offset_;
  try {
    // Thrown inside the try so that a missing cache ends as the state's error with isLoading off,
    // instead of a null dereference.
    if (services_.database == nullptr) {
      throw std::runtime_error("The message cache is not available");
    }
    auto rowsCall = services_.database->search(trimmed, channel, author, before);
    QList<SearchResult> rows = co_await tasks_.guard(rowsCall);
    auto countCall = services_.database->searchCount(trimmed, channel, author);
    const int count = co_await tasks_.guard(countCall);
    if (!current(generation)) co_return;
    SearchState next = state();
    if (!append) {
      next.messages.clear();
    }
    for (const auto& row : rows) next.messages.append(messageFromSearchResult(row));
    next.totalCount = count;
    // With 50 hits before, 20 new rows and a count of 70, 70 < 70 is false and paging ends.
    next.hasMore = before + static_cast<int>(rows.size()) < count;
    next.isLoading = false;
    offset_ = before + static_cast<int>(rows.size());
    setState(std::move(next));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    if (!current(generation)) co_return;
    // The hits, hasMore and offset_ stay as they were, so loadMore() can ask for a failed further
    // page again.
    SearchState next = state();
    next.isLoading = false;
    next.error = errorText(std::current_exception());
    setState(std::move(next));
  }
}

const state::Provider<SearchNotifier> searchProvider(QStringLiteral("search"), [](state::Ref& ref) {
  state::ProviderContainer* container = &ref.container();
  SearchNotifier::Services s;
  s.client = &ref.read(grpcClientProvider);
  s.database = &ref.read(messageDatabaseProvider);
  // Read when used: a change of the channels leaves the search as it is.
  s.channelById = [container](const QString& id) {
    return container->read(channelsStateProvider).state().channelById(id);
  };
  auto notifier = std::make_unique<SearchNotifier>(std::move(s));
  // Marks the notifier as disposed, after which current() rejects every answer that still arrives.
  ref.onDispose([raw = notifier.get()] { raw->dispose(); });
  return notifier;
});

void registerSearchStateResets() {
  AccountScope::registerReset(QStringLiteral("searchProvider"),
                              [](state::ProviderContainer& c) { c.invalidate(searchProvider); });
}

// Whole units come from integer division: 7 days and 23 hours give 7 and read "7d ago", 8 full
// days give the date. A timestamp later than now makes the difference negative, passes the larger
// units by and reads "just now".
QString searchHitTimeLabel(const QDateTime& timestamp, const QDateTime& now) {
  const qint64 seconds = timestamp.secsTo(now);
  const qint64 days = seconds / 86400;
  if (days > 7) {
    const QDate date = timestamp.toLocalTime().date();
    return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year());
  }
  if (days >= 1) return QString::number(days) + QStringLiteral("d ago");
  const qint64 hours = seconds / 3600;
  if (hours >= 1) return QString::number(hours) + QStringLiteral("h ago");
  if (seconds < 60) return QStringLiteral("just now");
  return QString::number(seconds / 60) + QStringLiteral("m ago");
}

QString searchResultCountLabel(int count) {
  return QString::number(count) +
         (count == 1 ? QStringLiteral(" result") : QStringLiteral(" results"));
}

QString searchHitChannelLabel(const QString& channelId,
                              const std::optional<models::ChannelInfo>& channel) {
  // A name made only of blanks counts as unknown, so the label never shows a bare "#" followed by
  // spaces.
  const bool named = channel && !channel->name.trimmed().isEmpty();
  return QStringLiteral("#") + (named ? channel->name : channelId);
}

}  // namespace marlune
