// The file host: uploads, icons, avatars, emoji and the seed's images are
// served back at the addresses the server hands out, over HTTPS under the
// server's own root, and nothing else is.
#include "local_server_test_support.h"

#include "core/storage/file_tls.h"
#include "fake_file_store.h"
#include "features/chat/attachments/attachment_download.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace marlune::local::test {
namespace {

using testing::await;
using testing::configFor;
using testing::spinUntil;

// Puts files on an in-process server through a signed-in client or a seed, then requests the
// addresses the server gave out and compares status, type and bytes. Requests go through fetch,
// which trusts only the root it is given and packs the reply into a Fetched. A refusal carries an
// HTTP status, while a failed TLS handshake leaves the status at 0. FileHostTest keeps its files
// in a folder the tests can inspect, and the seeded tests build their own servers. Clients are
// disposed while their server is still running.
struct Fetched {
  int status = 0;
  QByteArray contentType;
  // Stays -1 when the reply has no Content-Length header, which keeps that case apart from a
  // length of 0.
  qint64 length = -1;
  QByteArray body;
  // Qt reports HTTP refusals as errors too, so a 404 or 405 fills this as well as a failed
  // connection.
  QString error;
};

// One request with only the server's root trusted.
Fetched fetch(const std::string& url, const std::string& rootPem,
              const QByteArray& method = "GET") {
  QNetworkAccessManager network;
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // Replaces the list of authorities rather than adding to it, so the system's own roots do not
  // count here.
  tls.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(rootPem)));
  request.setSslConfiguration(tls);
  // Takes the method as bytes, so GET, HEAD and DELETE all go the same way.
  QNetworkReply* reply = network.sendCustomRequest(request, method);
  spinUntil([&] { return reply->isFinished(); }, 20000);
  Fetched out;
  // Without an HTTP answer the attribute is an invalid variant, and toInt() turns that into 0.
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  if (length.isValid()) out.length = length.toLongLong();
  out.body = reply->readAll();
  if (reply->error() != QNetworkReply::NoError) out.error = reply->errorString();
  // The reply is a child of the local manager, so it is deleted before the manager goes out of
  // scope.
  delete reply;
  return out;
}

// A small PNG-like blob with every byte value, so nothing may be lost on the way.
QByteArray sampleBytes() {
  // The length is given explicitly: 8 header bytes, then 16 rounds of 0 to 255, make 4104 bytes in
  // all. They include zeros and line breaks, which handling the data as text could cut short or
  // change.
  QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 4096; ++i) bytes.append(static_cast<char>(i % 256));
  return bytes;
}

class FileHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files.isValid());
    server = std::make_unique<fake::FakeApiServer>();
    // The host is given the fixture's own folder, so tests can look at the stored files and plant
    // others beside them.
    server->startFileHost(files.path().toStdString());
    loadSeedText(server->state(), kSeed, QStringLiteral("seed"));
    ada = signedIn(configFor(*server), QStringLiteral("ada@example.test"),
                   QStringLiteral("ada pass"));
  }
  void TearDown() override {
    // The client is null if SetUp stopped early. Otherwise its shutdown is awaited before the
    // server it is connected to is destroyed.
    if (ada) await(ada->dispose());
    ada.reset();
    server.reset();
  }

  QTemporaryDir files;
  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<api::GrpcClient> ada;
};

TEST_F(FileHostTest, AnUploadIsServedBackByteForByteAtItsAddress) {
  const QByteArray bytes = sampleBytes();
  // The file name climbs two folders up on purpose; the end of the test checks that it has no part
  // in the stored name.
  const auto upload =
      await(ada->uploadFile(QStringLiteral("../../shot.png"), QStringLiteral("image/png"), bytes));
  ASSERT_TRUE(upload.fileUrl.startsWith(QStringLiteral("https://127.0.0.1:")))
      << upload.fileUrl.toStdString();
  const Fetched got = fetch(upload.fileUrl.toStdString(), server->rootCertificate());
  EXPECT_TRUE(got.error.isEmpty()) << got.error.toStdString();
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.contentType, "image/png");
  // Compares the announced length separately from the body, so a missing header (-1) fails here
  // even when all the bytes arrive.
  EXPECT_EQ(got.length, bytes.size());
  EXPECT_EQ(got.body, bytes);

  // A message with the upload carries the same address, and the client's own
  // download reads it.
  api::SendMessageOptions options;
  options.attachmentIds = {upload.fileId};
  const auto sent = await(ada->sendMessage(QStringLiteral("c-general"), QStringLiteral("look"),
                                           QStringLiteral("req-1"), options));
  ASSERT_EQ(sent.attachments.size(), 1);
  EXPECT_EQ(sent.attachments[0].fileUrl, upload.fileUrl);
  EXPECT_EQ(sent.attachments[0].fileSize, bytes.size());

  // On disk under a name of the server's own, never the one the request gave.
  const QStringList stored = QDir(files.path()).entryList(QDir::Files);
  // One upload makes one file, and sending a message with it adds no second copy.
  ASSERT_EQ(stored.size(), 1);
  EXPECT_FALSE(stored[0].contains(QStringLiteral("shot")));
  QFile onDisk(QDir(files.path()).filePath(stored[0]));
  ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
  EXPECT_EQ(onDisk.readAll(), bytes);
}

TEST_F(FileHostTest, IconsAvatarsAndEmojiAreServedTheSameWay) {
  // The different endings make the three contents distinct, so an address that served another
  // image would be noticed.
  const QByteArray icon = sampleBytes() + "icon";
  const QByteArray avatar = sampleBytes() + "avatar";
  const QByteArray emoji = sampleBytes() + "emoji";
  const auto server1 =
      await(ada->updateServer(QStringLiteral("s-shared"), std::nullopt, std::nullopt, std::nullopt,
                              icon, QStringLiteral("image/png")));
  // The icon address is optional and is dereferenced in the table below, so the test has to stop
  // here without it.
  ASSERT_TRUE(server1.iconUrl);
  const auto avatarUrl = await(ada->updateAvatar(avatar));
  const auto uploaded = await(ada->uploadEmoji(QStringLiteral("s-shared"), QStringLiteral("wave"),
                                               emoji, QStringLiteral("image/gif")));
  struct Case {
    const char* name;
    QString url;
    QByteArray bytes;
    QByteArray type;
  };
  // The expected type is not read from the bytes: all three begin with the same PNG header. Icon
  // and emoji come back with the type sent along, and the avatar, sent without one, as image/jpeg.
  for (const Case& c : std::vector<Case>{{"icon", *server1.iconUrl, icon, "image/png"},
                                         {"avatar", avatarUrl, avatar, "image/jpeg"},
                                         {"emoji", uploaded.imageUrl, emoji, "image/gif"}}) {
    SCOPED_TRACE(c.name);
    const Fetched got = fetch(c.url.toStdString(), server->rootCertificate());
    EXPECT_EQ(got.status, 200) << got.error.toStdString();
    EXPECT_EQ(got.contentType, c.type);
    EXPECT_EQ(got.body, c.bytes);
  }
}

TEST_F(FileHostTest, AnythingButAStoredFileIsRefused) {
  const auto upload = await(ada->uploadFile(QStringLiteral("a.txt"), QStringLiteral("text/plain"),
                                            QByteArray("secret of the host")));
  // Only the part after the last colon is kept, so a base ending in ":5000/files/" yields
  // "5000/files/". The case outside the files cuts at "/files/" and adds a slash, which leaves
  // ":5000/".
  const std::string base = server->state().extension<fake::FakeFileStore>().baseUrl();
  const std::string root = "https://127.0.0.1:" + base.substr(base.rfind(':') + 1);
  // A file next to the stored ones that no upload made.
  QFile planted(QDir(files.path()).filePath(QStringLiteral("planted.bin")));
  ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
  planted.write("not an upload");
  // Closing flushes the text to disk, so a host that did serve the file would reveal it.
  planted.close();
  struct Case {
    const char* name;
    std::string url;
    QByteArray method;
    int status;
  };
  // The slashes in the climbing path are sent as %2F, so they reach the server instead of being
  // resolved as path steps by the client. HEAD is expected to work, which shows that 405 is not
  // the answer to everything except GET.
  const std::vector<Case> cases = {
      {"an unknown id", base + "file-999", "GET", 404},
      {"a climb out of the folder", base + "..%2F..%2F..%2Fetc%2Fpasswd", "GET", 404},
      {"a file on disk by its name", base + "planted.bin", "GET", 404},
      {"outside the files", root.substr(0, root.find("/files/")) + "/", "GET", 404},
      {"another method", upload.fileUrl.toStdString(), "DELETE", 405},
      {"a head request", upload.fileUrl.toStdString(), "HEAD", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fetched got = fetch(c.url, server->rootCertificate(), c.method);
    EXPECT_EQ(got.status, c.status) << got.error.toStdString();
    // Checked for every case, so an error page must not carry file contents and the HEAD reply
    // must not carry the body.
    EXPECT_FALSE(got.body.contains("secret of the host"));
    EXPECT_FALSE(got.body.contains("not an upload"));
  }
  // The upload itself is still there afterwards.
  EXPECT_EQ(fetch(upload.fileUrl.toStdString(), server->rootCertificate()).body,
            QByteArray("secret of the host"));
}

TEST_F(FileHostTest, OnlyClientsThatTrustTheServersRootConnect) {
  const auto upload =
      await(ada->uploadFile(QStringLiteral("a.png"), QStringLiteral("image/png"), sampleBytes()));
  fake::FakeApiServer stranger;  // another root
  const Fetched got = fetch(upload.fileUrl.toStdString(), stranger.rootCertificate());
  // Status 0 means no HTTP answer came at all: the connection failed on the certificate rather
  // than being refused by the host.
  EXPECT_EQ(got.status, 0);
  EXPECT_FALSE(got.error.isEmpty());
  EXPECT_TRUE(got.body.isEmpty());
}

// A seed that names an image below its folder gets it served at its
// attachment's, icon's and avatar's addresses; the client's own download of
// an attachment reads it when the API's test root is the one it is told.
TEST(SeededFiles, ASeededImageLoads) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkpath(QStringLiteral("pictures"));
  const QByteArray image = sampleBytes();
  {
    QFile f(QDir(dir.path()).filePath(QStringLiteral("pictures/shot.png")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(image);
  }
  // A seed holds one JSON object per line, so each added line ends with a newline of its own. All
  // three name the same picture by a path relative to the seed file's folder.
  const QByteArray seed =
      QByteArray(kSeed) +
      R"({"kind":"message","channel":"c-general","author":"u-bob","content":"pic","attachments":[{"filename":"shot.png","file":"pictures/shot.png"}]})"
      "\n"
      R"({"kind":"account","id":"u-eve","email":"eve@example.test","password":"eve pass","username":"eve","avatar":"pictures/shot.png"})"
      "\n"
      R"({"kind":"server","id":"s-eve","name":"Eve's","owner":"u-eve","icon":"pictures/shot.png"})"
      "\n";
  QFile seedFile(QDir(dir.path()).filePath(QStringLiteral("seed.jsonl")));
  ASSERT_TRUE(seedFile.open(QIODevice::WriteOnly));
  seedFile.write(seed);
  // The seed is read back from disk by name below, so it has to be flushed first.
  seedFile.close();

  fake::FakeApiServer server;
  server.startFileHost();
  // Loaded from a file rather than from text, because the picture paths are looked up beside the
  // seed file.
  loadSeed(server.state(), seedFile.fileName());
  auto bob =
      signedIn(configFor(server), QStringLiteral("bob@example.test"), QStringLiteral("bob pass"));
  const auto page = await(bob->getMessages(QStringLiteral("c-general")));
  ASSERT_EQ(page.messages.size(), 1);
  ASSERT_EQ(page.messages[0].attachments.size(), 1);
  const models::FileAttachment attachment = page.messages[0].attachments[0];
  // The seed line gives no content type, so the server has to supply this one itself.
  EXPECT_EQ(attachment.contentType, QStringLiteral("image/png"));
  EXPECT_EQ(attachment.fileSize, image.size());
  EXPECT_EQ(fetch(attachment.fileUrl.toStdString(), server.rootCertificate()).body, image);

  auto eve =
      signedIn(configFor(server), QStringLiteral("eve@example.test"), QStringLiteral("eve pass"));
  const auto servers = await(eve->listUserServers());
  // Eve belongs to no server but the one her seed line creates, so index 0 is the one with the
  // icon.
  ASSERT_EQ(servers.size(), 1);
  ASSERT_TRUE(servers[0].iconUrl);
  EXPECT_EQ(fetch(servers[0].iconUrl->toStdString(), server.rootCertificate()).body, image);
  const auto profile = await(bob->getUserProfile(qidOf("u-eve")));
  // A missing avatar becomes an empty address, so the comparison fails instead of an empty
  // optional being read.
  EXPECT_EQ(
      fetch(profile.avatarUrl.value_or(QString()).toStdString(), server.rootCertificate()).body,
      image);

  // The client's download trusts MARLUNE_API_TLS_ROOTS, read once per
  // process: this is the only test here that sets it.
  qputenv("MARLUNE_API_TLS_ROOTS", QByteArray::fromStdString(server.rootCertificatePath()));
  const auto downloaded = await(fetchAttachmentBytes(attachment, attachment.fileId, nullptr));
  EXPECT_EQ(downloaded.kind, AttachmentDownloadResult::Kind::ok)
      << downloaded.message.toStdString();
  EXPECT_EQ(downloaded.bytes, image);
  // So does the network access the QML engine loads pictures with.
  {
    // Unlike in fetch, no TLS settings are put on the request, so the manager itself has to bring
    // the trusted root.
    FileNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(attachment.fileUrl)));
    spinUntil([&] { return reply->isFinished(); }, 20000);
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->readAll(), image);
    delete reply;
  }
  await(bob->dispose());
  await(eve->dispose());
}

TEST(SeededFiles, AFileNameThatLeavesTheSeedsFolderIsRefused) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Ends inside the open avatar string. The loop appends the name and closes the object, so
  // "missing.png" gives "avatar":"missing.png"} at the end of the line.
  const QByteArray ada =
      R"({"kind":"account","id":"u-ada","email":"ada@example.test","password":"pw","username":"ada","avatar":")";
  // Covers a plain climb, an absolute path, a doubled slash, a climb hidden behind a subfolder
  // ("sub/../../x.png" ends one level above the folder) and a file that does not exist.
  for (const char* name :
       {"../outside.png", "/etc/hostname", "a//b.png", "sub/../../x.png", "", "missing.png"}) {
    SCOPED_TRACE(name);
    // A new server for each name, so nothing from one failed load is carried into the next.
    fake::FakeApiServer server;
    try {
      // The last argument is the folder that file names are resolved against, needed here because
      // the seed is text with no path of its own.
      loadSeedText(server.state(), ada + name + "\"}", QStringLiteral("seed"), dir.path());
      ADD_FAILURE() << "loaded";
    } catch (const LineError& e) {
      // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
      // reason after it open, since that may differ between names.
      EXPECT_EQ(std::string(e.what()).rfind("seed line 1: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace marlune::local::test
