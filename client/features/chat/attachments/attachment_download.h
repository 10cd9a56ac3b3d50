#pragma once

#include "core/models/chat/chat_models.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace marlune {

class CryptoService;

struct AttachmentDownloadResult {
  enum class Kind { ok, fetchFailed, decryptFailed };
  Kind kind = Kind::fetchFailed;
  QByteArray bytes;           // ok: the plain bytes
  std::optional<int> status;  // fetchFailed: the HTTP status when the server answered
  QString message;            // fetchFailed: "HTTP <status>" or the error's text

  static AttachmentDownloadResult ok(QByteArray bytes);
  static AttachmentDownloadResult fetchFailed(std::optional<int> status, QString message);
  static AttachmentDownloadResult decryptFailed();
};

// Bytes a download may read: the declared size plus the cipher's tag when
// encrypted; without a declared size, the upload limit plus the tag.
inline constexpr qint64 kAttachmentCeilingBytes = 10'485'760;
inline constexpr qint64 kEncryptionOverheadBytes = 16;
qint64 attachmentByteLimit(const models::FileAttachment& attachment);

// Downloads the attachment with a plain GET (no API token) and decrypts it
// when it is encrypted. Only http and https addresses are fetched (anything
// else fails unread); a body past the byte limit is cut off as a fetch
// failure. Fails only with errors other than HTTP and socket errors.
QCoro::Task<AttachmentDownloadResult> fetchAttachmentBytes(models::FileAttachment attachment,
                                                           QString channelId,
                                                           CryptoService* crypto);

// The snack-bar text of a failed download (shown as composed).
QString downloadFailureText(const AttachmentDownloadResult& result);

// The name the save dialog suggests for a sender's file name: its last path
// part without control characters; "download" when nothing usable is left.
QString safeDownloadName(const QString& fileName);

// "1023 B", "1.0 KB", "1.5 MB", "1.0 GB".
QString formatFileSize(qint64 bytes);

// The tile's icon for a content type (an icon-theme name).
QString attachmentIconName(const QString& contentType);

enum class AttachmentViewKind { encryptedPreview, imagePreview, fileTile };
// Images are previewed (decrypted in the client when encrypted with a
// nonce; from a web address otherwise); everything else is a tile.
AttachmentViewKind attachmentViewKind(const models::FileAttachment& attachment);

}  // namespace marlune
