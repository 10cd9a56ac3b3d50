/*
 * Fetches a chat attachment over HTTP, checks it, decrypts it when needed, and derives texts, icon
 * names and view choices for attachments. fetchAttachmentBytes is a coroutine that reports its
 * outcome as an AttachmentDownloadResult, which downloadFailureText turns into a sentence. Its
 * checks run from the address through size, status and completeness to decryption, and the first
 * that fails decides the result. The other helpers are plain functions that share no state.
 */
#include "attachment_download.h"

#include "core/services/crypto/crypto_service.h"
#include "core/storage/app_support_file_system.h"
#include "core/storage/file_tls.h"
#include "core/utils/safe_url.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace marlune {

AttachmentDownloadResult AttachmentDownloadResult::ok(QByteArray bytes) {
  AttachmentDownloadResult r;
  r.kind = Kind::ok;
  r.bytes = std::move(bytes);
  return r;
}

// The status is set when an HTTP status caused the failure; downloadFailureText picks its wording
// by whether it is there.
AttachmentDownloadResult AttachmentDownloadResult::fetchFailed(std::optional<int> status,
                                                               QString message) {
  AttachmentDownloadResult r;
  r.kind = Kind::fetchFailed;
  r.status = status;
  r.message = std::move(message);
  return r;
}

AttachmentDownloadResult AttachmentDownloadResult::decryptFailed() {
  AttachmentDownloadResult r;
  r.kind = Kind::decryptFailed;
  return r;
}

// The ceiling stands in when the declared size is zero or negative. The overhead is added in
// either case, so a declared 1000 gives 1016 and an undeclared size gives 10,485,776.
qint64 attachmentByteLimit(const models::FileAttachment& attachment) {
  const qint64 base = attachment.fileSize > 0 ? attachment.fileSize : kAttachmentCeilingBytes;
  return base + kEncryptionOverheadBytes;
}

QCoro::Task<AttachmentDownloadResult> fetchAttachmentBytes(models::FileAttachment attachment,
                                                           QString channelId,
                                                           CryptoService* crypto) {
  // The attachment and channel id are taken by value, so they live in the coroutine frame across
  // the wait; the crypto pointer is not owned and must stay valid until the task ends.
  const auto url = parseSafeHttpUrl(attachment.fileUrl);
  if (!url) {
    co_return AttachmentDownloadResult::fetchFailed(
        std::nullopt, QStringLiteral("Refused a file address that is not http or https"));
  }
  const qint64 limit = attachmentByteLimit(attachment);
  // A client of its own for each download; it goes with the coroutine.
  auto network = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(*url);
  // Redirects are followed, but not from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  trustApiTestRoots(request);
  // Declared after the manager so that it is destroyed first; Qt makes the reply a child of the
  // manager, and in the other order both would delete it.
  std::unique_ptr<QNetworkReply> reply(network->get(request));
  QByteArray body;
  bool tooLarge = false;
  // Aborting also makes the reply emit finished, which ends the wait below; the flag tells a size
  // cut from a network error.
  auto cut = [&] {
    tooLarge = true;
    reply->abort();
  };
  // An announced length over the limit ends the download without waiting for the body.
  QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > limit) {
      cut();
    }
  });
  // Counts the bytes that really arrive, because the length header can be missing or wrong.
  QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
    body += reply->readAll();
    if (body.size() > limit) {
      cut();
    }
  });
  // A reply that has already finished will not emit the signal again, and waiting for it would
  // hang.
  if (!reply->isFinished()) {
    co_await qCoro(reply.get(), &QNetworkReply::finished);
  }
  // Picks up what was still buffered when the reply finished and holds it to the same limit.
  if (!tooLarge) {
    body += reply->readAll();
    tooLarge = body.size() > limit;
  }
  // Comes before the reply's own error, because an aborted reply reports a cancellation that would
  // hide the real reason.
  if (tooLarge) {
    co_return AttachmentDownloadResult::fetchFailed(
        std::nullopt, QStringLiteral("the file is larger than its declared size"));
  }
  // Comes before the general error check, since Qt also sets an error for a status such as 404 and
  // the number would be lost. Anything but 200 fails, 206 included.
  const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (statusValue.isValid() && statusValue.toInt() != 200) {
    const int status = statusValue.toInt();
    co_return AttachmentDownloadResult::fetchFailed(status, QStringLiteral("HTTP %1").arg(status));
  }
  if (reply->error() != QNetworkReply::NoError || !statusValue.isValid()) {
    co_return AttachmentDownloadResult::fetchFailed(std::nullopt, reply->errorString());
  }
  // A connection that closed early is no file, whatever the reply says.
  const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
  if (announced.isValid() && body.size() < announced.toLongLong()) {
    co_return AttachmentDownloadResult::fetchFailed(
        std::nullopt, QStringLiteral("the connection closed before the whole file arrived"));
  }
  if (!attachment.isEncrypted) {
    co_return AttachmentDownloadResult::ok(std::move(body));
  }
  if (!attachment.nonce || !crypto) {
    co_return AttachmentDownloadResult::decryptFailed();
  }
  const auto view = [](const QByteArray& b) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(b.constData()),
                    static_cast<size_t>(b.size()));
  };
  // A key version of zero or below is passed on as no version.
  std::optional<std::int64_t> version;
  if (attachment.keyVersion && *attachment.keyVersion > 0) {
    version = *attachment.keyVersion;
  }
  const auto plain =
      crypto->decryptRawPayload(channelId, view(body), view(*attachment.nonce), version);
  if (!plain) {
    co_return AttachmentDownloadResult::decryptFailed();
  }
  co_return AttachmentDownloadResult::ok(QByteArray(reinterpret_cast<const char*>(plain->data()),
                                                    static_cast<qsizetype>(plain->size())));
}

QString downloadFailureText(const AttachmentDownloadResult& result) {
  switch (result.kind) {
    case AttachmentDownloadResult::Kind::ok:
      return {};
    case AttachmentDownloadResult::Kind::fetchFailed:
      return result.status ? QStringLiteral("Could not fetch file (HTTP %1)").arg(*result.status)
                           : QStringLiteral("Could not fetch file: ") + result.message;
    case AttachmentDownloadResult::Kind::decryptFailed:
      return QStringLiteral("Could not decrypt file \u2014 channel key unavailable.");
  }
  return {};
}

QString safeDownloadName(const QString& fileName) {
  QString name = fileName;
  // Either separator may occur, so the later one counts: docs/old\a.txt gives a.txt. Without a
  // separator the index is -1 and the whole name is kept.
  const qsizetype slash =
      std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  name = name.mid(slash + 1);
  QString clean;
  for (const QChar c : name) {
    if (c.category() != QChar::Other_Control && c != QChar::Null) {
      clean += c;
    }
  }
  clean = clean.trimmed();
  // Repeats because one pass can leave a new pair: a....b becomes a..b and then a.b.
  while (clean.contains(QStringLiteral(".."))) {
    clean.replace(QStringLiteral(".."), QStringLiteral("."));
  }
  if (clean == QStringLiteral(".") || !isPlainFileName(clean)) {
    return QStringLiteral("download");
  }
  return clean;
}

// Units step by 1024 and the upper limits are exclusive, so 1023 stays in bytes while 1536 reads
// 1.5 KB.
QString formatFileSize(qint64 bytes) {
  constexpr double kKb = 1024.0;
  if (bytes < 1024) {
    return QString::number(bytes) + QStringLiteral(" B");
  }
  if (bytes < 1'048'576) {
    return QString::number(bytes / kKb, 'f', 1) + QStringLiteral(" KB");
  }
  if (bytes < 1'073'741'824) {
    return QString::number(bytes / (kKb * kKb), 'f', 1) + QStringLiteral(" MB");
  }
  return QString::number(bytes / (kKb * kKb * kKb), 'f', 1) + QStringLiteral(" GB");
}

QString attachmentIconName(const QString& contentType) {
  const QString t = contentType.toLower();
  if (t.startsWith(QStringLiteral("image/"))) {
    return QStringLiteral("image-x-generic-symbolic");
  }
  if (t.startsWith(QStringLiteral("video/"))) {
    return QStringLiteral("video-x-generic-symbolic");
  }
  if (t.startsWith(QStringLiteral("audio/"))) {
    return QStringLiteral("audio-x-generic-symbolic");
  }
  // The substring tests follow the prefix tests, so they see just types that are not image, video
  // or audio; zip also catches application/gzip.
  if (t.contains(QStringLiteral("pdf"))) {
    return QStringLiteral("x-office-document-symbolic");
  }
  if (t.contains(QStringLiteral("zip")) || t.contains(QStringLiteral("rar")) ||
      t.contains(QStringLiteral("tar"))) {
    return QStringLiteral("package-x-generic-symbolic");
  }
  if (t.contains(QStringLiteral("text"))) {
    return QStringLiteral("text-x-generic-symbolic");
  }
  return QStringLiteral("mail-attachment-symbolic");
}

AttachmentViewKind attachmentViewKind(const models::FileAttachment& attachment) {
  if (!attachment.contentType.startsWith(QStringLiteral("image/"))) {
    return AttachmentViewKind::fileTile;
  }
  if (attachment.isEncrypted && attachment.nonce) {
    return AttachmentViewKind::encryptedPreview;
  }
  return isValidImageUrl(attachment.fileUrl) ? AttachmentViewKind::imagePreview
                                             : AttachmentViewKind::fileTile;
}

}  // namespace marlune
