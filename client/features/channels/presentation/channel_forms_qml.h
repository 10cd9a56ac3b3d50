/*
 * Declares the QML singleton through which views ask the channel rules for texts, icons, limits
 * and yes or no answers. Its methods are static and hold nothing, so an answer depends on the
 * arguments alone and a view must pass in the current values itself. The two enums are the
 * vocabulary shared with the views.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

namespace marlune {

// The channel list's and the narrow chat page's rules for views:
// `ChannelForms.badgeText(count)`, `ChannelForms.mobileChatTitle(name, type)`.
class ChannelForms : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(int categoryNameLimit READ categoryNameLimit CONSTANT)
 public:
  // The badge a row shows.
  enum Badge { NoBadge, MentionBadge, UnreadBadge };
  // Registers the names with the meta-object, so QML can compare against
  // `ChannelForms.MentionBadge` instead of a bare number.
  Q_ENUM(Badge)
  // What the list shows (in the order of channel_list::ListBody).
  enum Body { Skeleton, ErrorCard, Reconnecting, Rows, Empty };
  // The values run from `Skeleton` 0 to `Empty` 4 and are produced by a cast, so an entry added
  // here needs its twin at the same place in the rule's enum.
  Q_ENUM(Body)

  using QObject::QObject;
  static int categoryNameLimit();
  // The return type is fully qualified because moc records it as written and QML looks the enum up
  // by that text.
  Q_INVOKABLE static marlune::ChannelForms::Badge badgeKind(const QString& type, int mentions,
                                                            int unread, bool deepFocus);
  Q_INVOKABLE static QString badgeText(int count);
  Q_INVOKABLE static marlune::ChannelForms::Body listBody(bool loading, bool hasError,
                                                          int shownRows, bool reconnecting);
  Q_INVOKABLE static int dropSlot(int rowIndex, double yInRow, double rowHeight);
  Q_INVOKABLE static QString channelTypeIcon(const QString& type);
  Q_INVOKABLE static QString presenceText(const QString& status);
  Q_INVOKABLE static bool isVoiceType(const QString& type);
  Q_INVOKABLE static QString mobileChatTitle(const QString& name, const QString& type);
  Q_INVOKABLE static bool mobileChatShowsMembers(const QString& type);
  Q_INVOKABLE static bool mobileChatShowsSearch(const QString& type);
  Q_INVOKABLE static bool acceptsGrouping(const QString& targetChannelId,
                                          const QString& targetCategoryId,
                                          const QString& draggedChannelId,
                                          const QString& draggedCategoryId);
  Q_INVOKABLE static QString categoryNameOf(const QString& typed);
};

}  // namespace marlune
