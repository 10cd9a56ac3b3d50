/*
 * Forwards calls from views to the functions in `channel_list`, so the rules themselves stay free
 * of QML types. Nearly all the methods pass their arguments on unchanged and keep no state. The
 * two that return enums also translate the rule's enum into the one QML knows: the badge case by
 * case, the list body by number.
 */
#include "channel_forms_qml.h"

#include "features/channels/state/channel_list_rules.h"

namespace marlune {

int ChannelForms::categoryNameLimit() {
  return channel_list::kCategoryNameLimit;
}

// The switch names each rule value, so the two badge enums may be ordered differently. `none`
// leaves the switch and ends at `NoBadge`, as would a value that has no case here.
ChannelForms::Badge ChannelForms::badgeKind(const QString& type, int mentions, int unread,
                                            bool deepFocus) {
  switch (channel_list::badgeKindFor(type, mentions, unread, deepFocus)) {
    case channel_list::BadgeKind::mention:
      return MentionBadge;
    case channel_list::BadgeKind::unread:
      return UnreadBadge;
    case channel_list::BadgeKind::none:
      break;
  }
  return NoBadge;
}

// The cast carries only the number across: a rule result of 3 becomes `Rows`, the fourth entry of
// `Body`. Both enums must therefore keep the same order, since a mismatch compiles and shows the
// wrong body.
ChannelForms::Body ChannelForms::listBody(bool loading, bool hasError, int shownRows,
                                          bool reconnecting) {
  return static_cast<Body>(channel_list::listBodyFor(loading, hasError, shownRows, reconnecting));
}

int ChannelForms::dropSlot(int rowIndex, double yInRow, double rowHeight) {
  return channel_list::dropSlot(rowIndex, yInRow, rowHeight);
}

QString ChannelForms::badgeText(int count) {
  return channel_list::badgeText(count);
}

QString ChannelForms::channelTypeIcon(const QString& type) {
  return channel_list::channelTypeIcon(type);
}

QString ChannelForms::presenceText(const QString& status) {
  return channel_list::presenceText(status);
}

bool ChannelForms::isVoiceType(const QString& type) {
  return channel_list::isVoiceType(type);
}

QString ChannelForms::mobileChatTitle(const QString& name, const QString& type) {
  return channel_list::mobileChatTitle(name, type);
}

bool ChannelForms::mobileChatShowsMembers(const QString& type) {
  return channel_list::mobileChatShowsMembers(type);
}

bool ChannelForms::mobileChatShowsSearch(const QString& type) {
  return channel_list::mobileChatShowsSearch(type);
}

bool ChannelForms::acceptsGrouping(const QString& targetChannelId, const QString& targetCategoryId,
                                   const QString& draggedChannelId,
                                   const QString& draggedCategoryId) {
  return channel_list::acceptsGrouping(targetChannelId, targetCategoryId, draggedChannelId,
                                       draggedCategoryId);
}

QString ChannelForms::categoryNameOf(const QString& typed) {
  return channel_list::categoryNameOf(typed);
}

}  // namespace marlune
