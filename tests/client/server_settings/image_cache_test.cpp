// The named image caches: files named by the address's SHA-256, stale
// entries, the least recently used beyond the count, the folder read again
// after a restart; the fetcher's one download per address against a
// loopback HTTP server that counts requests; decoding at the shown size.
#include "core/storage/image_cache.h"
#include "core/storage/image_fetcher.h"
#include "core/utils/app_paths.h"
#include "file_server.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <optional>

namespace marlune {
namespace {

using testing::spinUntil;

// Covers three layers in turn: the cache on disk, the decoding of a file into a sized image, and
// the fetcher that fills the cache over HTTP. The cache tests run in a folder of their own and on
// a clock the test moves by hand, so ninety days pass in one assignment. The fetcher tests build
// on the same fixture and add a local file server whose request list shows what really went over
// the network.
QByteArray png(int width, int height, QColor colour = Qt::red) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

// A cache of its own folder and clock for each test.
class ImageCacheTest : public ::testing::Test {
 protected:
  ImageCacheConfig config(int maxObjects = 3) const { return {key, 90LL * 24 * 3600, maxObjects}; }
  ImageCache make(int maxObjects = 3) {
    // The cache reads the fixture's clock through this, so a change to now takes effect on the
    // next call, and the cache must not outlive the fixture.
    return ImageCache(config(maxObjects), [this] { return now; });
  }
  void TearDown() override { QDir(appSupportDirectory() + "/" + key).removeRecursively(); }

  // A fresh key gives each test its own folder, so runs side by side do not meet; TearDown deletes
  // it.
  QString key = "test_images_" + QUuid::createUuid().toString(QUuid::Id128);
  QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
};

TEST(ImageCacheConfigs, AvatarsAndServerIconsKeepNinetyDaysAndTheirCounts) {
  const ImageCacheConfig avatars = avatarCacheConfig();
  EXPECT_EQ(avatars.key, "marlune_avatars");
  // 90 days x 86400 seconds.
  EXPECT_EQ(avatars.stalePeriodSeconds, 7776000);
  EXPECT_EQ(avatars.maxObjects, 1000);
  const ImageCacheConfig icons = serverIconCacheConfig();
  EXPECT_EQ(icons.key, "marlune_server_icons");
  EXPECT_EQ(icons.stalePeriodSeconds, 7776000);
  EXPECT_EQ(icons.maxObjects, 500);
  // The key is also the folder's name, so changing it would leave the files already stored on a
  // user's disk unused.
  EXPECT_EQ(avatarCacheManager().directory(), appSupportDirectory() + "/marlune_avatars");
  EXPECT_EQ(serverIconCacheManager().directory(), appSupportDirectory() + "/marlune_server_icons");
}

TEST_F(ImageCacheTest, AFileIsNamedByTheSha256OfItsAddressNeverByTheAddress) {
  ImageCache cache = make();
  // Used as a path, the dots and slashes would lead out of the cache folder.
  const QString url = "https://cdn.example/../../etc/passwd?x=/a";
  const std::optional<QString> path = cache.store(url, "bytes");
  ASSERT_TRUE(path);
  const QString expected = QString::fromLatin1(
      QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
  EXPECT_EQ(*path, cache.directory() + "/" + expected);
  // One stored image makes one listed file, with no index beside it.
  EXPECT_EQ(QDir(cache.directory()).entryList(QDir::Files), QStringList{expected});
  const auto hit = cache.lookup(url);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->path, *path);
  EXPECT_FALSE(cache.lookup("https://cdn.example/other"));
}

TEST_F(ImageCacheTest, AnEntryTurnsStaleNinetyDaysAfterItWasFetched) {
  ImageCache cache = make();
  cache.store("https://a.example/1.png", "one");
  struct Case {
    qint64 afterSeconds;
    bool stale;
  };
  // The limit itself counts as stale: one second before ninety days is fresh, the full span is
  // not. A stale entry is still returned, only marked.
  for (const Case& c : {Case{0, false}, Case{7776000 - 1, false}, Case{7776000, true}}) {
    const QDateTime start = now;
    now = start.addSecs(c.afterSeconds);
    const auto hit = cache.lookup("https://a.example/1.png");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->stale, c.stale) << c.afterSeconds;
    // The clock goes back, so that each case is measured from the time of the store and the spans
    // do not add up.
    now = start;
  }
  // Fetched again: fresh once more.
  now = now.addSecs(7776000);
  // Storing the same address again restarts its ninety days.
  cache.store("https://a.example/1.png", "one again");
  EXPECT_FALSE(cache.lookup("https://a.example/1.png")->stale);
}

TEST_F(ImageCacheTest, BeyondTheCountTheLeastRecentlyUsedGo) {
  ImageCache cache = make(3);
  for (const char* name : {"a", "b", "c"}) {
    // A minute between stores gives each entry its own time of use; with equal times the oldest
    // would be a matter of chance.
    now = now.addSecs(60);
    cache.store(QString("https://x.example/") + name, name);
  }
  now = now.addSecs(60);
  ASSERT_TRUE(cache.lookup("https://x.example/a"));  // a used again: b is now the oldest
  now = now.addSecs(60);
  // Last uses in minutes are now a 4, b 2, c 3 and d 5, so b has to make room.
  cache.store("https://x.example/d", "d");
  EXPECT_EQ(cache.count(), 3);
  EXPECT_FALSE(cache.lookup("https://x.example/b"));
  for (const char* kept : {"a", "c", "d"}) {
    EXPECT_TRUE(cache.lookup(QString("https://x.example/") + kept)) << kept;
  }
  // The file goes with the entry; otherwise the folder would grow past the count.
  EXPECT_EQ(QDir(cache.directory()).entryList(QDir::Files).size(), 3);
}

TEST_F(ImageCacheTest, AnotherInstanceReadsTheFolderAndIgnoresForeignFiles) {
  {
    // The inner block ends the first cache before the second opens, so the second can know only
    // what is on disk.
    ImageCache first = make();
    first.store("https://x.example/kept", "kept");
  }
  QFile foreign(QDir(appSupportDirectory() + "/" + key).filePath("notes.txt"));
  ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
  foreign.write("not ours");
  foreign.close();
  ImageCache second = make();
  // The name notes.txt is not a hash, so the file is neither counted nor taken for an image.
  EXPECT_EQ(second.count(), 1);
  const auto hit = second.lookup("https://x.example/kept");
  ASSERT_TRUE(hit);
  QFile file(hit->path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "kept");
}

TEST(ImageDecoding, TheDecodeSizeIsTheShownSizeTimesTheRatioRoundedUp) {
  struct Case {
    double size;
    double ratio;
    int pixels;
  };
  // 33 x 1.5 is 49.5 and becomes 50; rounding down would leave the image a pixel short of its
  // place.
  for (const Case& c : {Case{32, 1.5, 48}, Case{36, 2, 72}, Case{18, 1, 18}, Case{33, 1.5, 50},
                        Case{24, 1.25, 30}, Case{20, 1.1, 22}}) {
    EXPECT_EQ(decodePixels(c.size, c.ratio), c.pixels) << c.size << " x " << c.ratio;
  }
}

TEST(ImageDecoding, AnImageIsDecodedCoveringTheSquareWithItsCornersCut) {
  QTemporaryDir dir;
  const QString path = dir.filePath("wide.png");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(png(400, 200, Qt::blue));
  file.close();

  // The short side has to fill the square. Fitted whole instead, the picture would be 48 x 24 and
  // leave part of the square empty.
  const QImage square = decodeCovering(path, 48);
  EXPECT_EQ(square.size(), QSize(48, 48));
  EXPECT_EQ(square.pixelColor(0, 0), QColor(Qt::blue));
  // A corner radius of half the side turns the square into a disc: the corner is transparent, the
  // centre untouched.
  const QImage disc = decodeCovering(path, 48, 24);
  EXPECT_EQ(disc.size(), QSize(48, 48));
  EXPECT_EQ(disc.pixelColor(0, 0).alpha(), 0);  // outside the disc
  EXPECT_EQ(disc.pixelColor(24, 24), QColor(Qt::blue));

  QFile text(dir.filePath("text.png"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("plain text");
  text.close();
  // A file that is no image, or a size of zero, gives a null image.
  EXPECT_TRUE(decodeCovering(text.fileName(), 48).isNull());
  EXPECT_TRUE(decodeCovering(path, 0).isNull());
}

// The fetcher against the loopback file server.
class ImageFetcherTest : public ImageCacheTest {
 protected:
  // Turns the callback into a return value by spinning the event loop until it comes. Nothing
  // returned means the fetcher had no file to give.
  std::optional<QString> fetch(ImageCache& cache, const QString& url) {
    bool done = false;
    std::optional<QString> result;
    fetcher.fetch(cache, url, [&](std::optional<QString> path) {
      result = path;
      done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done; })) << url.toStdString();
    return result;
  }
  testing::FileServer files;
  ImageFetcher fetcher;
};

TEST_F(ImageFetcherTest, AnAddressIsDownloadedOnceAndThenServedFromDisk) {
  files.put("a.png", png(10, 10));
  ImageCache cache = make();
  const QString url = files.url("/a.png");
  const auto first = fetch(cache, url);
  ASSERT_TRUE(first);
  EXPECT_EQ(files.requests(), QStringList{"/a.png"});
  ImageCache restarted = make();  // a new process: the folder, not memory
  // The same path as before, and the request count below stays at one.
  EXPECT_EQ(fetch(restarted, url), first);
  EXPECT_EQ(files.requests().size(), 1);
}

TEST_F(ImageFetcherTest, AddressesOtherThanHttpNeverReachTheNetwork) {
  ImageCache cache = make();
  for (const QString& url : {QString("ftp://127.0.0.1/a.png"), QString("/tmp/a.png"),
                             QString("file:///etc/hosts"), QString("")}) {
    // A refused address still gets its answer through the callback, or the wait in fetch would
    // fail.
    EXPECT_FALSE(fetch(cache, url)) << url.toStdString();
  }
  // The file server could not see an ftp attempt, so the fetcher's own counter is checked as well.
  EXPECT_EQ(fetcher.downloadsStarted(), 0);
  EXPECT_TRUE(files.requests().isEmpty());
}

TEST_F(ImageFetcherTest, AskersOfTheSameAddressShareOneDownload) {
  files.put("b.png", png(10, 10));
  ImageCache cache = make();
  int answered = 0;
  // All three ask before the event loop runs again, so the second and third find the first
  // download still under way.
  for (int i = 0; i < 3; ++i) {
    fetcher.fetch(cache, files.url("/b.png"), [&](std::optional<QString> path) {
      EXPECT_TRUE(path);
      ++answered;
    });
  }
  ASSERT_TRUE(spinUntil([&] { return answered == 3; }));
  EXPECT_EQ(files.requests(), QStringList{"/b.png"});
}

TEST_F(ImageFetcherTest, AStaleEntryIsFetchedAgainAndKeptWhenTheDownloadFails) {
  files.put("c.png", png(10, 10));
  ImageCache cache = make();
  const QString url = files.url("/c.png");
  ASSERT_TRUE(fetch(cache, url));
  // One day past the ninety, so the entry is stale and the address is asked for again.
  now = now.addDays(91);
  ASSERT_TRUE(fetch(cache, url));
  EXPECT_EQ(files.requests().size(), 2);
  EXPECT_FALSE(cache.lookup(url)->stale);

  now = now.addDays(91);
  const QString missing = files.url("/status/404");
  // Stored by hand, because this address never delivers an image; the fetch below then has an old
  // file to fall back on.
  ASSERT_TRUE(cache.store(missing, png(4, 4)));
  now = now.addDays(91);
  const auto kept = fetch(cache, missing);  // refused now: the stale file serves
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, cache.lookup(missing)->path);
  // Without an older file a failed download has nothing to offer.
  EXPECT_FALSE(fetch(cache, files.url("/status/500")));  // never cached: nothing
}

}  // namespace
}  // namespace marlune
