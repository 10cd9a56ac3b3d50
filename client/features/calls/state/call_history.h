#pragma once

#include "core/async/task_scope.h"
#include "core/models/calls/call_models.h"
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace marlune::calls {

// How long ago a call began, as the history row says it ("Just now", "5m
// ago", "3h ago", "Yesterday", "4d ago", "2mo ago", "1y ago"); a start in
// the future reads "Just now".
QString callTimeAgo(const QDateTime& startedAt, const QDateTime& now);
// The row's outcome: "Missed", "Declined", an ended call's length ("59s",
// "62m 5s"), else empty.
QString callOutcomeText(models::CallInfoState finalState, qint64 durationSecs);
// Missed and declined calls are drawn in the error colour with the missed-call icon.
bool isMissedOutcome(models::CallInfoState finalState);
// The other party: the callee when `userId` placed the call, else the caller.
QString callOtherParty(const models::CallHistoryEntry& entry, const std::optional<QString>& userId);

// One row of the history list, with its texts decided.
struct CallHistoryRow {
  Q_GADGET
  Q_PROPERTY(QString rowKey MEMBER rowKey CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QString timeAgo MEMBER timeAgo CONSTANT)
  Q_PROPERTY(QString outcome MEMBER outcome CONSTANT)
  Q_PROPERTY(bool missed MEMBER missed CONSTANT)
 public:
  QString rowKey;
  QString name;
  QString timeAgo;
  QString outcome;
  bool missed = false;

  QString key() const { return rowKey; }
  bool operator==(const CallHistoryRow&) const = default;
};

struct CallHistoryState {
  Q_GADGET
  Q_PROPERTY(bool hasMore MEMBER hasMore CONSTANT)
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
  Q_PROPERTY(int count READ count CONSTANT)
 public:
  QList<models::CallHistoryEntry> calls;  // in the server's order
  bool hasMore = true;
  bool isLoading = false;
  std::optional<QString> error;
  QString nextPageToken;

  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
  int count() const { return static_cast<int>(calls.size()); }
};

// The user's past direct calls, page by page ("callHistory"). A page that
// answers a request older than the latest `load` is dropped, so a reload
// never gets a late page of the list it replaced.
class CallHistoryNotifier : public state::Notifier<CallHistoryState> {
  Q_OBJECT
  Q_PROPERTY(marlune::calls::CallHistoryState state READ state NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* rows READ rows CONSTANT)
 public:
  using Fetch = std::function<QCoro::Task<models::CallHistoryPage>(QString pageToken)>;
  struct Services {
    Fetch fetch;
    std::function<std::optional<QString>()> userId;
    std::function<QDateTime()> now;  // the local time; the system's when unset
  };
  explicit CallHistoryNotifier(Services services, QObject* parent = nullptr);

  state::KeyedListModel* rows() { return &model_; }
  const state::KeyedListModelOf<CallHistoryRow>& rowModel() const { return model_; }

  // The first page, replacing everything.
  QCoro::Task<> load();
  // The next page, appended; nothing while a page loads or after the last.
  QCoro::Task<> loadMore();

  Q_INVOKABLE void reload();
  Q_INVOKABLE void fetchMore();

 private:
  QList<CallHistoryRow> rowsOf(const CallHistoryState& state) const;

  Services services_;
  std::uint64_t generation_ = 0;
  state::KeyedListModelOf<CallHistoryRow> model_;
  state::Subscription mirror_;
  TaskScope tasks_;  // last
};

}  // namespace marlune::calls
