/*
 * Prepares files for upload: names their content type, sorts dropped folders out, and turns
 * pictures into square JPEGs. The type check tries the leading bytes against a table before it
 * falls back to the file name. For pictures, resizeToSquareJpeg moves the work to a one-thread
 * pool, where resizeToSquareJpegNow decodes, scales through resizeBicubic, flattens onto white and
 * encodes. resizeBicubic gets the weights of each axis from axisTaps and applies them in two
 * passes, rows first. A picture that cannot be decoded or encoded is handed back as the original
 * bytes.
 */
#include "attachment_files.h"

#include <QBuffer>
#include <QDebug>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <array>
#include <cmath>
#include <vector>

namespace marlune {

namespace {

struct Signature {
  // Bytes to compare; a byte whose mask is 0 is left out.
  std::vector<int> bytes;  // -1: any byte
  const char* type;
};

// The first match wins. No pattern is longer than the 12 bytes detectMimeType passes in; a longer
// one could never match unless that cut grows too.
const std::vector<Signature>& signatures() {
  constexpr int X = -1;
  static const std::vector<Signature> table = {
      {{0x25, 0x50, 0x44, 0x46}, "application/pdf"},
      {{0x46, 0x4F, 0x52, 0x4D, X, X, X, X, 0x41, 0x49, 0x46, 0x46}, "audio/x-aiff"},
      {{0x66, 0x4C, 0x61, 0x43}, "audio/x-flac"},
      {{0x52, 0x49, 0x46, 0x46, X, X, X, X, 0x57, 0x41, 0x56, 0x45}, "audio/x-wav"},
      {{0x47, 0x49, 0x46, 0x38, 0x37, 0x61}, "image/gif"},
      {{0x47, 0x49, 0x46, 0x38, 0x39, 0x61}, "image/gif"},
      {{0xFF, 0xD8}, "image/jpeg"},
      {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, "image/png"},
      {{0x49, 0x49, 0x2A, 0x00}, "image/tiff"},
      {{0x4D, 0x4D, 0x00, 0x2A}, "image/tiff"},
      {{0xFF, 0xF1}, "audio/aac"},
      {{0xFF, 0xF9}, "audio/aac"},
      {{0x1A, 0x45, 0xDF, 0xA3}, "audio/weba"},
      {{0x49, 0x44, 0x33}, "audio/mpeg"},
      {{0xFF, 0xFB}, "audio/mpeg"},
      {{0x00, 0x00, 0x00, X, 0x66, 0x74, 0x79, 0x70, 0x33, 0x67, 0x70, 0x35}, "video/3gpp"},
      {{X, X, X, X, 0x66, 0x74, 0x79, 0x70, 0x61, 0x76, 0x63, 0x31}, "video/mp4"},
      {{X, X, X, X, 0x66, 0x74, 0x79, 0x70, 0x69, 0x73, 0x6F, 0x32}, "video/mp4"},
      {{X, X, X, X, 0x66, 0x74, 0x79, 0x70, 0x69, 0x73, 0x6F, 0x6D}, "video/mp4"},
      {{X, X, X, X, 0x66, 0x74, 0x79, 0x70, 0x6D, 0x70, 0x34, 0x31}, "video/mp4"},
      {{X, X, X, X, 0x66, 0x74, 0x79, 0x70, 0x6D, 0x70, 0x34, 0x32}, "video/mp4"},
  };
  return table;
}

bool matches(const Signature& s, const QByteArray& head) {
  if (head.size() < static_cast<qsizetype>(s.bytes.size())) {
    return false;
  }
  for (size_t i = 0; i < s.bytes.size(); ++i) {
    // The cast is needed where char is signed: a stored 0xFF would read as -1 and never equal 255.
    if (s.bytes[i] >= 0 &&
        static_cast<unsigned char>(head[static_cast<qsizetype>(i)]) != s.bytes[i]) {
      return false;
    }
  }
  return true;
}

// Keys' cubic convolution kernel with a = -0.5.
double cubic(double x) {
  constexpr double a = -0.5;
  x = std::abs(x);
  // Gives 1 at 0, 0.5625 at 0.5 and 0 at 1. The next branch dips below zero, to -0.0625 at 1.5,
  // which is why sums can overshoot and resizeBicubic clamps them.
  if (x < 1) {
    return ((a + 2) * x - (a + 3)) * x * x + 1;
  }
  if (x < 2) {
    return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  }
  return 0;
}

// weights[k] belongs to input index first + k. first can be negative and the run can pass the end,
// so the user of the taps must clamp the index.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// For each output index, the input indices and weights along one axis.
std::vector<Taps> axisTaps(int in, int out) {
  std::vector<Taps> taps(static_cast<size_t>(out));
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(1.0, scale);  // widen the kernel when shrinking
  const double support = 2.0 * stretch;
  for (int o = 0; o < out; ++o) {
    // Maps pixel centres, not corners. Shrinking 4 to 2 gives scale 2 and support 4; output 0 then
    // has centre 0.5 and taps -3 to 4. At equal sizes the centre is o itself and the pixel keeps
    // its value.
    const double centre = (o + 0.5) * scale - 0.5;
    const int first = static_cast<int>(std::floor(centre - support)) + 1;
    const int last = static_cast<int>(std::floor(centre + support));
    Taps& t = taps[static_cast<size_t>(o)];
    t.first = first;
    double sum = 0;
    for (int i = first; i <= last; ++i) {
      const double w = cubic((i - centre) / stretch);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // A widened kernel sums to about the stretch factor (2 in the 4 to 2 case), so the weights are
    // divided by their sum to keep the brightness the same.
    if (sum != 0) {
      for (float& w : t.weights) {
        w = static_cast<float>(w / sum);
      }
    }
  }
  return taps;
}

}  // namespace

QString detectMimeType(const QString& fileName, const QByteArray& bytes) {
  const QByteArray head = bytes.left(12);
  for (const auto& s : signatures()) {
    if (matches(s, head)) {
      return QString::fromLatin1(s.type);
    }
  }
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // The lookup text is "png" for "a.PNG"; a name with no dot, or with nothing after its last dot,
  // is used whole and keeps its case.
  const QString ext =
      dot < 0 || dot == fileName.size() - 1 ? fileName : fileName.mid(dot + 1).toLower();
  if (!ext.isEmpty()) {
    static const QMimeDatabase db;
    const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("f.") + ext);
    if (!types.isEmpty()) {
      return types.first().name();
    }
  }
  return QStringLiteral("application/octet-stream");
}

DroppedItemPartition partitionDroppedItems(const QList<DroppedItem>& items) {
  DroppedItemPartition out;
  for (const auto& item : items) {
    const bool folder = item.isDirectory || (!item.path.isEmpty() && QFileInfo(item.path).isDir());
    if (!folder) {
      out.files.append(item);
      continue;
    }
    // With no slash lastIndexOf gives -1, so mid starts at 0 and keeps the whole path.
    const QString name = item.path.mid(item.path.lastIndexOf(QLatin1Char('/')) + 1);
    out.folderNames.append(name.isEmpty() ? item.path : name);
  }
  return out;
}

QString folderRejectedMessage(const QStringList& folderNames) {
  QStringList quoted;
  for (const auto& name : folderNames) {
    quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
  }
  return QStringLiteral("Folders cannot be uploaded: ") + quoted.join(QStringLiteral(", ")) +
         QStringLiteral(". Drop individual files instead.");
}

QImage resizeBicubic(const QImage& source, int width, int height) {
  // Premultiplied colours are averaged by their opacity, so the hidden colour of transparent
  // pixels does not bleed into the edges. The source must not be empty, or the index clamps below
  // have no valid range.
  const QImage in = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const int w = in.width();
  const int h = in.height();
  const auto xTaps = axisTaps(w, width);
  const auto yTaps = axisTaps(h, height);
  // Horizontal pass into floats, then vertical into the result.
  std::vector<float> mid(static_cast<size_t>(width) * h * 4);
  for (int y = 0; y < h; ++y) {
    const uchar* row = in.constScanLine(y);
    float* dst = &mid[static_cast<size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x) {
      const Taps& t = xTaps[static_cast<size_t>(x)];
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        // Taps outside the picture repeat its edge pixel.
        const int sx = std::clamp(t.first + static_cast<int>(k), 0, w - 1);
        const uchar* p = row + static_cast<size_t>(sx) * 4;
        for (int c = 0; c < 4; ++c) {
          acc[c] += t.weights[k] * p[c];
        }
      }
      std::copy(acc, acc + 4, dst + static_cast<size_t>(x) * 4);
    }
  }
  QImage out(width, height, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < height; ++y) {
    const Taps& t = yTaps[static_cast<size_t>(y)];
    uchar* dst = out.scanLine(y);
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const int sy = std::clamp(t.first + static_cast<int>(k), 0, h - 1);
        const float* p = &mid[(static_cast<size_t>(sy) * width + x) * 4];
        for (int c = 0; c < 4; ++c) {
          acc[c] += t.weights[k] * p[c];
        }
      }
      // Alpha is limited first because a premultiplied colour may not exceed it: with alpha 100, a
      // colour sum of 104 becomes 100.
      const float alpha = std::clamp(acc[3], 0.0f, 255.0f);
      for (int c = 0; c < 3; ++c) {
        dst[x * 4 + c] = static_cast<uchar>(std::lround(std::clamp(acc[c], 0.0f, alpha)));
      }
      dst[x * 4 + 3] = static_cast<uchar>(std::lround(alpha));
    }
  }
  return out;
}

QByteArray resizeToSquareJpegNow(const QByteArray& imageBytes, int size, int quality) {
  QImage image;
  try {
    QBuffer buffer;
    buffer.setData(imageBytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file now, since the new JPEG is made from the pixels
    // alone.
    reader.setAutoTransform(true);
    image = reader.read();
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("resizeToSquareJpeg: decode threw, returning original: ") +
                              QString::fromUtf8(e.what());
    return imageBytes;
  }
  if (image.isNull()) {
    qDebug().noquote() << "resizeToSquareJpeg: decodeImage returned null, returning original bytes";
    return imageBytes;
  }
  // JPEG has no alpha: transparent parts go on white.
  QImage scaled = resizeBicubic(image, size, size);
  QImage flat(size, size, QImage::Format_RGB32);
  flat.fill(Qt::white);
  {
    // The inner scope ends the painter before the writer reads flat.
    QPainter painter(&flat);
    painter.drawImage(0, 0, scaled);
  }
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  if (!writer.write(flat)) {
    qDebug().noquote() << QStringLiteral(
                              "resizeToSquareJpeg: encode failed, returning original: ") +
                              writer.errorString();
    return imageBytes;
  }
  return QByteArray(out.constData(), out.size());
}

QCoro::Task<QByteArray> resizeToSquareJpeg(QByteArray imageBytes) {
  // One thread means pictures are converted one after another, which limits the memory held by
  // decoded images. The pool is never deleted and lasts as long as the process.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    return p;
  }();
  // The bytes move into the job, so they stay alive however long it waits in the pool's queue.
  QFuture<QByteArray> future = QtConcurrent::run(
      pool, [bytes = std::move(imageBytes)] { return resizeToSquareJpegNow(bytes); });
  co_return co_await future;
}

}  // namespace marlune
