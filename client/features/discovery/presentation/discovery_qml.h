#pragma once

#include "core/state/keyed_list_model.h"
#include "core/state/provider.h"

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

namespace marlune {

class Answer;

// One server of the directory as its card and sheet show it.
struct DiscoveryRow {
  Q_GADGET
  Q_PROPERTY(QString serverId MEMBER serverId CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QString description MEMBER description CONSTANT)
  Q_PROPERTY(QString iconUrl MEMBER iconUrl CONSTANT)
  Q_PROPERTY(bool isPublic MEMBER isPublic CONSTANT)
  Q_PROPERTY(QString cardMembers MEMBER cardMembers CONSTANT)
  Q_PROPERTY(QString sheetMembers MEMBER sheetMembers CONSTANT)
  Q_PROPERTY(QString age MEMBER age CONSTANT)
  Q_PROPERTY(QString fullDate MEMBER fullDate CONSTANT)
  Q_PROPERTY(bool joined MEMBER joined CONSTANT)
 public:
  QString serverId;
  QString name;
  QString description;
  QString iconUrl;
  bool isPublic = false;
  QString cardMembers;
  QString sheetMembers;
  QString age;
  QString fullDate;
  bool joined = false;
  QString key() const { return serverId; }
  bool operator==(const DiscoveryRow&) const = default;
};

// The directory screen's view of the discovery state: the servers as cards,
// the count line, and the search, paging, join and leave operations.
//   DiscoveryModel { id: directory }
class DiscoveryModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(QString countText READ countText NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* servers READ servers CONSTANT)

 public:
  explicit DiscoveryModel(QObject* parent = nullptr);
  ~DiscoveryModel() override;

  bool isLoading() const;
  bool hasMore() const;
  QString error() const;
  bool hasError() const;
  int count() const { return static_cast<int>(rows_.rows().size()); }
  QString countText() const;
  state::KeyedListModel* servers() { return &rows_; }

  // The first page of `query` as typed (not trimmed).
  Q_INVOKABLE void search(const QString& query);
  Q_INVOKABLE void clearSearch();
  Q_INVOKABLE void refresh();
  // A scroll position of `maxExtent`: the next page from 80 % on.
  Q_INVOKABLE void scrolled(double position, double maxExtent);
  // Answer whether the server took it.
  Q_INVOKABLE marlune::Answer* join(const QString& serverId);
  Q_INVOKABLE marlune::Answer* leave(const QString& serverId);

 signals:
  void changed();

 private:
  void publish();

  // A server's creation time as seconds since the epoch and its full date,
  // worked out once: each local-time conversion looks up the time zone.
  struct Created {
    QDateTime at;
    qint64 seconds = 0;
    QString fullDate;
  };
  const Created& createdOf(const QString& serverId, const QDateTime& at);

  QPointer<state::ProviderContainer> container_;
  state::KeyedListModelOf<DiscoveryRow> rows_;
  QHash<QString, Created> created_;
  state::Subscription watch_;
};

}  // namespace marlune
