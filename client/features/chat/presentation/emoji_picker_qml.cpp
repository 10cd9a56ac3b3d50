/*
 * Turns the emoji and servers states into the lines of the picker's list. rebuild() collects the
 * inputs, has emojiPickerSections() filter and group them, and rowsOf() cuts the sections into
 * headings, grid lines and gaps. The setters and both listeners lead to rebuild(), the search text
 * by way of a delay timer. Loading is a separate step: load() asks the emoji notifier for data,
 * and the new state comes back through the listener.
 */
#include "emoji_picker_qml.h"

#include "core/async/task.h"
#include "core/providers/scheduler_provider.h"
#include "core/state/qml_providers.h"
#include "features/chat/emoji/emoji_picker_rules.h"
#include "features/servers/state/emoji_state.h"
#include "features/servers/state/servers_state.h"

#include <QMetaObject>
#include <QVariantMap>

namespace marlune {

namespace {

QVariantMap itemForView(const EmojiPickerItem& item) {
  return {
      {QStringLiteral("isCustom"), item.isCustom}, {QStringLiteral("text"), item.text},
      {QStringLiteral("imageUrl"), item.imageUrl}, {QStringLiteral("name"), item.name},
      {QStringLiteral("tooltip"), item.tooltip},   {QStringLiteral("insertText"), item.insertText}};
}

// Sections as lines: heading, grid lines of `columns`, with the gaps of the
// layout (after the server emoji, and at the end).
QList<EmojiPickerRow> rowsOf(const QList<EmojiPickerSection>& sections, int columns) {
  QList<EmojiPickerRow> rows;
  // True while the last section written was a server's. Sections s1, s2, common thus get one gap,
  // between s2 and common, and none between s1 and s2; with no common section after them the gap
  // follows the loop.
  bool serverGap = false;
  for (const auto& section : sections) {
    const bool common = section.key == QLatin1String("common");
    if (common && serverGap) {
      rows.append({QStringLiteral("gap:server"), QStringLiteral("gap"), {}, {}});
      serverGap = false;
    }
    rows.append(
        {QStringLiteral("heading:") + section.key, QStringLiteral("heading"), section.heading, {}});
    // 16 items in 7 columns make lines starting at 0, 7 and 14, holding 7, 7 and 2 items. Columns
    // must be at least 1, or start would never advance; setColumns() sees to that.
    for (qsizetype start = 0, line = 0; start < section.items.size(); start += columns, ++line) {
      EmojiPickerRow row;
      // The key names the section and line, not the emoji, so a line keeps its key when a search
      // changes its items.
      row.rowKey = QStringLiteral("grid:%1:%2").arg(section.key).arg(line);
      row.kind = QStringLiteral("grid");
      for (qsizetype i = start; i < std::min(start + columns, section.items.size()); ++i) {
        row.items << itemForView(section.items[i]);
      }
      rows.append(std::move(row));
    }
    serverGap = !common;
  }
  if (serverGap) {
    rows.append({QStringLiteral("gap:server"), QStringLiteral("gap"), {}, {}});
  }
  // No sections means no rows at all, not even the end gap; rebuild() relies on this to tell that
  // the picker is empty.
  if (!rows.isEmpty()) {
    rows.append({QStringLiteral("gap:end"), QStringLiteral("gap"), {}, {}});
  }
  return rows;
}

}  // namespace

EmojiPickerModel::EmojiPickerModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (container_) {
    emoji_ = container_->listen(emojiProvider,
                                [this](const EmojiState& before, const EmojiState& after) {
                                  // Only a replaced emoji list matters; a change elsewhere in the
                                  // state leaves the storage shared and the rows as they are.
                                  if (!before.emojis.isSharedWith(after.emojis)) {
                                    rebuild();
                                  }
                                });
    servers_ = container_->listen(serversProvider,
                                  [this](const ServersState& before, const ServersState& after) {
                                    if (!before.servers.isSharedWith(after.servers)) {
                                      rebuild();
                                    }
                                  });
  }
  // Runs before QML has set any property, so this first build uses the default columns, no server
  // and an empty query.
  rebuild();
}

EmojiPickerModel::~EmojiPickerModel() {
  // The timer's callback captures a bare this, so a pending one must not outlive the picker. It is
  // cancelled on the scheduler that issued the id, which timerScheduler_ remembers even if the
  // container has gone.
  if (searchTimer_ != 0 && timerScheduler_ != nullptr) {
    timerScheduler_->cancel(searchTimer_);
  }
}

Scheduler& EmojiPickerModel::scheduler() const {
  if (container_) {
    return container_->read(schedulerProvider).get();
  }
  return Scheduler::system();
}

void EmojiPickerModel::setSelectedServerId(const QString& id) {
  if (id == selectedServerId_) {
    return;
  }
  selectedServerId_ = id;
  emit selectedServerIdChanged();
  rebuild();
}

void EmojiPickerModel::setSearchText(const QString& text) {
  if (text == searchText_) {
    return;
  }
  searchText_ = text;
  emit searchTextChanged();
  // Each change restarts the wait: changes at 0, 100 and 150 ms lead to one search, at 350 ms.
  if (searchTimer_ != 0 && timerScheduler_ != nullptr) {
    timerScheduler_->cancel(searchTimer_);
  }
  timerScheduler_ = &scheduler();
  searchTimer_ = timerScheduler_->schedule(kSearchDelayMs, [this] {
    searchTimer_ = 0;
    const QString next = searchText_.trimmed();
    // Compared after trimming, so going from "cat" to "cat " rebuilds nothing.
    if (next != query_) {
      query_ = next;
      emit queryChanged();
      rebuild();
    }
  });
}

void EmojiPickerModel::setColumns(int columns) {
  // Zero and negative counts become 1, the least rowsOf() can work with.
  columns = std::max(1, columns);
  if (columns == columns_) {
    return;
  }
  columns_ = columns;
  emit columnsChanged();
  rebuild();
}

void EmojiPickerModel::componentComplete() {
  // Runs once QML has set the initial properties, so the servers state's selection replaces a
  // selectedServerId given alongside. Later changes of that selection are not followed.
  if (useSelectedServer_ && container_) {
    setSelectedServerId(container_->read(serversProvider).state().selectedServerIdText());
  }
  // Queued, so the load starts from the event loop after creation has finished; Qt drops the call
  // if the picker is destroyed first.
  QMetaObject::invokeMethod(this, &EmojiPickerModel::load, Qt::QueuedConnection);
}

void EmojiPickerModel::load() {
  if (!container_) {
    return;
  }
  auto& emoji = container_->read(emojiProvider);
  // A chosen server is loaded alone, otherwise all the user's servers are. Setting another server
  // later only rebuilds the rows; loading its emoji takes another call to this.
  if (!selectedServerId_.isEmpty()) {
    spawn(emoji.loadEmojis(selectedServerId_));
    return;
  }
  QStringList ids;
  for (const auto& server : container_->read(serversProvider).state().servers) {
    ids << server.id;
  }
  if (!ids.isEmpty()) {
    spawn(emoji.loadAllServerEmojis(ids));
  }
}

void EmojiPickerModel::rebuild() {
  EmojiPickerInputs inputs;
  // Left unset for "", which stands for all servers.
  if (!selectedServerId_.isEmpty()) {
    inputs.selectedServerId = selectedServerId_;
  }
  auto* container = container_.data();
  if (container) {
    inputs.emojis = container->read(emojiProvider).state().emojis;
    inputs.serverName = [container](const QString& serverId) -> std::optional<QString> {
      for (const auto& server : container->read(serversProvider).state().servers) {
        if (server.id == serverId) {
          return server.name;
        }
      }
      return std::nullopt;
    };
  }
  rows_.setRows(rowsOf(emojiPickerSections(query_, inputs), columns_));
  // Read after setRows(), so handlers of emptyChanged find the new rows in place. empty_ starts as
  // false, so a first build without rows emits the signal.
  const bool nowEmpty = rows_.rows().isEmpty();
  if (nowEmpty != empty_) {
    empty_ = nowEmpty;
    emit emptyChanged();
  }
}

}  // namespace marlune
