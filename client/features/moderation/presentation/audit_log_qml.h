#pragma once

#include "core/async/task_scope.h"
#include "core/state/keyed_list_model.h"
#include "core/state/provider.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace marlune {

// One audit-log entry as its tile shows it; the entry id is the key.
struct AuditLogRow {
  Q_GADGET
  Q_PROPERTY(QString entryId MEMBER entryId CONSTANT)
  Q_PROPERTY(QString actorName MEMBER actorName CONSTANT)
  Q_PROPERTY(QString actionText MEMBER actionText CONSTANT)
  Q_PROPERTY(QString icon MEMBER icon CONSTANT)
  Q_PROPERTY(QString tint MEMBER tint CONSTANT)
  Q_PROPERTY(QString time MEMBER time CONSTANT)
  Q_PROPERTY(QString targetLine MEMBER targetLine CONSTANT)
  Q_PROPERTY(QString reasonLine MEMBER reasonLine CONSTANT)
 public:
  QString entryId;
  QString actorName;
  QString actionText;
  QString icon;
  QString tint;  // "green", "red" or "blue"
  QString time;
  QString targetLine;
  QString reasonLine;
  QString key() const { return entryId; }
  bool operator==(const AuditLogRow&) const = default;
};

// A server's audit log, 50 entries a page, each page asked for before the
// last entry loaded and appended; a shorter page ends the paging. The first
// page is asked for when the server id is set.
//   AuditLogModel { serverId: "s1" }
class AuditLogModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY serverIdChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* entries READ entries CONSTANT)

 public:
  explicit AuditLogModel(QObject* parent = nullptr);
  ~AuditLogModel() override;

  QString serverId() const { return serverId_; }
  void setServerId(const QString& id);
  bool loading() const { return loading_; }
  bool hasMore() const { return hasMore_; }
  QString error() const { return error_.value_or(QString()); }
  bool hasError() const { return error_.has_value(); }
  int count() const { return static_cast<int>(rows_.rows().size()); }
  state::KeyedListModel* entries() { return &rows_; }

  // The next page, unless one is loading or paging has ended.
  Q_INVOKABLE void loadMore();
  // Empties the list and asks for the first page again.
  Q_INVOKABLE void retry();
  // A scroll that ended at `offset` of `maxExtent`: the next page when near the end.
  Q_INVOKABLE void scrollEnded(double offset, double maxExtent);

 signals:
  void serverIdChanged();
  void changed();

 private:
  QCoro::Task<> loadPage();

  QPointer<state::ProviderContainer> container_;
  QString serverId_;
  QList<AuditLogRow> list_;
  bool loading_ = false;
  bool hasMore_ = true;
  std::optional<QString> error_;
  state::KeyedListModelOf<AuditLogRow> rows_;
  TaskScope tasks_;  // last: ends first
};

}  // namespace marlune
