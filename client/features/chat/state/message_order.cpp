/*
 * Defines the one display order that both sorting and single inserts use, so the two agree.
 */
#include "features/chat/state/message_order.h"

#include <algorithm>

namespace marlune {

bool compareMessagesForDisplay(const models::ChatMessage& a, const models::ChatMessage& b) {
  const qint64 ta = a.timestamp.toMSecsSinceEpoch();
  const qint64 tb = b.timestamp.toMSecsSinceEpoch();
  if (ta != tb) {
    return ta > tb;
  }
  // The id decides ties, so messages loaded in different orders still line up alike.
  return a.id < b.id;  // UTF-16 code units
}

void sortMessagesForDisplay(QList<models::ChatMessage>& messages) {
  std::stable_sort(messages.begin(), messages.end(), compareMessagesForDisplay);
}

qsizetype insertMessageForDisplay(QList<models::ChatMessage>& messages,
                                  models::ChatMessage message) {
  // The list must already be sorted; a message equal to others goes after them.
  const auto at =
      std::upper_bound(messages.cbegin(), messages.cend(), message, compareMessagesForDisplay);
  const qsizetype index = at - messages.cbegin();
  messages.insert(index, std::move(message));
  return index;
}

}  // namespace marlune
