/*
 * Feeds an audit log to QML by turning fetched entries into display rows. Setting the server id,
 * ending a scroll near the bottom or retrying leads to loadMore, which starts the loadPage
 * coroutine when its guards allow. New rows are appended to list_, and rows_ then hands the whole
 * list to the view. loading_ keeps it to one request at a time. A failed page leaves list_ and
 * hasMore_ as they were, so the next call asks for the same page.
 */
#include "features/moderation/presentation/audit_log_qml.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "features/moderation/presentation/audit_log_rules.h"

#include <QDateTime>
#include <QHash>

namespace marlune {
namespace {

// The icon theme's picture of an action's icon.
QString themeIcon(const QString& icon) {
  static const QHash<QString, QString> names = {
      {QStringLiteral("tag"), QStringLiteral("hash")},
      {QStringLiteral("shield"), QStringLiteral("security-high-symbolic")},
      {QStringLiteral("person"), QStringLiteral("person")},
      {QStringLiteral("dns"), QStringLiteral("network-server-symbolic")},
      {QStringLiteral("link"), QStringLiteral("insert-link-symbolic")},
      {QStringLiteral("lock"), QStringLiteral("lock")},
      {QStringLiteral("folder"), QStringLiteral("folder")},
      {QStringLiteral("mood"), QStringLiteral("face-smile-symbolic")},
      {QStringLiteral("chat"), QStringLiteral("chat-bubble-outline")},
  };
  // "history", which actionIcon returns for numbers outside its ranges, has no entry above and
  // gets its picture from this fallback.
  return names.value(icon, QStringLiteral("document-open-recent-symbolic"));
}

}  // namespace

AuditLogModel::AuditLogModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

AuditLogModel::~AuditLogModel() = default;

void AuditLogModel::setServerId(const QString& id) {
  if (id == serverId_) return;
  serverId_ = id;
  emit serverIdChanged();
  loadMore();
}

void AuditLogModel::loadMore() {
  if (loading_ || !hasMore_ || !container_ || serverId_.isEmpty()) return;
  // Set before the signal, so a handler that calls loadMore again returns at the guard.
  loading_ = true;
  emit changed();
  spawn(loadPage());
}

void AuditLogModel::retry() {
  // A page still loading would append its rows to the list emptied here.
  if (loading_) return;
  list_.clear();
  rows_.setRows({});
  hasMore_ = true;
  loadMore();
}

void AuditLogModel::scrollEnded(double offset, double maxExtent) {
  if (audit_log::nearEnd(offset, maxExtent)) loadMore();
}

QCoro::Task<> AuditLogModel::loadPage() {
  std::optional<QString> before;
  // The last loaded entry's id is the cursor; the first page is asked for without one.
  if (!list_.isEmpty()) before = list_.last().entryId;
  auto call = container_->read(grpcClientProvider).getAuditLog(serverId_, before);
  QList<models::AuditLogEntryInfo> page;
  try {
    page = co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    error_ = errorText(std::current_exception());
    loading_ = false;
    emit changed();
    co_return;
  }
  // Read once, so the rows of one page are aged against the same moment; rows of earlier pages
  // keep their text.
  const QDateTime now = QDateTime::currentDateTime();
  for (const auto& e : page) {
    AuditLogRow row;
    row.entryId = e.id;
    row.actorName = e.actorName;
    row.actionText = audit_log::actionText(e);
    row.icon = themeIcon(audit_log::actionIcon(e.action));
    row.tint = audit_log::tintName(audit_log::actionTint(e.action));
    row.time = audit_log::formatTime(e.createdAt, now);
    row.targetLine = audit_log::targetLine(e);
    row.reasonLine = audit_log::reasonLine(e);
    list_.append(row);
  }
  // 120 entries come as 50, 50 and 20, and the 20 end the paging; with exactly 100, a third and
  // empty page does.
  hasMore_ = page.size() >= audit_log::kPageSize;
  loading_ = false;
  error_.reset();
  // `count` reads rows_, so the rows are set before the signal that announces it.
  rows_.setRows(list_);
  emit changed();
}

}  // namespace marlune
