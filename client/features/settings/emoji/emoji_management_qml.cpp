/*
 * Shows one server's part of the shared emoji state as list rows and passes uploads and deletions
 * on to the emoji notifier. Every change of that state runs refresh, which filters the emojis by
 * the current server id and replaces the rows. load only starts the fetch; what it brings comes
 * back through the same watch.
 */
#include "features/settings/emoji/emoji_management_qml.h"

#include "core/async/task.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"
#include "features/servers/state/emoji_state.h"
#include "features/settings/emoji/emoji_rules.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace marlune {

EmojiManagementModel::EmojiManagementModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (container_) {
    watch_ = container_->listen(emojiProvider, [this](const auto&, const auto&) { refresh(); });
  }
}

EmojiManagementModel::~EmojiManagementModel() = default;

void EmojiManagementModel::setServerId(const QString& id) {
  // Setting the same id again emits nothing and leaves the rows alone.
  if (id == serverId_) return;
  serverId_ = id;
  emit serverIdChanged();
  refresh();
}

bool EmojiManagementModel::loading() const {
  return container_ && container_->read(emojiProvider).state().isLoading;
}

void EmojiManagementModel::load() {
  if (!container_ || serverId_.isEmpty()) return;
  EmojiNotifier& emoji = container_->read(emojiProvider);
  emoji.subscribeToServer(serverId_);
  spawn(emoji.loadEmojis(serverId_));
}

void EmojiManagementModel::refresh() {
  QList<EmojiTileRow> rows;
  // container_ is a QPointer and turns null when the container is destroyed; the rows are then set
  // to an empty list.
  if (container_) {
    for (const auto& e : container_->read(emojiProvider).state().emojis) {
      if (e.serverId == serverId_) rows.append({e.id, e.name, e.imageUrl});
    }
  }
  rows_.setRows(std::move(rows));
  // Emitted even when the rows stay the same, because loading shares this signal and can change
  // alone.
  emit changed();
}

bool EmojiManagementModel::nameUsable(const QString& typed) {
  return emoji_rules::nameUsable(typed);
}

QCoro::Task<QString> EmojiManagementModel::send(QString name, QUrl file) {
  // A URL without the file scheme is used as its full text, so a plain path works too.
  const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
  const QFileInfo info(path);
  if (!info.isFile()) throw std::runtime_error("The picked file cannot be read");
  if (emoji_rules::tooLarge(info.size())) co_return QStringLiteral("Image must be under 256KB");
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("The picked file cannot be read");
  const QByteArray bytes = f.readAll();
  // The size read decides, should the file have grown since.
  if (emoji_rules::tooLarge(bytes.size())) co_return QStringLiteral("Image must be under 256KB");
  // container_ and serverId_ are read before the first co_await, so an id set during the upload
  // doesn't redirect it.
  auto call = container_->read(emojiProvider)
                  .uploadEmoji(serverId_, name.trimmed(), bytes,
                               emoji_rules::contentTypeFor(info.fileName()));
  co_await tasks_.guard(call);
  co_return QString();
}

Answer* EmojiManagementModel::upload(const QString& name, const QUrl& file) {
  return Answer::run(
      this,
      [this, name, file] {
        // send uses container_ without testing it and relies on this check.
        if (!container_) throw std::runtime_error("No signed-in session");
        return send(name, file);
      },
      [](const QString& refusal) { return QVariant(refusal); });
}

Answer* EmojiManagementModel::remove(const QString& emojiId) {
  return Answer::run(this, [this, emojiId] {
    if (!container_) throw std::runtime_error("No signed-in session");
    return container_->read(emojiProvider).deleteEmoji(serverId_, emojiId);
  });
}

}  // namespace marlune
