#pragma once

#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/scheduler.h"

#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

namespace marlune {

// One line of the picker's list: a heading, a gap, or up to `columns`
// buttons of a grid ({isCustom, text, imageUrl, name, tooltip, insertText}).
struct EmojiPickerRow {
  Q_GADGET
  Q_PROPERTY(QString kind MEMBER kind CONSTANT)
  Q_PROPERTY(QString heading MEMBER heading CONSTANT)
  Q_PROPERTY(QVariantList items MEMBER items CONSTANT)
 public:
  QString rowKey;
  QString kind;  // "heading", "grid" or "gap"
  QString heading;
  QVariantList items;
  QString key() const { return rowKey; }
  bool operator==(const EmojiPickerRow&) const = default;
};

// The emoji picker's list: the selected server's emoji (or every server's,
// grouped by server) and the built-in ones, filtered by the search text 200
// ms after it last changed. Right after it is made it loads the emoji it
// offers; it follows the emoji and servers states.
//   EmojiPickerModel { id: picker; selectedServerId: "s1" }
//   EmojiPickerModel { useSelectedServer: true }   // the servers state's selection when made
//   picker.searchText = field.text   ListView { model: picker.rows }
class EmojiPickerModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  // "" offers the emoji of all the user's servers.
  Q_PROPERTY(QString selectedServerId READ selectedServerId WRITE setSelectedServerId NOTIFY
                 selectedServerIdChanged)
  // Takes the servers state's selected server when the picker is made.
  Q_PROPERTY(bool useSelectedServer MEMBER useSelectedServer_ NOTIFY useSelectedServerChanged)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  Q_PROPERTY(QString query READ query NOTIFY queryChanged)
  Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* rows READ rows CONSTANT)
  Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)

 public:
  static constexpr int kSearchDelayMs = 200;

  explicit EmojiPickerModel(QObject* parent = nullptr);
  ~EmojiPickerModel() override;

  QString selectedServerId() const { return selectedServerId_; }
  void setSelectedServerId(const QString& id);
  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  QString query() const { return query_; }
  int columns() const { return columns_; }
  void setColumns(int columns);
  state::KeyedListModel* rows() { return &rows_; }
  const QList<EmojiPickerRow>& rowList() const { return rows_.rows(); }
  bool empty() const { return empty_; }

  // The first build is done: the emoji load starts on the next turn.
  void classBegin() override {}
  void componentComplete() override;
  // Loads the emoji the picker offers (what the first build starts).
  Q_INVOKABLE void load();

 signals:
  void selectedServerIdChanged();
  void useSelectedServerChanged();
  void searchTextChanged();
  void queryChanged();
  void columnsChanged();
  void emptyChanged();

 private:
  void rebuild();
  Scheduler& scheduler() const;

  QPointer<state::ProviderContainer> container_;
  QString selectedServerId_;
  bool useSelectedServer_ = false;
  QString searchText_;
  QString query_;
  int columns_ = 7;
  bool empty_ = false;
  Scheduler::TimerId searchTimer_ = 0;
  Scheduler* timerScheduler_ = nullptr;
  state::KeyedListModelOf<EmojiPickerRow> rows_;
  state::Subscription emoji_;
  state::Subscription servers_;
};

}  // namespace marlune
