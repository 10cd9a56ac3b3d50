/*
 * Presents the message search and its channel filter to the view as rows, labels and a body state.
 * Changes in the search or channels state trigger refresh(), which rebuilds the hits; channel
 * changes also rebuild the filter options. In the other direction, filter edits and submitted text
 * go through performSearch() to the search notifier, whose state change brings the new hits back.
 */
#include "search_views_qml.h"

#include "core/state/qml_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/search/state/search_state.h"

namespace marlune {
namespace {

// One clock for all models in the process, so a test that replaces it affects each of them until
// an empty function restores the system time.
std::function<QDateTime()>& clock() {
  static std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  return now;
}

QString initialOf(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("?");
  // Goes through UCS-4 so that a first character outside the BMP, such as an emoji, is not cut
  // into half a surrogate pair.
  const char32_t first = name.toUcs4().first();
  return QString::fromUcs4(&first, 1).toUpper();
}

QString roleBadge(models::UserRole role) {
  switch (role) {
    case models::UserRole::moderator:
      return QStringLiteral("Mod");
    case models::UserRole::admin:
      return QStringLiteral("Admin");
    case models::UserRole::user:
      break;
  }
  return {};
}

}  // namespace

MessageSearchModel::MessageSearchModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (!container_) return;
  search_ = container_->listen(searchProvider,
                               [this](const SearchState&, const SearchState&) { refresh(); });
  channels_ =
      container_->listen(channelsStateProvider, [this](const ChannelsState&, const ChannelsState&) {
        refreshChannels();
        refresh();  // the hits' channel names
      });
  refresh();
  refreshChannels();
}

MessageSearchModel::~MessageSearchModel() = default;

void MessageSearchModel::setClockForTests(std::function<QDateTime()> now) {
  clock() = now ? std::move(now) : [] { return QDateTime::currentDateTime(); };
}

void MessageSearchModel::setOpenedChannelId(const QString& channelId) {
  if (channelId == openedChannelId_) return;
  openedChannelId_ = channelId;
  // Opening from another channel replaces the channel filter but leaves the author filter, and
  // starts no search by itself.
  channelFilter_ = channelId;
  emit filtersChanged();
}

// Typing does not search. The refresh is needed because an empty field can turn the body into
// "prompt".
void MessageSearchModel::setFieldText(const QString& text) {
  if (text == fieldText_) return;
  fieldText_ = text;
  refresh();
}

void MessageSearchModel::refresh() {
  if (!container_) return;
  const SearchState& s = container_->read(searchProvider).state();
  const ChannelsState& channels = container_->read(channelsStateProvider).state();
  // Read once, so all time labels in this pass are relative to the same moment.
  const QDateTime now = clock()();
  QList<SearchHitRow> rows;
  rows.reserve(s.messages.size());
  for (const auto& m : s.messages) {
    rows.append({m.id, m.authorName, initialOf(m.authorName), roleBadge(m.authorRole),
                 searchHitTimeLabel(m.timestamp, now), m.channelId,
                 searchHitChannelLabel(m.channelId, channels.channelById(m.channelId)), m.content});
  }
  hits_.setRows(std::move(rows));
  // The order matters. Loading counts only while there are no hits; with 20 hits and a further
  // page on its way, the body can stay "list" while loadingMore_ is true. An error outranks the
  // prompt, and an empty field outranks both "none" and "list".
  if (s.isLoading && s.messages.isEmpty()) {
    body_ = QStringLiteral("loading");
  } else if (s.error) {
    body_ = QStringLiteral("error");
  } else if (fieldText_.isEmpty()) {
    body_ = QStringLiteral("prompt");
  } else if (s.messages.isEmpty()) {
    body_ = QStringLiteral("none");
  } else {
    body_ = QStringLiteral("list");
  }
  errorText_ = s.errorText();
  countLabel_ = searchResultCountLabel(s.totalCount);
  loadingMore_ = s.isLoading && !s.messages.isEmpty();
  emit changed();
}

void MessageSearchModel::refreshChannels() {
  if (!container_) return;
  const ChannelsState& s = container_->read(channelsStateProvider).state();
  // The first option has an empty id, the same value channelFilter_ holds once its filter is
  // removed.
  QList<SearchChannelOption> options = {{QString(), QStringLiteral("All Channels")}};
  for (const auto& c : s.dmChannels) options.append({c.id, QStringLiteral("#") + c.name});
  for (const QString& serverId : s.channelsByServer.serverIds()) {
    if (const auto* list = s.channelsByServer.find(serverId)) {
      for (const auto& c : *list) options.append({c.id, QStringLiteral("#") + c.name});
    }
  }
  channelOptions_.setRows(std::move(options));
  channelsLoading_ = s.isLoading;
  emit channelOptionsChanged();
}

void MessageSearchModel::performSearch(const QString& text) {
  if (!container_) return;
  // Blank text clears the search instead of running it, also when a filter was just changed. Other
  // text is passed on untrimmed.
  if (text.trimmed().isEmpty()) {
    clear();
    return;
  }
  container_->read(searchProvider).search(text, channelFilter_, authorFilter_);
}

void MessageSearchModel::clear() {
  if (container_) container_->read(searchProvider).clear();
}

void MessageSearchModel::removeChannelFilter(const QString& text) {
  channelFilter_.clear();
  emit filtersChanged();
  performSearch(text);
}

void MessageSearchModel::removeAuthorFilter(const QString& text) {
  authorFilter_.clear();
  emit filtersChanged();
  performSearch(text);
}

void MessageSearchModel::applyFilters(const QString& channelId, const QString& authorId,
                                      const QString& text) {
  channelFilter_ = channelId;
  authorFilter_ = authorId;
  emit filtersChanged();
  performSearch(text);
}

void MessageSearchModel::scrolled(qreal offset, qreal maxExtent) {
  // With an extent of 1000, loading starts at offset 800. A list that fits its view has extent 0,
  // so offset 0 qualifies as well. Each scroll report past the mark calls loadMore() again.
  if (container_ && offset >= 0.8 * maxExtent) {
    container_->read(searchProvider).loadMore();
  }
}

}  // namespace marlune
