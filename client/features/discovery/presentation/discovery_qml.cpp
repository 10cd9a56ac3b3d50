/*
 * Turns the discovery notifier's state into list rows and text for the directory screen. Each
 * state change runs publish(), which rebuilds the full row list and then emits changed(), while
 * the getters read the current state from the container whenever they are asked. Operations go the
 * other way: they start the notifier's coroutines, and their effect comes back through the next
 * state change. Without a container the list is empty and the getters fall back to false, zero or
 * empty text.
 */
#include "features/discovery/presentation/discovery_qml.h"

#include "core/async/task.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"
#include "features/discovery/state/discovery_rules.h"
#include "features/discovery/state/discovery_state.h"

#include <QDateTime>

#include <stdexcept>

namespace marlune {
namespace {

// Throws once the container is gone, because join and leave pass container_ on without testing it
// first.
DiscoveryNotifier& directoryOf(state::ProviderContainer* container) {
  if (container == nullptr) throw std::runtime_error("No signed-in session");
  return container->read(discoveryProvider);
}

}  // namespace

DiscoveryModel::DiscoveryModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (container_) {
    watch_ = container_->listen(discoveryProvider, [this](const auto&, const auto&) { publish(); });
  }
  // The first rows come from the state as it stands, without waiting for a change.
  publish();
}

DiscoveryModel::~DiscoveryModel() = default;

bool DiscoveryModel::isLoading() const {
  return container_ && container_->read(discoveryProvider).state().isLoading;
}

bool DiscoveryModel::hasMore() const {
  return container_ && container_->read(discoveryProvider).state().hasMore;
}

QString DiscoveryModel::error() const {
  return container_ ? container_->read(discoveryProvider).state().errorText() : QString();
}

bool DiscoveryModel::hasError() const {
  return container_ && container_->read(discoveryProvider).state().hasError();
}

QString DiscoveryModel::countText() const {
  return discovery_rules::countText(
      container_ ? container_->read(discoveryProvider).state().totalCount : 0);
}

void DiscoveryModel::publish() {
  QList<DiscoveryRow> rows;
  if (container_) {
    const DiscoveryState& s = container_->read(discoveryProvider).state();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Bounds the cache over many searches: with 20 servers listed it is dropped once it holds more
    // than 104 entries, and the loop below refills what it needs.
    if (created_.size() > 2 * s.servers.size() + 64) {
      created_.clear();  // servers no longer listed
    }
    for (const auto& server : s.servers) {
      // This reference is used only within the iteration, since a later insert into the hash may
      // move its entries.
      const Created& created = createdOf(server.id, server.createdAt);
      DiscoveryRow row;
      row.serverId = server.id;
      row.name = server.name;
      row.description = server.description;
      row.iconUrl = server.iconUrl.value_or(QString());
      row.isPublic = server.isPublic;
      row.cardMembers = discovery_rules::cardMemberText(server.memberCount);
      row.sheetMembers = discovery_rules::sheetMemberText(server.memberCount);
      // An unknown creation time reads as "today", as secsTo gives 0 for it.
      row.age = discovery_rules::formatAge(created.at.isValid() ? now - created.seconds : 0);
      row.fullDate = created.fullDate;
      row.joined = s.isJoined(server.id);
      rows << row;
    }
  }
  // The rows go in before the signal because count() reads them when changed() arrives.
  rows_.setRows(std::move(rows));
  emit changed();
}

const DiscoveryModel::Created& DiscoveryModel::createdOf(const QString& serverId,
                                                         const QDateTime& at) {
  auto it = created_.find(serverId);
  // A cached entry counts only while the creation time is the same; otherwise the insert replaces
  // it under the same id.
  if (it == created_.end() || it->at != at) {
    it =
        created_.insert(serverId, {at, at.toSecsSinceEpoch(), discovery_rules::formatFullDate(at)});
  }
  return *it;
}

void DiscoveryModel::search(const QString& query) {
  if (container_) spawn(directoryOf(container_).discoverServers(query));
}

void DiscoveryModel::clearSearch() {
  if (container_) spawn(directoryOf(container_).clearSearch());
}

void DiscoveryModel::refresh() {
  if (container_) spawn(directoryOf(container_).refresh());
}

void DiscoveryModel::scrolled(double position, double maxExtent) {
  // An extent of 0 would satisfy the 80 % rule at position 0, so a list too short to scroll is
  // kept out here. Repeated reports near the end are harmless, as loadMore() returns while a load
  // is running.
  if (container_ && maxExtent > 0 && discovery_rules::wantsNextPage(position, maxExtent)) {
    spawn(directoryOf(container_).loadMore());
  }
}

Answer* DiscoveryModel::join(const QString& serverId) {
  return Answer::run(
      this, [this, serverId] { return directoryOf(container_).joinServer(serverId); },
      [](bool ok) { return QVariant(ok); });
}

Answer* DiscoveryModel::leave(const QString& serverId) {
  return Answer::run(
      this, [this, serverId] { return directoryOf(container_).leaveServer(serverId); },
      [](bool ok) { return QVariant(ok); });
}

}  // namespace marlune
