/*
 * Carries out the message menu's actions in one channel. flags() reads the user, message, pins and
 * channel afresh on each call; the menu entries and the checks in edit() and remove() rest on it,
 * so the menu and the actions follow the same rules. Most actions pass straight to a notifier,
 * while remove() and togglePin() return an Answer for the view to wait on.
 */
#include "features/chat/presentation/message_actions_qml.h"

#include "core/async/task.h"
#include "core/services/api/grpc_error.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/chat/emoji/custom_emoji.h"
#include "features/chat/state/chat_state.h"
#include "features/chat/state/pin_state.h"
#include "features/chat/state/reaction_state.h"
#include "features/chat/state/thread_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

namespace marlune {

MessageActions::MessageActions(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

MessageActions::~MessageActions() = default;

void MessageActions::setChannelId(const QString& channelId) {
  if (channelId == channelId_) {
    return;
  }
  channelId_ = channelId;
  emit channelIdChanged();
}

MessageMenuFlags MessageActions::flags(const QString& messageId) const {
  // With no container or channel the default flags are returned.
  if (!container_ || channelId_.isEmpty()) {
    return {};
  }
  auto& chat = container_->read(chatStateProvider(channelId_));
  const auto message = chat.findMessage(messageId);
  const auto& user = container_->read(currentUserProvider).state();
  const bool pinned = container_->read(pinProvider).state().pinnedMessageIds.contains(messageId);
  const auto channel = container_->read(channelsStateProvider).state().channelById(channelId_);
  // An unknown message counts as having an empty author id and an unknown channel an empty type;
  // messageMenuFlags() decides from those.
  return messageMenuFlags(user, message ? message->authorId : QString(), pinned,
                          channel ? channel->type : QString());
}

QVariantList MessageActions::entries(const QString& messageId) const {
  QVariantList out;
  for (const QString& entry : messageMenuEntries(flags(messageId))) {
    out << QVariantMap{{QStringLiteral("entry"), entry},
                       {QStringLiteral("label"), messageMenuLabel(entry)},
                       {QStringLiteral("destructive"), entry == QLatin1String("delete")}};
  }
  return out;
}

bool MessageActions::mayEdit(const QString& messageId) const {
  return flags(messageId).mayEdit;
}

QPointF MessageActions::menuPosition(QPointF at, QSizeF window) {
  return messageMenuPosition(at, window);
}

void MessageActions::copy(const QString& messageId) {
  if (!container_ || channelId_.isEmpty()) {
    return;
  }
  if (const auto m = container_->read(chatStateProvider(channelId_)).findMessage(messageId)) {
    // The same stripping is applied to the text createThread() hands over, so both give the
    // message in the same form.
    QGuiApplication::clipboard()->setText(stripCustomEmojiUuids(m->content));
  }
}

void MessageActions::reply(const QString& messageId) {
  if (container_ && !channelId_.isEmpty()) {
    container_->read(chatStateProvider(channelId_)).replyTo(messageId);
  }
}

void MessageActions::edit(const QString& messageId) {
  // Asked again here, because the state may have changed since the menu opened and a view can call
  // this without a menu.
  if (container_ && !channelId_.isEmpty() && flags(messageId).mayEdit) {
    container_->read(chatStateProvider(channelId_)).editMessage(messageId);
  }
}

void MessageActions::createThread(const QString& messageId) {
  if (!container_ || channelId_.isEmpty()) {
    return;
  }
  if (const auto m = container_->read(chatStateProvider(channelId_)).findMessage(messageId)) {
    container_->read(activeThreadProvider(channelId_))
        .startCreating(messageId, stripCustomEmojiUuids(m->content));
  }
}

Answer* MessageActions::remove(const QString& messageId) {
  return Answer::run(this, [this, messageId]() -> QCoro::Task<> {
    // Without the permission the task ends with no error and nothing is deleted.
    if (!container_ || channelId_.isEmpty() || !flags(messageId).mayDelete) {
      co_return;
    }
    // Kept as a local so that the task lives in this frame until the guarded wait is over.
    auto call = container_->read(chatStateProvider(channelId_)).deleteMessage(messageId);
    co_await tasks_.guard(call);
  });
}

// pinned is the message's present state, so true unpins and false pins. The Answer's value is the
// failure text to show, and an empty text means there is none.
Answer* MessageActions::togglePin(const QString& messageId, bool pinned) {
  return Answer::run(
      this, [this, messageId, pinned] { return pinTask(messageId, pinned); },
      [](const QString& text) { return QVariant(text); });
}

// Both parameters are taken by value because the coroutine outlives the call that starts it:
// pinned is still read after the wait, to word a failure.
QCoro::Task<QString> MessageActions::pinTask(QString messageId, bool pinned) {
  if (!container_ || channelId_.isEmpty()) {
    co_return QString();
  }
  auto& pins = container_->read(pinProvider);
  try {
    auto call =
        pinned ? pins.unpinMessage(messageId, channelId_) : pins.pinMessage(messageId, channelId_);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    // Handled ahead of the general case, so a cancelled task passes its cancellation on and is not
    // reported as a failed pin.
    throw;
  } catch (const api::GrpcError& e) {
    // The last argument is the action that was tried: with pinned true an unpin failed, so it is
    // false.
    co_return pinFailureText(e.code(), QString::fromStdString(e.message()), !pinned);
  } catch (const std::exception&) {
    // Other errors have no status code to go by, so the text depends only on the action.
    co_return pinFailureText(std::nullopt, {}, !pinned);
  }
  co_return QString();
}

void MessageActions::react(const QString& messageId, const QString& emoji) {
  // Reactions are not keyed by channel, so this works without channelId_, unlike the other
  // actions. It only ever adds; taking a reaction back is done by the reaction bar's toggle().
  if (container_) {
    spawn(container_->read(reactionProvider).addReaction(messageId, emoji));
  }
}

}  // namespace marlune
