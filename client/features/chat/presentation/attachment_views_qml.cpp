/*
 * Backs the attachment tiles of a message and the composer's attach button. One model fetches an
 * attachment's bytes for an inline preview or for saving; saving takes two steps, because the view
 * must answer saveRequested with a path before the kept bytes are written. The other model reads a
 * picked file, uploads it for its channel and reports the stored file through a signal. Both run
 * their network work as spawned coroutines awaited through tasks_, and flags keep a second run
 * from overlapping the first. Failures end in snack bars, except that a failed preview only sets
 * previewFailed.
 */
#include "attachment_views_qml.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/crypto/crypto_service.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "features/channels/state/channels_state.h"
#include "features/chat/attachments/attachment_download.h"
#include "features/chat/attachments/attachment_upload.h"
#include "features/crypto/state/crypto_state.h"
#include "shared/widgets/frame_ui.h"

#include <QFile>
#include <QSaveFile>

namespace marlune {

AttachmentInfo AttachmentInfo::from(const models::FileAttachment& a) {
  AttachmentInfo info;
  info.fileId = a.fileId;
  info.fileName = a.filename;
  info.fileUrl = a.fileUrl;
  info.fileSize = a.fileSize;
  info.contentType = a.contentType;
  info.isEncrypted = a.isEncrypted;
  // An absent nonce and an empty one both become an empty array, so this flag is what lets toModel
  // tell them apart.
  info.hasNonce = a.nonce.has_value();
  info.nonce = a.nonce.value_or(QByteArray());
  // 0 stands for "no key version". Version 3 comes back from toModel as 3, while 0 comes back as
  // unset.
  info.keyVersion = a.keyVersion.value_or(0);
  return info;
}

models::FileAttachment AttachmentInfo::toModel() const {
  models::FileAttachment a;
  a.fileId = fileId;
  a.filename = fileName;
  a.fileUrl = fileUrl;
  a.fileSize = fileSize;
  a.contentType = contentType;
  a.isEncrypted = isEncrypted;
  if (hasNonce) {
    a.nonce = nonce;
  }
  if (keyVersion > 0) {
    a.keyVersion = keyVersion;
  }
  return a;
}

// ----- one attachment -----

FileAttachmentModel::FileAttachmentModel(QObject* parent) : QObject(parent) {}

FileAttachmentModel::~FileAttachmentModel() = default;

void FileAttachmentModel::setAttachment(const AttachmentInfo& attachment) {
  if (attachment == attachment_) {
    return;
  }
  attachment_ = attachment;
  emit attachmentChanged();
}

// Maps the rule's result to the enum QML knows. Whatever gets neither preview falls through to the
// plain tile.
int FileAttachmentModel::viewKind() const {
  switch (attachmentViewKind(attachment_.toModel())) {
    case AttachmentViewKind::encryptedPreview:
      return EncryptedPreview;
    case AttachmentViewKind::imagePreview:
      return ImagePreview;
    case AttachmentViewKind::fileTile:
      break;
  }
  return FileTile;
}

QString FileAttachmentModel::iconName() const {
  return attachmentIconName(attachment_.contentType);
}

QString FileAttachmentModel::sizeText() const {
  return formatFileSize(attachment_.fileSize);
}

void FileAttachmentModel::startPreview() {
  if (previewStarted_) {
    return;
  }
  // Set before the fetch and not cleared afterwards, so neither a failed fetch nor a new
  // attachment starts another one on this model.
  previewStarted_ = true;
  spawn(fetchPreview());
}

QCoro::Task<> FileAttachmentModel::fetchPreview() {
  auto* container = state::ProvidersQml::container();
  try {
    // Without a provider container the fetch still runs, only with a null crypto service.
    CryptoService* crypto = container ? &container->read(cryptoServiceProvider) : nullptr;
    auto fetch = fetchAttachmentBytes(attachment_.toModel(), channelId_, crypto);
    const AttachmentDownloadResult result = co_await tasks_.guard(fetch);
    previewLoading_ = false;
    // An ok result with no bytes also counts as failed, since there is no picture to show.
    previewFailed_ = result.kind != AttachmentDownloadResult::Kind::ok || result.bytes.isEmpty();
    previewBytes_ = previewFailed_ ? QByteArray() : result.bytes;
  } catch (const std::exception& e) {
    log(QStringLiteral("Encrypted preview failed"), QStringLiteral("Attachments"),
        {.error = errorText(e)});
    previewLoading_ = false;
    previewFailed_ = true;
  }
  // Both outcomes meet here, so views see loading, failed and bytes change together in one signal.
  emit previewChanged();
}

void FileAttachmentModel::download() {
  if (downloading_) {
    return;
  }
  spawn(fetchForSave());
}

QCoro::Task<> FileAttachmentModel::fetchForSave() {
  auto* container = state::ProvidersQml::container();
  downloading_ = true;
  emit downloadingChanged();
  try {
    CryptoService* crypto = container ? &container->read(cryptoServiceProvider) : nullptr;
    auto fetch = fetchAttachmentBytes(attachment_.toModel(), channelId_, crypto);
    AttachmentDownloadResult result = co_await tasks_.guard(fetch);
    // Cleared before the result is examined, so the tile is no longer busy while the save dialog
    // is open.
    downloading_ = false;
    emit downloadingChanged();
    if (result.kind != AttachmentDownloadResult::Kind::ok) {
      SnackBarHost::instance()->showComposedError(downloadFailureText(result));
      co_return;
    }
    // The bytes wait here until save() gets a path. A later download replaces them, so save()
    // writes the last one that succeeded.
    downloaded_ = std::move(result.bytes);
    emit saveRequested(safeDownloadName(attachment_.fileName),
                       QStringLiteral("Save ") + attachment_.fileName);
  } catch (const std::exception& e) {
    downloading_ = false;
    emit downloadingChanged();
    showErrorSnack(errorText(e), QStringLiteral("download_file"));
  }
}

void FileAttachmentModel::save(const QUrl& target) {
  // The save dialog normally gives a file URL; anything else is taken as a path in its text form.
  const QString path = target.isLocalFile() ? target.toLocalFile() : target.toString();
  QSaveFile file(path);
  // QSaveFile writes to a temporary file and renames it in commit(), so a failed or short write
  // leaves an existing target untouched. The bytes are kept on failure, and save() can be called
  // again with another path.
  if (!file.open(QIODevice::WriteOnly) || file.write(downloaded_) != downloaded_.size() ||
      !file.commit()) {
    showErrorSnack(file.errorString(), QStringLiteral("download_file"));
    return;
  }
  downloaded_.clear();
  showSuccessSnack(QStringLiteral("Saved to ") + path);
}

// ----- the attach button -----

FileUploadModel::FileUploadModel(QObject* parent) : QObject(parent) {}

FileUploadModel::~FileUploadModel() = default;

void FileUploadModel::uploadFile(const QUrl& file) {
  if (uploading_) {
    return;
  }
  // A URL that is not a local file gives an empty path here, so the open fails and its error is
  // shown.
  QFile f(file.toLocalFile());
  if (!f.open(QIODevice::ReadOnly)) {
    showErrorSnack(f.errorString());
    return;
  }
  // More than the limit is never read whole.
  if (f.size() > kMaxUploadBytes) {
    SnackBarHost::instance()->showComposedError(QStringLiteral("File too large (max 10 MB)"));
    return;
  }
  upload(file.fileName(), f.readAll());
}

void FileUploadModel::upload(const QString& fileName, const QByteArray& bytes) {
  if (uploading_) {
    return;
  }
  // Repeated from uploadFile because callers with bytes in hand come straight here. A file of
  // exactly the limit passes.
  if (bytes.size() > kMaxUploadBytes) {
    SnackBarHost::instance()->showComposedError(QStringLiteral("File too large (max 10 MB)"));
    return;
  }
  spawn(run(fileName, bytes));
}

// Takes its arguments by value, because the coroutine outlives the caller's references once it
// suspends.
QCoro::Task<> FileUploadModel::run(QString fileName, QByteArray bytes) {
  auto* container = state::ProvidersQml::container();
  if (!container) {
    co_return;
  }
  uploading_ = true;
  emit uploadingChanged();
  try {
    AttachmentUploadServices services;
    services.client = &container->read(grpcClientProvider);
    services.crypto = &container->read(cryptoServiceProvider);
    services.channelById = [container](const QString& id) {
      return container->read(channelsStateProvider).state().channelById(id);
    };
    services.fetchOrCreateChannelKeys = [container](QString id,
                                                    std::vector<QString> members) -> QCoro::Task<> {
      auto fetch = container->read(cryptoStateProvider).fetchOrCreateChannelKeys(id, members);
      co_await fetch;
    };
    // Copied before the await, since the view may change channelId_ while the upload runs. The
    // signal then names the channel the file was uploaded for, and the panel can drop it after a
    // switch.
    const QString channelId = channelId_;
    auto call = uploadAttachment(std::move(services), channelId, fileName, bytes);
    const models::UploadResult result = co_await tasks_.guard(call);
    // Cleared before uploaded() is emitted, so a handler of that signal can start the next upload
    // at once.
    uploading_ = false;
    emit uploadingChanged();
    emit uploaded(result.fileId, result.fileUrl, fileName, channelId);
  } catch (const AttachmentRefused& e) {
    uploading_ = false;
    emit uploadingChanged();
    SnackBarHost::instance()->showComposedError(QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    uploading_ = false;
    emit uploadingChanged();
    showErrorSnack(errorText(e));
  }
}

}  // namespace marlune
