/*
 * Connects the chat panel's session logic to the running application. The first usable channel id
 * builds the session's services from the provider container and opens it; later ids switch the
 * open session in place. View events such as drops, pastes and sends are converted from QML values
 * and passed to the session, and the display rules are forwarded to plain functions. The view
 * keeps composerText_ current, because switching and closing save the draft from it.
 */
#include "features/chat/presentation/chat_panel_qml.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/crypto/crypto_service.h"
#include "core/state/qml_providers.h"
#include "core/utils/attachment_files.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/chat/panel/chat_drafts.h"
#include "features/chat/panel/chat_panel_rules.h"
#include "features/chat/presentation/rich_text_input.h"
#include "features/chat/state/chat_state.h"
#include "features/chat/state/typing_state.h"
#include "features/crypto/state/crypto_state.h"
#include "shared/widgets/frame_ui.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <stdexcept>
#include <vector>

namespace marlune {

ChatPanelModel::ChatPanelModel(QObject* parent) : ChatPanelSession(parent) {}

// The release has to happen here and not in the base destructor: composerText_ belongs to this
// class and is already gone by the time the base is destroyed.
ChatPanelModel::~ChatPanelModel() {
  release();
}

namespace {

// The states are found by the names views use, so a host that offers none
// (a test of another screen) gets an inert panel.
ChannelsNotifier* channelsIn(state::ProviderContainer& container) {
  return qobject_cast<ChannelsNotifier*>(container.readByName(channelsStateProvider.name()));
}

ChatPanelSession::HeldChat chatIn(state::ProviderContainer& container, const QString& id) {
  ChatPanelSession::HeldChat held;
  // The hold is taken before the read, so the state is already kept alive when the notifier
  // pointer is fetched. The pointer is good only as long as the hold travels with it.
  held.hold = container.holdByName(chatStateProvider.name(), id);
  held.notifier = qobject_cast<ChatNotifier*>(container.readByName(chatStateProvider.name(), id));
  return held;
}

}  // namespace

// Never fails: a channel that the state doesn't know, or a missing state, gives a record with only
// the id filled in, so the panel can still open by id.
models::ChannelInfo ChatPanelModel::lookUp(const QString& channelId) const {
  state::ProviderContainer* container = state::ProvidersQml::container();
  ChannelsNotifier* channels = container != nullptr ? channelsIn(*container) : nullptr;
  const auto found = channels != nullptr ? channels->state().channelById(channelId) : std::nullopt;
  if (found) {
    return *found;
  }
  models::ChannelInfo unknown;
  unknown.id = channelId;
  return unknown;
}

void ChatPanelModel::setChannelId(const QString& channelId) {
  // An empty id is ignored rather than treated as "no channel", so an open panel stays on the
  // channel it has.
  if (channelId.isEmpty()) {
    return;
  }
  const models::ChannelInfo info = lookUp(channelId);
  if (started_) {
    // composerText_ still holds the text typed for the old channel, which is what the switch saves
    // as that channel's draft.
    switchChannel(info, composerText_);
    return;
  }
  state::ProviderContainer* container = state::ProvidersQml::container();
  // Only a probe: the hold inside the temporary ends with this expression. If there is no chat
  // state, started_ stays false and a later id gets a fresh try.
  if (container == nullptr || chatIn(*container, channelId).notifier == nullptr) {
    return;
  }
  started_ = true;
  // These services keep raw pointers to the container and to objects read from it, so the
  // container must outlive the panel, including the draft save in the destructor.
  Services s;
  s.scheduler = &container->read(schedulerProvider).get();
  // Read at each call, not captured once, so a sign-in or sign-out while the panel is open is
  // noticed.
  s.userId = [container]() -> std::optional<QString> {
    const auto& user = container->read(currentUserProvider).state();
    return user ? std::optional<QString>(user->id) : std::nullopt;
  };
  s.drafts = &container->read(chatDraftsProvider);
  s.chat = [container](const QString& id) { return chatIn(*container, id); };
  s.sendTyping = [container](const QString& id) {
    container->read(typingStateProvider(id)).sendTyping();
  };
  s.removeTypist = [container](const QString& id, const QString& userId) {
    // Only an existing typing state is touched; where there is none, there is no typist to remove.
    if (container->exists(typingStateProvider(id))) {
      container->read(typingStateProvider(id)).removeUser(userId);
    }
  };
  s.channelById = [container](const QString& id) -> std::optional<models::ChannelInfo> {
    ChannelsNotifier* channels = channelsIn(*container);
    return channels != nullptr ? channels->state().channelById(id) : std::nullopt;
  };
  api::GrpcClient* client = &container->read(grpcClientProvider);
  s.upload = [client](QString name, QString type, QByteArray bytes, bool encrypted,
                      QByteArray nonce, int version) -> QCoro::Task<models::UploadResult> {
    api::UploadFileOptions options;
    options.isEncrypted = encrypted;
    // The nonce and key version are set only for sealed bytes, so a plain upload leaves those
    // options at their defaults.
    if (encrypted) {
      options.nonce = nonce;
      options.senderKeyVersion = version;
    }
    auto call = client->uploadFile(std::move(name), std::move(type), std::move(bytes), options);
    co_return co_await call;
  };
  CryptoService* crypto = &container->read(cryptoServiceProvider);
  CryptoNotifier* keys = &container->read(cryptoStateProvider);
  s.hasChannelKey = [crypto](const QString& id) { return crypto->hasChannelKey(id); };
  s.encryptBytes = [crypto](const QString& id, ByteView bytes) {
    return crypto->encryptRawPayload(id, bytes);
  };
  s.fetchOrCreateChannelKeys = [keys](QString id, QStringList members) {
    return keys->fetchOrCreateChannelKeys(std::move(id),
                                          std::vector<QString>(members.begin(), members.end()));
  };
  s.mimeType = [](const QString& name, const QByteArray& bytes) {
    return detectMimeType(name, bytes);
  };
  s.readFile = [](const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      // Failure has to be an exception: an empty array would look the same as an empty file.
      throw std::runtime_error(file.errorString().toStdString());
    }
    return file.readAll();
  };
  s.isDirectory = [](const QString& path) { return QFileInfo(path).isDir(); };
  s.showError = [](const QString& error) { showErrorSnack(error); };
  s.showComposedError = [](const QString& text) {
    SnackBarHost::instance()->showComposedError(text);
  };
  open(std::move(s), info);
}

QString ChatPanelModel::headerIcon() const {
  return chatpanel::headerEntriesFor(channel().type).icon;
}

QString ChatPanelModel::welcomeTitle() const {
  return chatpanel::welcomeTitle(channel().name);
}

// Views compare the result with plain numbers, so the order of the enum behind it is part of the
// contract with QML.
int ChatPanelModel::messagesArea(bool isLoading, bool hasError, const QString& errorOperation,
                                 int messageCount) {
  return static_cast<int>(
      chatpanel::messagesAreaFor(isLoading, hasError, errorOperation, messageCount));
}

bool ChatPanelModel::actionErrorDue(bool hasError, const QString& errorOperation) {
  return chatpanel::actionErrorDue(hasError, errorOperation);
}

bool ChatPanelModel::cachedBannerDue(int messageCount, bool isStale, bool offline) {
  return chatpanel::cachedBannerDue(messageCount, isStale, offline);
}

QString ChatPanelModel::friendlyError(const QString& operation, const QString& error) {
  return chatpanel::friendlyErrorFor(operation, error);
}

bool ChatPanelModel::offersUnlock(const QString& error, bool ownKeysReady) {
  return chatpanel::offersUnlock(error, ownKeysReady);
}

QString ChatPanelModel::composerHint(bool editing, const QString& channelName) {
  return chatpanel::composerHint(editing, channelName);
}

int ChatPanelModel::countOf(const QString& text) {
  return chatpanel::codePointCount(text);
}

void ChatPanelModel::dropped(const QVariantList& urls) {
  QList<QUrl> list;
  for (const QVariant& url : urls) {
    // An entry that can't be converted becomes an empty URL and stays in the list; nothing is
    // filtered here.
    list.append(url.toUrl());
  }
  dropUrls(list);
}

void ChatPanelModel::submit(RichTextInputController* composer) {
  if (composer != nullptr) {
    // Text, count and mentions are read in the same call, so they describe the same state of the
    // composer even if the send clears it later.
    sendMessage(composer->markdownText(), composer->characterCount(), composer->extractMentions());
  }
}

void ChatPanelModel::pasted(const QVariantList& files) {
  QList<std::pair<QString, QByteArray>> list;
  for (const QVariant& file : files) {
    const PastedBlob blob = file.value<PastedBlob>();
    list.append({blob.fileName, blob.bytes});
  }
  // The list is moved into the coroutine, which then owns the bytes however long the uploads take.
  spawn(handlePastedFiles(std::move(list)));
}

void ChatPanelModel::release() {
  // A panel that never opened has no services and no draft to save. The destructor calls this too,
  // so the draft is also saved when the view doesn't release the panel itself.
  if (started_) {
    close(composerText_);
  }
}

}  // namespace marlune
