/*
 * Gives the profile panel its text rules and its image work. The rules pass straight through to
 * free functions, while the two image methods return an Answer. A picked file is read and limited
 * in size by readPicked(), and its bytes can then go to squareJpeg() for the avatar.
 */
#include "features/settings/presentation/profile_settings_qml.h"

#include "core/state/answer.h"
#include "core/utils/attachment_files.h"
#include "features/settings/profile_rules.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <stdexcept>

namespace marlune {

QString ProfileFormsQml::usernameError(const QString& username) {
  // Qualified so that the free function is called and not this method again.
  return marlune::usernameError(username);
}

bool ProfileFormsQml::dirty(const QString& username, const QString& description,
                            const QString& originalUsername, const QString& originalDescription) {
  return profileDirty(username, description, originalUsername, originalDescription);
}

QString ProfileFormsQml::avatarInitial(const QString& name) {
  return marlune::avatarInitial(name);
}

Answer* ProfileFormsQml::readPicked(const QUrl& file) {
  return Answer::now(this, [file] {
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
      throw std::runtime_error("Could not read the picked image: " +
                               in.errorString().toStdString());
    }
    const QByteArray bytes = in.readAll();
    // The picker's limit: larger images are scaled to fit 2048 × 2048.
    QImage image = QImage::fromData(bytes);
    // Also covers an empty file, which decodes to a null image.
    if (image.isNull()) {
      throw std::runtime_error("The picked file is not an image");
    }
    // A small enough image is passed on byte for byte and keeps its format; only a scaled one
    // becomes PNG.
    if (image.width() <= 2048 && image.height() <= 2048) {
      return bytes;
    }
    // The longer side sets the scale: 4096 × 1024 becomes 2048 × 512.
    image = image.scaled(2048, 2048, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
  });
}

Answer* ProfileFormsQml::squareJpeg(const QByteArray& imageBytes) {
  // The bytes are captured by value because the work may go on after this call has returned.
  return Answer::run(
      this, [imageBytes] { return resizeToSquareJpeg(imageBytes); },
      [](const QByteArray& jpeg) { return QVariant(jpeg); });
}

}  // namespace marlune
