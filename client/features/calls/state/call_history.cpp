/*
 * Formats past calls into row texts and loads them page by page. The notifier's state is the
 * single source: load and loadMore publish new states, and the followed model turns them into rows
 * through rowsOf. A generation counter, raised only by load, tells a resumed request whether its
 * list has since been replaced.
 */
#include "features/calls/state/call_history.h"

#include "core/async/task.h"
#include "core/utils/log.h"

namespace marlune::calls {

using models::CallInfoState;

// Counts elapsed time, not calendar days: anything from 24 to just under 48 hours is "Yesterday".
// The larger units start past their limit, so 30 days reads "30d ago" and 31 days "1mo ago", while
// 365 days gives "12mo ago" and 366 "1y ago".
QString callTimeAgo(const QDateTime& startedAt, const QDateTime& now) {
  const qint64 secs = startedAt.secsTo(now);
  if (secs <= 0) {
    return QStringLiteral("Just now");
  }
  const qint64 d = secs / 86'400;
  const qint64 h = secs / 3'600;
  const qint64 m = secs / 60;
  if (d > 365) return QString::number(d / 365) + QStringLiteral("y ago");
  if (d > 30) return QString::number(d / 30) + QStringLiteral("mo ago");
  if (d > 1) return QString::number(d) + QStringLiteral("d ago");
  if (d == 1) return QStringLiteral("Yesterday");
  if (h > 0) return QString::number(h) + QStringLiteral("h ago");
  if (m < 1) return QStringLiteral("Just now");
  return QString::number(m) + QStringLiteral("m ago");
}

QString callOutcomeText(CallInfoState finalState, qint64 durationSecs) {
  switch (finalState) {
    case CallInfoState::missed:
      return QStringLiteral("Missed");
    case CallInfoState::declined:
      return QStringLiteral("Declined");
    case CallInfoState::ended: {
      // Minutes are not carried into hours, and the seconds are not padded.
      const qint64 m = durationSecs / 60;
      const qint64 s = durationSecs % 60;
      return m == 0 ? QString::number(s) + QLatin1Char('s')
                    : QString::number(m) + QStringLiteral("m ") + QString::number(s) +
                          QLatin1Char('s');
    }
    default:
      return {};
  }
}

bool isMissedOutcome(CallInfoState finalState) {
  return finalState == CallInfoState::missed || finalState == CallInfoState::declined;
}

QString callOtherParty(const models::CallHistoryEntry& entry,
                       const std::optional<QString>& userId) {
  // With no known user id the caller is named.
  return userId && *userId == entry.callerId ? entry.calleeName : entry.callerName;
}

CallHistoryNotifier::CallHistoryNotifier(Services services, QObject* parent)
    : state::Notifier<CallHistoryState>(CallHistoryState{}, parent),
      services_(std::move(services)) {
  // No model paging: the next page is asked for only when the list is
  // scrolled near its end (the panel's listener), never by the view itself.
  mirror_ = model_.follow(*this, [this](const CallHistoryState& s) { return rowsOf(s); });
}

QList<CallHistoryRow> CallHistoryNotifier::rowsOf(const CallHistoryState& s) const {
  // Read once, so all rows of a pass are measured against the same moment.
  const QDateTime now = services_.now ? services_.now() : QDateTime::currentDateTime();
  const std::optional<QString> userId = services_.userId ? services_.userId() : std::nullopt;
  QList<CallHistoryRow> rows;
  rows.reserve(s.calls.size());
  for (qsizetype i = 0; i < s.calls.size(); ++i) {
    const auto& e = s.calls[i];
    // The index keeps keys distinct when one caller has two calls within the same second. Pages
    // are appended at the end, so the rows already there keep their keys.
    rows.append({QString::number(i) + QLatin1Char(':') + e.callerId + QLatin1Char(':') +
                     QString::number(e.startedAt.toSecsSinceEpoch()),
                 callOtherParty(e, userId), callTimeAgo(e.startedAt, now),
                 callOutcomeText(e.finalState, e.durationSecs), isMissedOutcome(e.finalState)});
  }
  return rows;
}

QCoro::Task<> CallHistoryNotifier::load() {
  // Raising the counter makes requests still in flight stale, whether from load or loadMore. Both
  // the success and the failure path compare it after the wait, so a late error cannot overwrite
  // the newer list either.
  const std::uint64_t generation = ++generation_;
  CallHistoryState loading;
  loading.isLoading = true;
  setState(loading);
  try {
    auto ask = services_.fetch(QString());
    const models::CallHistoryPage page = co_await tasks_.guard(ask);
    if (generation != generation_) {
      co_return;
    }
    CallHistoryState next;
    next.calls = page.entries;
    next.hasMore = !page.nextPageToken.isEmpty();
    next.nextPageToken = page.nextPageToken;
    setState(std::move(next));
  } catch (const std::exception& e) {
    if (generation != generation_) {
      co_return;
    }
    // The list is already empty here. hasMore keeps its default of true, so loadMore may ask again
    // after a failed first page.
    CallHistoryState failed;
    failed.error = errorText(e);
    setState(std::move(failed));
  }
}

QCoro::Task<> CallHistoryNotifier::loadMore() {
  if (state().isLoading || !state().hasMore) {
    co_return;
  }
  // Read but not raised: the isLoading test above already keeps two page requests from
  // overlapping, and only a reload should make this one stale.
  const std::uint64_t generation = generation_;
  CallHistoryState loading = state();
  loading.isLoading = true;
  loading.error.reset();
  setState(std::move(loading));
  try {
    auto ask = services_.fetch(state().nextPageToken);
    const models::CallHistoryPage page = co_await tasks_.guard(ask);
    if (generation != generation_) {
      co_return;  // a reload replaced the list this page belongs to
    }
    CallHistoryState next = state();
    next.calls.append(page.entries);
    next.hasMore = !page.nextPageToken.isEmpty();
    next.nextPageToken = page.nextPageToken;
    next.isLoading = false;
    setState(std::move(next));
  } catch (const std::exception& e) {
    if (generation != generation_) {
      co_return;
    }
    // The calls, the token and hasMore are kept, so the next attempt asks for the same page again.
    CallHistoryState failed = state();
    failed.isLoading = false;
    failed.error = errorText(e);
    setState(std::move(failed));
  }
}

void CallHistoryNotifier::reload() {
  spawn(load());
}

void CallHistoryNotifier::fetchMore() {
  spawn(loadMore());
}

}  // namespace marlune::calls
