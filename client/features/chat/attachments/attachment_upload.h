#pragma once

#include "core/models/channels/channel_models.h"
#include "core/models/chat/chat_models.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace marlune {

class CryptoService;
namespace api {
class GrpcClient;
}

inline constexpr qint64 kMaxUploadBytes = 10'485'760;

// A refusal whose text is shown as it is.
class AttachmentRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AttachmentUploadServices {
  api::GrpcClient* client = nullptr;
  CryptoService* crypto = nullptr;
  // The channel as the communities state holds it, none when it does not.
  std::function<std::optional<models::ChannelInfo>(const QString&)> channelById;
  std::function<QCoro::Task<>(QString, std::vector<QString>)> fetchOrCreateChannelKeys;
};

// Uploads one picked file for the channel: refused past 10,485,760 bytes
// ("File too large (max 10 MB)"); in a direct message the bytes are
// encrypted with the channel's key (fetched or created once when missing)
// and sent with the nonce and key version; in a channel the communities
// state does not hold nothing is sent, as when no key can be had ("E2E keys
// not available yet…"). The content type comes from `detectMimeType`.
QCoro::Task<models::UploadResult> uploadAttachment(AttachmentUploadServices services,
                                                   QString channelId, QString fileName,
                                                   QByteArray bytes);

}  // namespace marlune
