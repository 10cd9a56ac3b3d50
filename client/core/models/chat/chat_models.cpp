#include "core/models/chat/chat_models.h"

namespace marlune::models {

ChatMessage ChatMessage::copyWith(MessageStatus newStatus) const {
  ChatMessage next = *this;
  next.status = newStatus;
  return next;
}

}  // namespace marlune::models
