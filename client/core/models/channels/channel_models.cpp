/*
 * Derives values from the plain channel and emoji structs without changing them: an edited channel
 * copy, and the address an emoji is drawn from.
 */
#include "core/models/channels/channel_models.h"

#include "core/models/channels/emoji_models.h"

namespace marlune::models {

ChannelInfo ChannelInfo::copyWith(const Changes& changes) const {
  ChannelInfo next = *this;
  if (changes.name) next.name = *changes.name;
  if (changes.members) next.members = *changes.members;
  if (changes.position) next.position = *changes.position;
  // Strips just the outer optional.
  if (changes.categoryId) next.categoryId = *changes.categoryId;
  return next;
}

QString CustomEmojiInfo::inlineUrl() const {
  return thumbnailUrl.isEmpty() ? imageUrl : thumbnailUrl;
}

}  // namespace marlune::models
