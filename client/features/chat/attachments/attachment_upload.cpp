/*
 * Uploads one picked file as a coroutine and decides whether its bytes go out plain or encrypted.
 * The size is checked first, then the channel is looked up: a type other than dm takes the plain
 * path, while a dm needs a channel key before a byte is sent. Refusals are thrown as
 * AttachmentRefused and reach the caller when it awaits the task.
 */
#include "attachment_upload.h"

#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_service.h"
#include "core/utils/attachment_files.h"
#include "features/chat/state/chat_state.h"

namespace marlune {

QCoro::Task<models::UploadResult> uploadAttachment(AttachmentUploadServices services,
                                                   QString channelId, QString fileName,
                                                   QByteArray bytes) {
  if (bytes.size() > kMaxUploadBytes) {
    throw AttachmentRefused("File too large (max 10 MB)");
  }
  // Taken from the plain bytes, so an encrypted upload still carries the type of the original
  // file.
  const QString contentType = detectMimeType(fileName, bytes);
  const auto channel = services.channelById ? services.channelById(channelId) : std::nullopt;
  // A channel of unknown type might be a direct message: nothing leaves in plain.
  if (!channel) {
    throw AttachmentRefused(ChatNotifier::kKeysUnavailable.toStdString());
  }
  if (channel->type != QStringLiteral("dm")) {
    auto call = services.client->uploadFile(fileName, contentType, bytes);
    co_return co_await call;
  }
  CryptoService* crypto = services.crypto;
  if (!crypto) {
    throw AttachmentRefused(ChatNotifier::kKeysUnavailable.toStdString());
  }
  // The fetch is tried once. The key is asked for again below, and if it is still missing the
  // payload stays empty and the upload is refused.
  if (!crypto->getChannelKey(channelId) && services.fetchOrCreateChannelKeys) {
    std::vector<QString> members(channel->members.cbegin(), channel->members.cend());
    auto fetch = services.fetchOrCreateChannelKeys(channelId, members);
    co_await fetch;
  }
  std::optional<EncryptedPayload> payload;
  if (crypto->getChannelKey(channelId)) {
    payload = crypto->encryptRawPayload(
        channelId, ByteView(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<size_t>(bytes.size())));
  }
  if (!payload) {
    throw AttachmentRefused(ChatNotifier::kKeysUnavailable.toStdString());
  }
  // Decryption needs the nonce and key version again, so they travel with the ciphertext.
  api::UploadFileOptions options;
  options.isEncrypted = true;
  options.nonce = QByteArray(reinterpret_cast<const char*>(payload->nonce.data()),
                             static_cast<qsizetype>(payload->nonce.size()));
  options.senderKeyVersion = static_cast<int>(payload->keyVersion);
  const QByteArray ciphertext(reinterpret_cast<const char*>(payload->ciphertext.data()),
                              static_cast<qsizetype>(payload->ciphertext.size()));
  auto call = services.client->uploadFile(fileName, contentType, ciphertext, options);
  co_return co_await call;
}

}  // namespace marlune
