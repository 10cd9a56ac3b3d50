#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

class QImage;

namespace marlune {

// The content type sent with an uploaded file: the leading bytes first (a
// fixed signature table, in order, masked bytes left out), then the name's
// extension through the system's MIME table; "application/octet-stream"
// when neither knows it.
QString detectMimeType(const QString& fileName, const QByteArray& bytes);

// An item of a drop: a path and whether the drop already reported a folder.
struct DroppedItem {
  QString path;
  bool isDirectory = false;
  bool operator==(const DroppedItem&) const = default;
};

struct DroppedItemPartition {
  QList<DroppedItem> files;  // in the dropped order
  QStringList folderNames;   // the rejected folders' names, in order
};

// Splits a drop into files and folders; a folder is what the drop reports as
// one or what the file system holds as a directory at the path (an error
// asking counts as no directory). A folder's name is the part after the
// last "/", or the whole path when that is empty.
DroppedItemPartition partitionDroppedItems(const QList<DroppedItem>& items);

// "Folders cannot be uploaded: "a", "b". Drop individual files instead."
QString folderRejectedMessage(const QStringList& folderNames);

// The picture stretched to exactly `size` × `size` with bicubic
// interpolation (a Keys cubic, a = -0.5, widened when shrinking so no
// detail aliases). Exposed for the benchmark and tests.
QImage resizeBicubic(const QImage& source, int width, int height);

// Decodes the picture (any format the image plug-ins read), stretches it to
// 512 × 512 and encodes it as JPEG at quality 90, on a background worker.
// Bytes that do not decode come back unchanged.
QCoro::Task<QByteArray> resizeToSquareJpeg(QByteArray imageBytes);
// The worker's part, synchronous.
QByteArray resizeToSquareJpegNow(const QByteArray& imageBytes, int size = 512, int quality = 90);

}  // namespace marlune
