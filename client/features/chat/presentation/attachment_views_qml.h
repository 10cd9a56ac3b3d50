#pragma once

#include "core/async/task_scope.h"
#include "core/models/chat/chat_models.h"

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

namespace marlune {

// An attachment as views hold it.
struct AttachmentInfo {
  Q_GADGET
  QML_VALUE_TYPE(attachmentInfo)
  Q_PROPERTY(QString fileId MEMBER fileId)
  Q_PROPERTY(QString fileName MEMBER fileName)
  Q_PROPERTY(QString fileUrl MEMBER fileUrl)
  Q_PROPERTY(qint64 fileSize MEMBER fileSize)
  Q_PROPERTY(QString contentType MEMBER contentType)
  Q_PROPERTY(bool isEncrypted MEMBER isEncrypted)
  Q_PROPERTY(QByteArray nonce MEMBER nonce)
  Q_PROPERTY(bool hasNonce MEMBER hasNonce)
  Q_PROPERTY(int keyVersion MEMBER keyVersion)
 public:
  QString fileId;
  QString fileName;
  QString fileUrl;
  qint64 fileSize = 0;
  QString contentType;
  bool isEncrypted = false;
  QByteArray nonce;
  bool hasNonce = false;
  int keyVersion = 0;

  static AttachmentInfo from(const models::FileAttachment& a);
  models::FileAttachment toModel() const;
  bool operator==(const AttachmentInfo&) const = default;
};

// One attachment of a message: which view it gets, the tile's texts, the
// encrypted picture fetched and decrypted once, and the download.
//   FileAttachmentModel { attachment: info; channelId: "dm1" }
//   model.startPreview(); model.download()  → saveRequested(name, title) → model.save(url)
class FileAttachmentModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::AttachmentInfo attachment READ attachment WRITE setAttachment NOTIFY
                 attachmentChanged)
  Q_PROPERTY(QString channelId MEMBER channelId_ NOTIFY channelIdChanged)
  Q_PROPERTY(int viewKind READ viewKind NOTIFY attachmentChanged)
  Q_PROPERTY(QString iconName READ iconName NOTIFY attachmentChanged)
  Q_PROPERTY(QString sizeText READ sizeText NOTIFY attachmentChanged)
  Q_PROPERTY(bool previewLoading READ previewLoading NOTIFY previewChanged)
  Q_PROPERTY(bool previewFailed READ previewFailed NOTIFY previewChanged)
  Q_PROPERTY(QByteArray previewBytes READ previewBytes NOTIFY previewChanged)
  Q_PROPERTY(bool downloading READ downloading NOTIFY downloadingChanged)

 public:
  enum ViewKind { EncryptedPreview, ImagePreview, FileTile };
  Q_ENUM(ViewKind)

  explicit FileAttachmentModel(QObject* parent = nullptr);
  ~FileAttachmentModel() override;

  AttachmentInfo attachment() const { return attachment_; }
  void setAttachment(const AttachmentInfo& attachment);
  int viewKind() const;
  QString iconName() const;
  QString sizeText() const;
  bool previewLoading() const { return previewLoading_; }
  bool previewFailed() const { return previewFailed_; }
  QByteArray previewBytes() const { return previewBytes_; }
  bool downloading() const { return downloading_; }

  // Fetches and decrypts the encrypted picture, once per model.
  Q_INVOKABLE void startPreview();
  // Downloads; a failure shows its text; success asks the view for a path.
  Q_INVOKABLE void download();
  // Writes the downloaded bytes to the chosen file.
  Q_INVOKABLE void save(const QUrl& target);

 signals:
  void attachmentChanged();
  void channelIdChanged();
  void previewChanged();
  void downloadingChanged();
  // The view opens the save dialog with this title and suggested name.
  void saveRequested(const QString& suggestedName, const QString& title);

 private:
  QCoro::Task<> fetchPreview();
  QCoro::Task<> fetchForSave();

  AttachmentInfo attachment_;
  QString channelId_;
  bool previewStarted_ = false;
  bool previewLoading_ = true;
  bool previewFailed_ = false;
  QByteArray previewBytes_;
  bool downloading_ = false;
  QByteArray downloaded_;
  TaskScope tasks_;  // last: ends first
};

// The composer row's attach button: one upload at a time.
//   FileUploadModel { channelId: "c1"; onUploaded: (fileId, fileUrl, fileName) => … }
class FileUploadModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString channelId MEMBER channelId_ NOTIFY channelIdChanged)
  Q_PROPERTY(bool uploading READ uploading NOTIFY uploadingChanged)

 public:
  explicit FileUploadModel(QObject* parent = nullptr);
  ~FileUploadModel() override;

  bool uploading() const { return uploading_; }
  // The file the open dialog picked (read from its path).
  Q_INVOKABLE void uploadFile(const QUrl& file);
  // Bytes already in hand.
  void upload(const QString& fileName, const QByteArray& bytes);

 signals:
  void channelIdChanged();
  void uploadingChanged();
  // `channelId` is the channel the upload was made for.
  void uploaded(const QString& fileId, const QString& fileUrl, const QString& fileName,
                const QString& channelId);

 private:
  QCoro::Task<> run(QString fileName, QByteArray bytes);

  QString channelId_;
  bool uploading_ = false;
  TaskScope tasks_;  // last: ends first
};

}  // namespace marlune
