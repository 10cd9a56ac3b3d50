// The composer's change flush and the attachment resize:
// - the flush of a 4,000-code-point document of many blocks (bold, italics,
//   underline, code, nested lists, quotes, mentions and server emoji), as the
//   composer runs it 150 ms after the last key: the Markdown export and the
//   code-point count; Qt's own Markdown writer beside it for scale;
// - resizing a 12-megapixel picture (4000 × 3000, PNG and JPEG) to the
//   512 × 512 JPEG the avatar and icon pickers upload, with the project's
//   bicubic resampler; Qt's smooth (bilinear) scaling of the same picture beside it.
#include "core/utils/attachment_files.h"
#include "features/chat/composer/composer_document.h"
#include "features/chat/composer/composer_rules.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextDocument>

#include <cstdlib>
#include <stdexcept>

namespace {

using namespace marlune;

QGuiApplication& guiApp() {
  static int argc = 1;
  static char name[] = "bench_chat_composer";
  static char* argv[] = {name, nullptr};
  static auto* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// `blocks` blocks of every kind the composer writes, in turn.
QString manyBlocksMarkdown(int blocks) {
  const QString token = QStringLiteral("<:party_parrot:0a1b2c3d-0000-4000-8000-000000000001>");
  QString md;
  int i = 0;
  while (i < blocks) {
    switch (i % 6) {
      case 0:
        md += QStringLiteral(
                  "Plain words with **bold**, *italic*, <u>underline</u>, ~~struck~~ "
                  "and `code`, for @bob.smith %1\n\n")
                  .arg(i);
        break;
      case 1:
        md += QStringLiteral("- first item %1\n- second with **bold**\n  - nested *deeper*\n\n")
                  .arg(i);
        break;
      case 2:
        md += QStringLiteral("1. one %1\n2. two with ") + token + QStringLiteral("\n\n");
        break;
      case 3:
        md += QStringLiteral("> a quoted line %1 with [a link](https://example.org/%1)\n\n").arg(i);
        break;
      case 4:
        md +=
            QStringLiteral("Emoji \U0001F600\U0001F680 and non-BMP \U0001D49C text %1\n\n").arg(i);
        break;
      default:
        md += QStringLiteral(
                  "A longer paragraph that goes on for a while so blocks are of "
                  "mixed lengths, number %1.\n\n")
                  .arg(i);
    }
    ++i;
  }
  return md;
}

QTextDocument& document() {
  guiApp();
  static auto* doc = [] {
    auto* d = new QTextDocument;
    // The fewest blocks that reach 4,000 code points (the message limit).
    for (int blocks = 1;; ++blocks) {
      setComposerMarkdown(*d, manyBlocksMarkdown(blocks));
      if (composerCharacterCount(*d) >= kComposerMaxCodePoints) break;
    }
    return d;
  }();
  return *doc;
}

void BM_ComposerFlush(benchmark::State& state) {
  QTextDocument& doc = document();
  const QStringList picked = {QStringLiteral("bob.smith")};
  for (auto _ : state) {
    QString markdown = composerMarkdown(doc, picked).trimmed();
    int count = composerCharacterCount(doc);
    benchmark::DoNotOptimize(markdown);
    benchmark::DoNotOptimize(count);
  }
  state.counters["code_points"] = composerCharacterCount(doc);
  state.counters["blocks"] = doc.blockCount();
}
BENCHMARK(BM_ComposerFlush)->Unit(benchmark::kMicrosecond);

void BM_ComposerMarkdownOnly(benchmark::State& state) {
  QTextDocument& doc = document();
  for (auto _ : state) {
    QString markdown = composerMarkdown(doc);
    benchmark::DoNotOptimize(markdown);
  }
}
BENCHMARK(BM_ComposerMarkdownOnly)->Unit(benchmark::kMicrosecond);

void BM_ComposerCountOnly(benchmark::State& state) {
  QTextDocument& doc = document();
  for (auto _ : state) {
    int count = composerCharacterCount(doc);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_ComposerCountOnly)->Unit(benchmark::kMicrosecond);

// Qt's writer over the same document, for scale (it is not used: see the
// composer's notes).
void BM_QtMarkdownWriter(benchmark::State& state) {
  QTextDocument& doc = document();
  for (auto _ : state) {
    QString markdown = doc.toMarkdown(QTextDocument::MarkdownDialectGitHub);
    benchmark::DoNotOptimize(markdown);
  }
}
BENCHMARK(BM_QtMarkdownWriter)->Unit(benchmark::kMicrosecond);

// A 4000 × 3000 photo-like picture, encoded as `format`.
const QByteArray& twelveMegapixels(const char* format) {
  guiApp();
  static QImage image = [] {
    QImage img(4000, 3000, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 4000, 3000);
    g.setColorAt(0, QColor(0x1e, 0x3a, 0x8a));
    g.setColorAt(0.5, QColor(0xf5, 0x9e, 0x0b));
    g.setColorAt(1, QColor(0x10, 0xb9, 0x81));
    p.fillRect(img.rect(), g);
    for (int i = 0; i < 400; ++i) {
      p.setPen(QColor::fromHsv((i * 37) % 360, 200, 220));
      p.drawLine((i * 97) % 4000, 0, (i * 53) % 4000, 3000);
    }
    return img;
  }();
  static QByteArray png, jpeg;
  QByteArray& out = qstrcmp(format, "png") == 0 ? png : jpeg;
  if (out.isEmpty()) {
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, 90)) {
      throw std::runtime_error("could not encode the picture");
    }
  }
  return out;
}

void BM_ResizeToSquareJpeg(benchmark::State& state) {
  const QByteArray& input = twelveMegapixels(state.range(0) == 0 ? "jpg" : "png");
  for (auto _ : state) {
    QByteArray out = resizeToSquareJpegNow(input);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(state.range(0) == 0 ? "12 MP JPEG" : "12 MP PNG");
}
BENCHMARK(BM_ResizeToSquareJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Qt's decode, smooth scale and encode of the same JPEG, for scale.
void BM_QtSmoothScaleToSquareJpeg(benchmark::State& state) {
  const QByteArray& input = twelveMegapixels("jpg");
  for (auto _ : state) {
    QImage decoded = QImage::fromData(input);
    QImage scaled = decoded.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    scaled.save(&buffer, "jpg", 90);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel("12 MP JPEG");
}
BENCHMARK(BM_QtSmoothScaleToSquareJpeg)->Unit(benchmark::kMillisecond);

}  // namespace
