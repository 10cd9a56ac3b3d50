// UserAvatar and the avatar letters: graphemes and code points, the
// placeholder and its corners, the picture through the avatar cache decoded
// at the shown size in device pixels, and no request for other addresses.
#include "core/storage/image_cache.h"
#include "core/storage/image_fetcher.h"
#include "file_server.h"
#include "net_test_support.h"
#include "qml_scene.h"
#include "shared/utils/initials.h"
#include "shared/widgets/image_cache_provider.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTest>

namespace marlune {
namespace {

using testing::spinUntil;

// Checks the avatar letter helpers, the image address builder and the image provider on their own,
// then the UserAvatar item in a live QML scene. Flat-coloured pictures from png are put on a local
// FileServer, whose request list shows what was really fetched. avatarSource writes the decode
// size into the address, and the provider test cuts off the front part and passes the rest to
// ImageCacheProvider. Files go on the server before anything asks for them, and results are read
// only after spinUntil has seen the load end.
QByteArray png(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(QColor(0x33, 0x99, 0xdd));
  QByteArray out;
  // The buffer writes straight into out, so the encoded bytes are there once save returns.
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

TEST(AvatarLetters, UserAvatarTakesAGraphemeAndAvatarInitialACodePoint) {
  struct Case {
    QString name;
    QString letter;   // UserAvatar
    QString initial;  // avatarInitial, default fallback
  };
  const QString combining = QString::fromUtf8("e\u0301mile");  // e + combining acute
  // Three code points joined into one grapheme: avatarLetter keeps all three, avatarInitial only
  // the first.
  const QString joined = QString::fromUtf8("\U0001F469\u200D\U0001F4BB dev");  // woman technologist
  // Upper-casing can lengthen the result, as sharp s becomes "SS", so neither helper may be
  // assumed to return one character. An empty name gives a different fallback in each.
  const Case cases[] = {
      {"ada", "A", "A"},
      {"", "?", "U"},
      {combining, QString::fromUtf8("E\u0301"), "E"},
      {joined, QString::fromUtf8("\U0001F469\u200D\U0001F4BB"), QString::fromUtf8("\U0001F469")},
      {QString::fromUtf8("\u00DFig"), QString::fromUtf8("SS"), QString::fromUtf8("SS")},
      {"9lives", "9", "9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(avatarLetter(c.name), c.letter) << c.name.toStdString();
    EXPECT_EQ(avatarInitial(c.name), c.initial) << c.name.toStdString();
  }
  // The second argument replaces the default "U" for a name that yields no letter.
  EXPECT_EQ(avatarInitial("", "?"), "?");
}

TEST(AvatarSources, OnlyHttpAddressesGetASourceDecodedAtTheDevicePixelSize) {
  const QString url = "https://cdn.example/a.png";
  // Both lengths are multiplied by the ratio before they go into the path: 32 × 1.5 = 48 and 16 ×
  // 1.5 = 24.
  const QString source = ImageCachesQml::avatarSource(url, 32, 16, 1.5);
  EXPECT_TRUE(source.startsWith("image://marlune_avatars/48/24/")) << source.toStdString();
  EXPECT_TRUE(ImageCachesQml::serverIconSource(url, 80, 40, 1)
                  .startsWith("image://marlune_server_icons/80/40/"));
  EXPECT_FALSE(source.contains("cdn.example"));  // the address is encoded
  // Another scheme, a local path, nothing at all and a host without a scheme each give an empty
  // source, so an Image has nothing to load.
  for (const char* refused : {"ftp://cdn.example/a.png", "/home/me/a.png", "", "cdn.example/a"}) {
    EXPECT_EQ(ImageCachesQml::avatarSource(QString(refused), 32, 16, 1), "") << refused;
  }
  // An invalid QVariant, which is what undefined in QML becomes, is refused like an empty address.
  EXPECT_EQ(ImageCachesQml::avatarSource(QVariant(), 32, 16, 1), "");
}

TEST(AvatarProvider, AtRatioOnePointFiveA32PixelAvatarIsDecodedAt48) {
  testing::FileServer files;
  files.put("big.png", png(1000, 700));
  // Declared before the provider that is built on it, so it is destroyed after it.
  ImageFetcher fetcher;
  ImageCacheProvider provider(avatarCacheManager(), fetcher);
  const QString source = ImageCachesQml::avatarSource(files.url("/big.png"), 32, 16, 1.5);
  // Qt passes a provider only what follows the provider name, so the test cuts the same prefix to
  // call it directly.
  const QString id = source.mid(QString("image://marlune_avatars/").size());
  std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, {}));
  // The spy connects after the request was made, so the wait relies on finished arriving later and
  // not inside requestImageResponse.
  QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
  ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
  EXPECT_EQ(response->errorString(), "");
  // The caller owns the factory that textureFactory returns.
  std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
  // The file is 1000 by 700, yet the result is square: the requested box sets the size, not the
  // picture's proportions.
  EXPECT_EQ(texture->image().size(), QSize(48, 48));

  // A second view of the address comes from disk.
  std::unique_ptr<QQuickImageResponse> again(provider.requestImageResponse(id, {}));
  QSignalSpy finishedAgain(again.get(), &QQuickImageResponse::finished);
  ASSERT_TRUE(spinUntil([&] { return finishedAgain.count() == 1; }));
  // One entry after two finished responses. The first has to finish before the second is asked
  // for, or both could go to the server.
  EXPECT_EQ(files.requests(), QStringList{"/big.png"});
}

// UserAvatar on screen.
class UserAvatarView : public ::testing::Test {
 protected:
  // Five avatars of 48 with gaps of 10 take 280, which fits the 320 wide window from x 10. A
  // failed ASSERT here leaves only this helper, not the test that called it.
  void show(const QByteArray& avatars) {
    scene = std::make_unique<testing::QmlScene>(
        "import QtQuick\nimport Marlune\nWindow { width: 320; height: 120; visible: true;"
        " color: Theme.colors.surface\n Row { x: 10; y: 10; spacing: 10\n" +
            avatars + "\n} }",
        QUrl("qrc:/user_avatar_scene.qml"));
    ASSERT_TRUE(scene->window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scene->window));
  }
  QQuickItem* avatar(const char* name) const { return scene->find(name); }
  // Searches below one avatar, because every avatar uses the same object names for its parts. Null
  // when the avatar or the part is absent.
  QQuickItem* part(const char* avatarName, const char* partName) const {
    QQuickItem* a = avatar(avatarName);
    return a ? a->findChild<QQuickItem*>(partName) : nullptr;
  }
  // Empty until show has run; avatar and part use it unchecked.
  std::unique_ptr<testing::QmlScene> scene;
  testing::FileServer files;
};

TEST_F(UserAvatarView, ThePlaceholderShowsTheLetterAndThePictureCoversItOnceLoaded) {
  files.put("face.png", png(300, 200));
  const QByteArray face = files.url("/face.png").toUtf8();
  show(
      "UserAvatar { objectName: \"plain\"; size: 48; name: \"ada\" }\n"
      "UserAvatar { objectName: \"square\"; size: 48; rounding: 8; name: \"\" }\n"
      "UserAvatar { objectName: \"ftp\"; size: 48; name: \"bob\"; avatarUrl: "
      "\"ftp://127.0.0.1/face.png\" }\n"
      "UserAvatar { objectName: \"broken\"; size: 48; name: \"cy\"; avatarUrl: \"" +
      files.url("/status/404").toUtf8() +
      "\" }\n"
      "UserAvatar { objectName: \"face\"; size: 48; name: \"dee\"; avatarUrl: \"" +
      face + "\" }");
  EXPECT_EQ(part("plain", "avatarLetter")->property("text").toString(), "A");
  // Without a rounding the radius is half the size, 48 / 2 = 24, which makes a circle; a given
  // rounding of 8 is used as it is.
  EXPECT_DOUBLE_EQ(avatar("plain")->property("radius").toDouble(), 24);
  EXPECT_EQ(part("square", "avatarLetter")->property("text").toString(), "?");
  EXPECT_DOUBLE_EQ(avatar("square")->property("radius").toDouble(), 8);
  EXPECT_EQ(part("plain", "avatarLetter")->property("font").value<QFont>().pixelSize(), 20);
  EXPECT_EQ(part("ftp", "avatarImage")->property("source").toUrl(), QUrl());

  QQuickItem* picture = part("face", "avatarImage");
  ASSERT_TRUE(spinUntil([&] { return picture->property("status").toInt() == 1; }));  // Ready
  EXPECT_FALSE(part("face", "avatarLetter")->isVisible());
  EXPECT_EQ(picture->property("sourceSize").toSize(), QSize(48, 48));  // decoded at 48 × ratio 1
  QQuickItem* broken = part("broken", "avatarImage");
  // This wait also makes sure the 404 request is in the list read below.
  ASSERT_TRUE(spinUntil([&] { return broken->property("status").toInt() == 3; }));  // Error
  EXPECT_TRUE(part("broken", "avatarLetter")->isVisible());
  QStringList requested = files.requests();
  // The two loads are independent, so their arrival order is not fixed.
  requested.sort();
  EXPECT_EQ(requested, (QStringList{"/face.png", "/status/404"}));  // not the ftp one
  testing::saveArtifact(scene->window, "user_avatars");
}

}  // namespace
}  // namespace marlune
