#pragma once

#include "core/models/chat/chat_models.h"

#include <QList>

namespace marlune {

// True when `a` is shown before `b`: the later timestamp first, equal
// timestamps by id in ascending code-unit order.
bool compareMessagesForDisplay(const models::ChatMessage& a, const models::ChatMessage& b);

// Sorts `messages` newest first with compareMessagesForDisplay.
void sortMessagesForDisplay(QList<models::ChatMessage>& messages);

// Inserts `message` where compareMessagesForDisplay puts it in the sorted
// `messages`; returns its index.
qsizetype insertMessageForDisplay(QList<models::ChatMessage>& messages,
                                  models::ChatMessage message);

}  // namespace marlune
