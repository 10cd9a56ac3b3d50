/*
 * Feeds the reaction bar and the pins popover from provider states shared by all messages and
 * channels. Each model listens to its provider, and refresh() picks out the list for its own id,
 * skips the work when that list still shares storage with the copy kept in source_, and otherwise
 * rebuilds the keyed rows. The user's actions only call the notifiers; rows change nowhere but in
 * refresh().
 */
#include "chat_reactions_pins_qml.h"

#include "core/async/task.h"
#include "core/state/answer.h"
#include "core/state/async_value.h"
#include "core/state/qml_providers.h"
#include "features/chat/state/pin_state.h"
#include "features/chat/state/reaction_state.h"
#include "features/profile/state/user_profile.h"
#include "features/servers/state/emoji_state.h"

#include <QSet>

#include <stdexcept>

namespace marlune {

// ----- the reaction bar -----

ReactionBarModel::ReactionBarModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  // Without a container nothing is listened to and the bar stays empty; the later entry points
  // check for it again.
  if (!container_) {
    return;
  }
  // Both survive an account reset: the rebuilt notifier's state arrives as a change.
  reactions_ = container_->listen(
      reactionProvider, [this](const ReactionState&, const ReactionState&) { refresh(false); });
  // Forced, because a change of emoji leaves the reaction list itself untouched and the sharing
  // test in refresh() would skip it.
  emoji_ = container_->listen(emojiProvider,
                              [this](const EmojiState&, const EmojiState&) { refresh(true); });
}

ReactionBarModel::~ReactionBarModel() = default;

void ReactionBarModel::setMessageId(const QString& messageId) {
  if (messageId == messageId_) {
    return;
  }
  messageId_ = messageId;
  emit messageIdChanged();
  refresh(true);
}

// Gathers what reactionChips() needs besides the list. The lookups capture the plain container
// pointer, so this must run only after refresh() has found the container present.
ReactionChipInputs ReactionBarModel::inputs() {
  ReactionChipInputs in;
  auto* container = container_.data();
  in.currentUserId = container->read(reactionProvider).currentUserId();
  in.findEmoji = [container](const QString& id) {
    return container->read(emojiProvider).findById(id);
  };
  // Each named user's profile is watched while the bar names them.
  in.userName = [this, container](const QString& userId) -> std::optional<QString> {
    const auto member = userProfileProvider(userId);
    // One subscription per user, however many reactions name them. The refresh is forced since a
    // new username doesn't alter the reaction list.
    if (profiles_.count(userId) == 0) {
      profiles_[userId] =
          container->listen(member, [this](const auto&, const auto&) { refresh(true); });
    }
    const auto& profile = container->read(member).state();
    if (profile.hasValue()) {
      return profile.value().username;
    }
    // No name yet; the subscription above brings another refresh when the profile changes, and the
    // lookup is made again.
    return std::nullopt;
  };
  return in;
}

void ReactionBarModel::refresh(bool force) {
  if (!container_ || messageId_.isEmpty()) {
    return;
  }
  QList<models::Reaction> list = container_->read(reactionProvider).state().reactionsOf(messageId_);
  // Qt's lists share storage until one is modified. As source_ holds a copy, a change to this
  // message's list must detach it, so storage still shared means nothing changed here.
  if (!force && list.isSharedWith(source_)) {
    return;  // another message's change
  }
  source_ = list;
  // Taken before setRows(), because shown() reads the rows that are about to be replaced.
  const bool wasShown = shown();
  QSet<QString> others;
  for (const auto& r : list) {
    others.insert(r.userId);
  }
  // Profiles of users no longer on the bar are let go.
  for (auto it = profiles_.begin(); it != profiles_.end();) {
    // If profiles are held for a and b and the list now names b and c, a is dropped and b keeps
    // its subscription; c gets one when its name is looked up. erase() returns the next iterator,
    // so the loop never steps from an erased entry.
    it = others.contains(it->first) ? std::next(it) : profiles_.erase(it);
  }
  chips_.setRows(reactionChips(list, inputs()));
  if (shown() != wasShown) {
    emit shownChanged();
  }
}

void ReactionBarModel::toggle(const QString& emoji) {
  if (!container_ || messageId_.isEmpty()) {
    return;
  }
  ReactionNotifier& reactions = container_->read(reactionProvider);
  const auto userId = reactions.currentUserId();
  if (!userId) {
    return;
  }
  // Decided from source_, the list the chips were last built from, so a click acts on what the bar
  // shows.
  const auto mine = std::any_of(source_.cbegin(), source_.cend(), [&](const models::Reaction& r) {
    return r.userId == *userId && r.emoji == emoji;
  });
  // The notifier logs and undoes a failure; the bar shows nothing of it.
  auto quiet = [](QCoro::Task<> change) -> QCoro::Task<> {
    // The lambda captures nothing and takes the task by value, so the coroutine frame owns it and
    // can go on after toggle() has returned.
    try {
      co_await std::move(change);
    } catch (...) {
    }
  };
  spawn(quiet(mine ? reactions.removeReaction(messageId_, emoji)
                   : reactions.addReaction(messageId_, emoji)));
}

// ----- the pins popover -----

PinnedMessagesModel::PinnedMessagesModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  if (!container_) {
    return;
  }
  // The provider covers every channel, so this fires for other channels too and leaves the
  // filtering to refresh().
  subscription_ =
      container_->listen(pinProvider, [this](const PinState&, const PinState&) { refresh(false); });
}

PinnedMessagesModel::~PinnedMessagesModel() = default;

void PinnedMessagesModel::setChannelId(const QString& channelId) {
  if (channelId == channelId_) {
    return;
  }
  channelId_ = channelId;
  emit channelIdChanged();
  refresh(true);
}

void PinnedMessagesModel::refresh(bool force) {
  if (!container_) {
    return;
  }
  // An empty channel id is looked up like any other, so the tiles then become whatever pinsOf()
  // answers for it.
  QList<models::PinnedMessageInfo> list = container_->read(pinProvider).state().pinsOf(channelId_);
  if (!force && list.isSharedWith(source_)) {
    return;  // another channel's change
  }
  source_ = list;
  QList<PinTileRow> tiles;
  tiles.reserve(list.size());
  for (const auto& pin : list) {
    tiles.append(pinTile(pin));
  }
  pins_.setRows(std::move(tiles));
}

Answer* PinnedMessagesModel::unpin(const QString& messageId) {
  return Answer::run(this, [&]() -> QCoro::Task<> {
    if (!container_) {
      throw std::runtime_error("Failed to unpin message.");
    }
    auto explain = [](QCoro::Task<> change) -> QCoro::Task<> {
      try {
        co_await std::move(change);
      } catch (...) {
        // current_exception() is valid only inside this handler. The original error type ends
        // here: whoever awaits the task gets a runtime_error carrying just the text to show.
        throw std::runtime_error(unpinFailureText(std::current_exception()).toStdString());
      }
    };
    return explain(container_->read(pinProvider).unpinMessage(messageId, channelId_));
  });
}

}  // namespace marlune
