// Attachment views offscreen: a picture previewed from the file server, a
// file tile with its texts and a refused download, the lightbox from bytes
// and from a refused address, the attach button's refusals; screenshots.
#include "core/providers/api/api_providers.h"
#include "core/services/crypto/crypto_service.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "features/chat/presentation/attachment_views_qml.h"
#include "file_server.h"
#include "net_test_support.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <memory>

namespace marlune {
namespace {

using testing::saveArtifact;
using testing::spinUntil;

// Runs the attachment widgets in a real QML window against a local file server and checks what
// they show, fetch and refuse. Each test wraps a piece of QML in a window, finds items by object
// name, hands them attachment values and reads their models back. Fetches and openings finish
// through the event loop, so the tests spin until a condition holds before they check or take a
// screenshot. The provider container and the theme are reached through static access, so the
// fixture sets them up and puts them back around each test.
QByteArray picture(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor(0x3b, 0x82, 0xf6));
  g.setColorAt(1, QColor(0xf4, 0x72, 0xb6));
  p.fillRect(image.rect(), g);
  p.setBrush(Qt::white);
  p.drawEllipse(QPoint(w / 2, h / 2), h / 4, h / 4);
  // The painter has to release the image before it is encoded below.
  p.end();
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "png");
  return out;
}

// Depth-first search that tests the item itself before its children and returns the first match.
// It follows visual children, not QObject ownership, and accepts null, so a lookup inside a
// missing item simply gives null.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// Holds what a scene needs to live: the file server, the provider container, the engine and the
// window created from it. A test calls show first, since the item lookups go through the current
// window.
class AttachmentViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container = std::make_unique<state::ProviderContainer>();
    // The QML side gets its container before any scene is created, so widgets find it from their
    // first binding.
    state::ProvidersQml::setContainer(container.get());
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    files.put(QStringLiteral("photo.png"), picture(640, 400));
  }
  void TearDown() override {
    // The order matters: the scene goes first, while the container its objects may use is still
    // alive. The static pointer is then cleared before the container is freed, so it never points
    // at a destroyed object.
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    // The theme object is shared by the tests, so a dark pass must not leak into the next one.
    ThemeQml::instance()->setDark(false);
  }
  // Wraps the body in a window and makes it the current scene. A second call destroys the previous
  // window, so item and model pointers taken before it must be fetched again.
  void show(const QByteArray& body) {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport QtQuick.Window\nimport Marlune\n"
        "Window { width: 520; height: 360; visible: true; color: Theme.colors.surface\n" +
            body + "\n}",
        QUrl(QStringLiteral("qrc:/attachment_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // Only a view into root, which owns the window; it is valid until root is replaced or reset.
    window = qobject_cast<QQuickWindow*>(root.get());
    QCoreApplication::processEvents();
  }
  QQuickItem* item(const char* name) {
    return findItem(window->contentItem(), QString::fromLatin1(name));
  }
  // The widget must be in the current scene. Events are processed afterwards so that queued
  // updates have run before the caller looks.
  void setAttachment(const char* widget, const AttachmentInfo& info) {
    item(widget)->setProperty("attachment", QVariant::fromValue(info));
    QCoreApplication::processEvents();
  }

  testing::FileServer files;
  std::unique_ptr<state::ProviderContainer> container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
};

AttachmentInfo info(const QString& name, const QString& url, qint64 size, const QString& type) {
  AttachmentInfo a;
  a.fileId = "f-" + name;
  a.fileName = name;
  a.fileUrl = url;
  a.fileSize = size;
  a.contentType = type;
  return a;
}

TEST_F(AttachmentViewsTest, PreviewOrTileByTypeAndAddress) {
  for (const bool dark : {false, true}) {
    ThemeQml::instance()->setDark(dark);
    show(R"(
      Column { x: 16; y: 16; spacing: 12
        FileAttachmentWidget { objectName: "photo"; channelId: "c1" }
        FileAttachmentWidget { objectName: "report"; channelId: "c1" }
        FileAttachmentWidget { objectName: "local"; channelId: "c1" }
      })");
    setAttachment("photo", info("photo.png", files.url("/photo.png"), 12000, "image/png"));
    // The size is 1.5 times 1,048,576 bytes, which the tile shows as "1.5 MB". The 1023 bytes of
    // the next attachment are one short of 1024 and so stay in bytes.
    setAttachment("report", info("quarterly report with a very long name that is cut.pdf",
                                 files.url("/missing.pdf"), 1'572'864, "application/pdf"));
    setAttachment("local", info("passwd.png", "file:///etc/passwd", 1023, "image/png"));
    auto* photoModel = item("photo")->property("model").value<FileAttachmentModel*>();
    ASSERT_NE(photoModel, nullptr);
    EXPECT_EQ(photoModel->viewKind(), FileAttachmentModel::ImagePreview)
        << photoModel->attachment().fileUrl.toStdString();
    EXPECT_FALSE(item("photo")->property("imageFailed").toBool());
    // True only if the view exists and is effectively visible; a view that was never created and a
    // hidden one both count as not shown.
    auto shown = [&](const char* widget, const char* view) {
      auto* v = findItem(item(widget), QString::fromLatin1(view));
      return v && v->isVisible();
    };
    ASSERT_TRUE(shown("photo", "imagePreview"));
    EXPECT_TRUE(shown("report", "fileTile"));
    EXPECT_TRUE(shown("local", "fileTile"));  // not a web address: no preview
    EXPECT_FALSE(shown("local", "imagePreview"));
    EXPECT_EQ(findItem(item("report"), "fileSize")->property("text").toString(), "1.5 MB");
    EXPECT_EQ(findItem(item("local"), "fileSize")->property("text").toString(), "1023 B");
    // The picture arrives over HTTP after the attachment is set, so the preview must have reached
    // a real width before the screenshot.
    ASSERT_TRUE(spinUntil([&] {
      auto* preview = findItem(item("photo"), "imagePreview");
      return preview && preview->width() > 250;
    }));
    QCoreApplication::processEvents();
    saveArtifact(window, dark ? "attachments-dark" : "attachments-light");
  }

  // A refused download shows its text as composed.
  QSignalSpy snacks(SnackBarHost::instance(), &SnackBarHost::shown);
  // This model belongs to the dark scene, the last one shown. The file server was never given
  // /missing.pdf, hence the 404 in the message.
  auto* model = item("report")->property("model").value<FileAttachmentModel*>();
  ASSERT_NE(model, nullptr);
  model->download();
  ASSERT_TRUE(spinUntil([&] { return snacks.size() == 1; }));
  EXPECT_EQ(snacks[0][1].toString(), "Could not fetch file (HTTP 404)");
}

TEST_F(AttachmentViewsTest, AnEncryptedPictureIsDecryptedInTheClientOrFallsBackToItsTile) {
  CryptoService& crypto = container->read(cryptoServiceProvider);
  const SecretBytes key = crypto.generateChannelKey();
  // The key is cached for dm1 alone, as version 2; dm-other gets none, which is what separates the
  // two widgets below.
  crypto.cacheChannelKey(QStringLiteral("dm1"), key, 2);
  const QByteArray plain = picture(600, 360);
  const auto sealed = crypto.encryptRawPayload(
      QStringLiteral("dm1"), ByteView(reinterpret_cast<const std::uint8_t*>(plain.constData()),
                                      static_cast<std::size_t>(plain.size())));
  ASSERT_TRUE(sealed.has_value());
  files.put(QStringLiteral("sealed.bin"),
            QByteArray(reinterpret_cast<const char*>(sealed->ciphertext.data()),
                       static_cast<qsizetype>(sealed->ciphertext.size())));
  // The server holds only the ciphertext, while the size and type describe the plain picture. The
  // nonce and key version travel with the attachment because decryption needs them along with the
  // cached key.
  AttachmentInfo a = info("holiday.png", files.url("/sealed.bin"), plain.size(), "image/png");
  a.isEncrypted = true;
  a.hasNonce = true;
  a.nonce = QByteArray(reinterpret_cast<const char*>(sealed->nonce.data()),
                       static_cast<qsizetype>(sealed->nonce.size()));
  a.keyVersion = static_cast<int>(sealed->keyVersion);

  // Both widgets fetch the same sealed file in both themes, which makes the four requests counted
  // at the end.
  for (const bool dark : {false, true}) {
    ThemeQml::instance()->setDark(dark);
    show(R"(
      Column { x: 16; y: 16; spacing: 12
        FileAttachmentWidget { objectName: "sealed"; channelId: "dm1" }
        FileAttachmentWidget { objectName: "keyless"; channelId: "dm-other" }
      })");
    setAttachment("sealed", a);
    setAttachment("keyless", a);
    auto* sealedModel = item("sealed")->property("model").value<FileAttachmentModel*>();
    auto* keylessModel = item("keyless")->property("model").value<FileAttachmentModel*>();
    ASSERT_NE(sealedModel, nullptr);
    EXPECT_EQ(sealedModel->viewKind(), FileAttachmentModel::EncryptedPreview);
    ASSERT_TRUE(spinUntil(
        [&] { return !sealedModel->previewLoading() && !keylessModel->previewLoading(); }));
    EXPECT_FALSE(sealedModel->previewFailed());
    // Compared byte for byte with the picture before sealing, so a preview that merely looks right
    // would not pass.
    EXPECT_EQ(sealedModel->previewBytes(), plain);
    EXPECT_TRUE(keylessModel->previewFailed());  // no key for that channel: the tile
    auto shown = [&](const char* widget, const char* view) {
      auto* v = findItem(item(widget), QString::fromLatin1(view));
      return v && v->isVisible();
    };
    ASSERT_TRUE(spinUntil(
        [&] { return shown("sealed", "decryptedImage") && shown("keyless", "fileTile"); }));
    EXPECT_FALSE(shown("sealed", "fileTile"));
    QCoreApplication::processEvents();
    saveArtifact(window, dark ? "attachments-encrypted-dark" : "attachments-encrypted-light");
  }
  // Each preview was fetched once.
  EXPECT_EQ(files.requests().count(QStringLiteral("/sealed.bin")), 4);
}

TEST_F(AttachmentViewsTest, LightboxFromBytesAndFromARefusedAddress) {
  for (const bool dark : {false, true}) {
    ThemeQml::instance()->setDark(dark);
    show(R"(
      ImageLightbox { objectName: "box"; fileName: "a picture with a long name that keeps going and going.png" }
    )");
    // The lightbox is looked up through QObject ownership, because the item lookup walks only
    // visual children.
    auto* box = root->findChild<QObject*>(QStringLiteral("box"));
    ASSERT_NE(box, nullptr);
    box->setProperty("imageBytes", picture(800, 500));
    QMetaObject::invokeMethod(box, "open");
    // The failed flag and the screenshot are taken only once the lightbox reports that it is fully
    // open.
    ASSERT_TRUE(spinUntil([&] { return box->property("opened").toBool(); }));
    EXPECT_FALSE(box->property("failed").toBool());
    saveArtifact(window, dark ? "lightbox-dark" : "lightbox-light");
  }
  auto* box = root->findChild<QObject*>(QStringLiteral("box"));
  // The bytes are cleared so that the address decides the outcome. The ftp address is refused as
  // soon as it is set, with no wait for a download, and bytes that are not a picture fail just as
  // directly.
  box->setProperty("imageBytes", QVariant());
  box->setProperty("imageUrl", QStringLiteral("ftp://127.0.0.1/a.png"));
  EXPECT_TRUE(box->property("failed").toBool());
  box->setProperty("imageBytes", QByteArray("not a picture"));
  EXPECT_TRUE(box->property("failed").toBool());
  QCoreApplication::processEvents();
  saveArtifact(window, "lightbox-error");
}

TEST_F(AttachmentViewsTest, AttachButtonRefusesOversizedFilesAndUnknownChannels) {
  show(R"(FileUploadButton { objectName: "attach"; channelId: "nowhere" })");
  auto* model = item("attach")->property("model").value<FileUploadModel*>();
  ASSERT_NE(model, nullptr);
  QSignalSpy snacks(SnackBarHost::instance(), &SnackBarHost::shown);
  QSignalSpy uploaded(model, &FileUploadModel::uploaded);
  // One byte more than 10 times 1,048,576, the smallest size over the limit. The refusal comes
  // within the call, so the message is checked without spinning.
  model->upload("big.bin", QByteArray(10'485'761, 'a'));
  ASSERT_EQ(snacks.size(), 1);
  EXPECT_EQ(snacks[0][1].toString(), "File too large (max 10 MB)");
  EXPECT_FALSE(model->uploading());
  // This file is small enough to pass the size check and then stops at the missing key for the
  // channel "nowhere". That answer may come later, so the test waits for the second message, then
  // checks that nothing was reported as uploaded and the button is idle again.
  model->upload("a.txt", QByteArray("x"));
  ASSERT_TRUE(spinUntil([&] { return snacks.size() == 2; }));
  EXPECT_EQ(snacks[1][1].toString(),
            "E2E keys not available yet. Please wait a moment and try again.");
  EXPECT_EQ(uploaded.size(), 0);
  EXPECT_FALSE(model->uploading());
}

}  // namespace
}  // namespace marlune
