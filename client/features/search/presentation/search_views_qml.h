#pragma once

#include "core/state/keyed_list_model.h"
#include "core/state/provider.h"

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace marlune {

// One hit of the search page.
struct SearchHitRow {
  Q_GADGET
  Q_PROPERTY(QString messageId MEMBER messageId CONSTANT)
  Q_PROPERTY(QString authorName MEMBER authorName CONSTANT)
  Q_PROPERTY(QString initial MEMBER initial CONSTANT)
  Q_PROPERTY(QString roleBadge MEMBER roleBadge CONSTANT)
  Q_PROPERTY(QString timeLabel MEMBER timeLabel CONSTANT)
  Q_PROPERTY(QString channelId MEMBER channelId CONSTANT)
  Q_PROPERTY(QString channelLabel MEMBER channelLabel CONSTANT)
  Q_PROPERTY(QString content MEMBER content CONSTANT)
 public:
  QString messageId;
  QString authorName;
  QString initial;    // the name's first character upper-cased, "?" without one
  QString roleBadge;  // "Mod", "Admin" or empty for an ordinary user
  QString timeLabel;
  QString channelId;
  QString channelLabel;  // "#" and the channel's name, its id while no name is known
  QString content;

  QString key() const { return messageId; }
  bool operator==(const SearchHitRow&) const = default;
};

// One entry of the filter sheet's channel list ("" for all channels).
struct SearchChannelOption {
  Q_GADGET
  Q_PROPERTY(QString channelId MEMBER channelId CONSTANT)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
 public:
  QString channelId;
  QString label;

  QString key() const { return channelId; }
  bool operator==(const SearchChannelOption&) const = default;
};

// The search page over the container's search state: the filters (the
// channel one starting as the page's channel), the results area's case, the
// hits as a keyed list, paging at 80 % of the list and the filter sheet's
// channel choices.
//   MessageSearchModel { id: search; openedChannelId: "c1"; fieldText: field.text }
class MessageSearchModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      QString openedChannelId READ openedChannelId WRITE setOpenedChannelId NOTIFY filtersChanged)
  Q_PROPERTY(QString channelFilter READ channelFilter NOTIFY filtersChanged)
  Q_PROPERTY(QString authorFilter READ authorFilter NOTIFY filtersChanged)
  Q_PROPERTY(QString fieldText READ fieldText WRITE setFieldText NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QString countLabel READ countLabel NOTIFY changed)
  Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY changed)
  Q_PROPERTY(bool channelsLoading READ channelsLoading NOTIFY channelOptionsChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* hits READ hits CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* channelOptions READ channelOptions CONSTANT)

 public:
  explicit MessageSearchModel(QObject* parent = nullptr);
  ~MessageSearchModel() override;

  QString openedChannelId() const { return openedChannelId_; }
  void setOpenedChannelId(const QString& channelId);
  QString channelFilter() const { return channelFilter_; }
  QString authorFilter() const { return authorFilter_; }
  QString fieldText() const { return fieldText_; }
  void setFieldText(const QString& text);
  // "loading", "error", "prompt" (empty field), "none" or "list".
  QString body() const { return body_; }
  QString errorText() const { return errorText_; }
  QString countLabel() const { return countLabel_; }
  bool loadingMore() const { return loadingMore_; }
  bool channelsLoading() const { return channelsLoading_; }
  state::KeyedListModel* hits() { return &hits_; }
  state::KeyedListModel* channelOptions() { return &channelOptions_; }

  // The query as typed with the current filters, or a clear for blank text.
  Q_INVOKABLE void performSearch(const QString& text);
  Q_INVOKABLE void clear();
  Q_INVOKABLE void removeChannelFilter(const QString& text);
  Q_INVOKABLE void removeAuthorFilter(const QString& text);
  // The sheet's Apply (and Clear All, with both empty).
  Q_INVOKABLE void applyFilters(const QString& channelId, const QString& authorId,
                                const QString& text);
  // The list's scroll position: the next page once 80 % is scrolled through.
  Q_INVOKABLE void scrolled(qreal offset, qreal maxExtent);

  // The wall clock of the hits' times; tests set it.
  static void setClockForTests(std::function<QDateTime()> now);

 signals:
  void filtersChanged();
  void changed();
  void channelOptionsChanged();

 private:
  void refresh();
  void refreshChannels();

  QPointer<state::ProviderContainer> container_;
  QString openedChannelId_;
  QString channelFilter_;
  QString authorFilter_;
  QString fieldText_;
  QString body_ = QStringLiteral("prompt");
  QString errorText_;
  QString countLabel_;
  bool loadingMore_ = false;
  bool channelsLoading_ = false;
  state::Subscription search_;
  state::Subscription channels_;
  state::KeyedListModelOf<SearchHitRow> hits_;
  state::KeyedListModelOf<SearchChannelOption> channelOptions_;
};

}  // namespace marlune
