#pragma once

#include "core/async/task_scope.h"
#include "core/state/keyed_list_model.h"
#include "core/state/provider.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

namespace marlune {

class Answer;

// One custom emoji of the grid; the emoji id is the key.
struct EmojiTileRow {
  Q_GADGET
  Q_PROPERTY(QString emojiId MEMBER emojiId CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QString imageUrl MEMBER imageUrl CONSTANT)
 public:
  QString emojiId;
  QString name;
  QString imageUrl;
  QString key() const { return emojiId; }
  bool operator==(const EmojiTileRow&) const = default;
};

// One server's custom emoji from the emoji state (other servers' left out),
// loaded and followed on its stream from when the server id is set, with the
// upload and delete operations.
//   EmojiManagementModel { serverId: "s1" }
class EmojiManagementModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY serverIdChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* emojis READ emojis CONSTANT)

 public:
  explicit EmojiManagementModel(QObject* parent = nullptr);
  ~EmojiManagementModel() override;

  QString serverId() const { return serverId_; }
  void setServerId(const QString& id);
  bool loading() const;
  int count() const { return static_cast<int>(rows_.rows().size()); }
  state::KeyedListModel* emojis() { return &rows_; }

  // Loads the server's emoji into the emoji state and follows its stream.
  Q_INVOKABLE void load();
  // Whether a typed name may go on (not blank).
  Q_INVOKABLE static bool nameUsable(const QString& typed);
  // Uploads the picked file as emoji `name` (trimmed) of the server. Answers
  // "" once sent, or the refusal to show: "Image must be under 256KB" for a
  // file over the limit (found from its size, before it is read), without
  // sending anything. Fails with the server's error text.
  Q_INVOKABLE marlune::Answer* upload(const QString& name, const QUrl& file);
  Q_INVOKABLE marlune::Answer* remove(const QString& emojiId);

 signals:
  void serverIdChanged();
  void changed();

 private:
  void refresh();
  QCoro::Task<QString> send(QString name, QUrl file);

  QPointer<state::ProviderContainer> container_;
  QString serverId_;
  state::KeyedListModelOf<EmojiTileRow> rows_;
  state::Subscription watch_;
  TaskScope tasks_;  // last: ends first
};

}  // namespace marlune
