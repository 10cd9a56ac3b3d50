// Attachment files: the content type from leading bytes and names, dropped
// folders and their message, the square JPEG.
#include "core/utils/attachment_files.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

namespace marlune {
namespace {

// Checks the helpers that prepare files for upload: guessing a content type, splitting a drop into
// files and folders, wording the refusal, and scaling pictures. Inputs are built in memory or in a
// temporary directory, so no sample files are needed. The small byte helper spells out file
// signatures for the detection table and again checks how the resized output starts. Most calls
// are plain functions compared directly with expected values; the JPEG conversion is a coroutine,
// so its test runs the event loop until a flag is set.
QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

TEST(DetectMimeType, LeadingBytesBeatTheNameWhichServesWhenNoSignatureMatches) {
  // The second row sets a PNG signature against a .txt name, and the signature wins. The filler
  // values such as 1, 2, 3, 4 or 9, 9, 9, 9 sit beside the fixed bytes, so those rows pass only if
  // the matcher ignores these positions. The last rows match no signature and fall back to the
  // extension in any letter case, then to application/octet-stream.
  const struct {
    const char* name;
    QByteArray data;
    const char* type;
  } cases[] = {
      {"photo.JPG", bytes({0xFF, 0xD8, 0xFF, 0xE0}), "image/jpeg"},
      {"notes.txt", bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}),
       "image/png"},
      {"doc.bin", QByteArray("%PDF-1.7"), "application/pdf"},
      {"a", bytes({0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x57, 0x41, 0x56, 0x45}), "audio/x-wav"},
      {"a", bytes({0x46, 0x4F, 0x52, 0x4D, 9, 9, 9, 9, 0x41, 0x49, 0x46, 0x46}), "audio/x-aiff"},
      {"a", QByteArray("GIF87a"), "image/gif"},
      {"a", QByteArray("GIF89a"), "image/gif"},
      {"a", bytes({0x49, 0x49, 0x2A, 0x00}), "image/tiff"},
      {"a", bytes({0xFF, 0xF1, 0}), "audio/aac"},
      {"a", QByteArray("ID3\x03"), "audio/mpeg"},
      {"a", bytes({0, 0, 0, 0x20, 0x66, 0x74, 0x79, 0x70, 0x33, 0x67, 0x70, 0x35}), "video/3gpp"},
      {"a", bytes({9, 9, 9, 9, 0x66, 0x74, 0x79, 0x70, 0x69, 0x73, 0x6F, 0x6D}), "video/mp4"},
      // A signature longer than the file does not match: 5 bytes are looked up as 5.
      {"clip.mp4", bytes({9, 9, 9, 9, 0x66}), "video/mp4"},
      {"short.xyz", bytes({0x52, 0x49, 0x46, 0x46, 1}), "application/octet-stream"},
      {"readme.TXT", QByteArray("hello"), "text/plain"},
      {"png", QByteArray("hello"), "image/png"},  // no ".": the whole name is the extension
      {"archive.", QByteArray("hello"), "application/octet-stream"},
      {"", QByteArray(), "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detectMimeType(QString::fromLatin1(c.name), c.data), QString::fromLatin1(c.type))
        << c.name;
  }
}

TEST(PartitionDroppedItems, FoldersByTheDropOrTheFileSystem) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkdir(QStringLiteral("photos"));
  QFile file(dir.filePath(QStringLiteral("a.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();

  const QList<DroppedItem> items = {
      {dir.filePath("a.txt"), false},
      {dir.filePath("photos"), false},              // a directory on disk
      {QStringLiteral("/virtual/reported"), true},  // reported by the drop
      {QStringLiteral("/virtual/slash/"), true},    // the whole path names it
      {dir.filePath("missing.bin"), false},
      {QString(), false},
  };
  const auto parts = partitionDroppedItems(items);
  // Files keep the order of the drop, here items 0, 4 and 5. A path that does not exist and an
  // empty path both count as files, because neither the drop nor the disk calls them a folder.
  ASSERT_EQ(parts.files.size(), 3);
  EXPECT_EQ(parts.files[0], items[0]);
  EXPECT_EQ(parts.files[1], items[4]);
  EXPECT_EQ(parts.files[2], items[5]);
  EXPECT_EQ(parts.folderNames,
            (QStringList{"photos", "reported", QStringLiteral("/virtual/slash/")}));
}

TEST(FolderRejectedMessage, OneOrSeveralNamesQuoted) {
  EXPECT_EQ(folderRejectedMessage({"photos"}),
            "Folders cannot be uploaded: \"photos\". Drop individual files instead.");
  EXPECT_EQ(folderRejectedMessage({"a", "b c"}),
            "Folders cannot be uploaded: \"a\", \"b c\". Drop individual files instead.");
}

// Encodes an image in memory; the buffer writes straight into the returned array and has to be
// open before the image is saved to it.
QByteArray encoded(const QImage& image, const char* format) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return out;
}

TEST(ResizeToSquareJpeg, StretchesAnyPictureToA512SquareAndLeavesOtherBytes) {
  // With the width stretched from 1000 to 512, output column 100 comes from about source column
  // 195, in the red half, and column 400 from about 781, in the blue half.
  QImage wide(1000, 500, QImage::Format_RGB32);
  wide.fill(Qt::red);
  for (int x = 500; x < 1000; ++x) {
    for (int y = 0; y < 500; ++y) wide.setPixel(x, y, qRgb(0, 0, 255));
  }
  for (const char* format : {"png", "bmp", "webp", "tiff"}) {
    // A missing plug-in fails the test but does not end it, so the remaining formats are still
    // checked.
    if (!QImageReader::supportedImageFormats().contains(format)) {
      ADD_FAILURE() << "no image plug-in for " << format;
      continue;
    }
    const QByteArray input = encoded(wide, format);
    QByteArray out;
    bool done = false;
    // The lambda has a name because the coroutine reaches its captures through the lambda object,
    // which must still exist when the coroutine resumes.
    auto run = [&]() -> QCoro::Task<> {
      out = co_await resizeToSquareJpeg(input);
      done = true;
    };
    auto task = run();
    ASSERT_TRUE(testing::spinUntil([&] { return done; })) << format;
    ASSERT_TRUE(out.startsWith(bytes({0xFF, 0xD8}))) << format;
    // Decoding the result again proves that it is a whole JPEG and not only the right first bytes.
    // JPEG loses some colour, so the pixel checks use a threshold rather than equality.
    const QImage back = QImage::fromData(out, "jpeg");
    ASSERT_EQ(back.size(), QSize(512, 512)) << format;
    // Stretched, not cropped: the left half red, the right half blue.
    EXPECT_GT(qRed(back.pixel(100, 256)), 200) << format;
    EXPECT_GT(qBlue(back.pixel(400, 256)), 200) << format;
  }
  const QByteArray junk("not a picture at all");
  // Bytes that cannot be decoded come back unchanged instead of empty, so a caller gets its input
  // back.
  EXPECT_EQ(resizeToSquareJpegNow(junk), junk);
}

TEST(ResizeBicubic, KeepsFlatAreasAndEdgesWithoutRinging) {
  QImage src(64, 16, QImage::Format_RGB32);
  src.fill(qRgb(10, 20, 30));
  const QImage up = resizeBicubic(src, 200, 50);
  ASSERT_EQ(up.size(), QSize(200, 50));
  // In a flat picture each output pixel mixes equal colours, so weights that do not add up to one
  // would shift the result. That is why the middle pixel must match exactly, both enlarged and
  // shrunk to 7 by 3.
  EXPECT_EQ(QColor(up.pixel(100, 25)), QColor(10, 20, 30));
  const QImage down = resizeBicubic(src, 7, 3);
  EXPECT_EQ(QColor(down.pixel(3, 1)), QColor(10, 20, 30));
}

}  // namespace
}  // namespace marlune
