// Attachments over the file server and the fake API server, with the real
// crypto library: downloads (success, statuses, cut and dropped connections,
// refused addresses, oversized bodies, decryption with and without the key),
// uploads (the size limit, direct messages encrypted, nothing sent without a
// key or for an unknown channel), and the tile's rules.
#include "chat_state_test_support.h"
#include "core/services/crypto/crypto_service.h"
#include "crypto_test_support.h"
#include "fake_chat_store.h"
#include "features/chat/attachments/attachment_download.h"
#include "features/chat/attachments/attachment_upload.h"
#include "file_server.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUrl>

namespace marlune {
namespace {

using namespace chat_testing;

// The bytes are copied, so the result stays valid after b is gone.
QByteArray qbytes(const Bytes& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// The default size of 0 means that no size was declared. The attachment starts out as an ordinary
// unencrypted one; a test that needs a sealed file sets the flag, nonce and key version on its own
// copy.
models::FileAttachment attachment(const QString& url, qint64 size = 0) {
  models::FileAttachment a;
  a.fileId = QStringLiteral("f1");
  a.filename = QStringLiteral("a.bin");
  a.fileUrl = url;
  a.fileSize = size;
  a.contentType = QStringLiteral("application/octet-stream");
  return a;
}

class AttachmentsTest : public ChatStateTest, public crypto_testing::ServiceFixture {
 protected:
  // The channel is fixed to dm1, so decryption can succeed only with a key cached under that id. A
  // null crypto service is accepted and is enough for unencrypted attachments.
  AttachmentDownloadResult download(const models::FileAttachment& a, CryptoService* crypto) {
    return await(fetchAttachmentBytes(a, QStringLiteral("dm1"), crypto));
  }
  // Two switches steer the upload: without a channelType every channel lookup fails, and
  // keyArrives decides whether the key fetch really delivers a key. The closures hold this and raw
  // pointers into the fixture, so the result must not outlive the test.
  AttachmentUploadServices uploads(std::optional<QString> channelType, bool keyArrives) {
    AttachmentUploadServices s;
    s.client = client.get();
    s.crypto = service.get();
    // channelType is captured by value because the closure is called after uploads() has returned.
    s.channelById = [channelType](const QString& id) -> std::optional<models::ChannelInfo> {
      if (!channelType) return std::nullopt;
      models::ChannelInfo c;
      c.id = id;
      c.type = *channelType;
      c.members = {"me", "u2"};
      return c;
    };
    // This lambda is a coroutine, so its captures live in the closure and not in the coroutine
    // frame. The struct holding it must stay alive until the task has finished.
    s.fetchOrCreateChannelKeys = [this, keyArrives](QString id,
                                                    std::vector<QString> members) -> QCoro::Task<> {
      ++keyFetches;
      fetchedMembers = members;
      // With keyArrives false the task still ends normally and leaves no key behind, so the
      // uploader has to look for the key again instead of trusting the fetch. Version 3 is what
      // the direct message test later finds in the request.
      if (keyArrives) service->cacheChannelKey(id, key, 3);
      co_return;
    };
    return s;
  }
  // The requests are copied out inside with(), so the tests can inspect them afterwards without
  // touching the store. They come in the order of the store's container, and the tests index into
  // the result only when it holds a single request.
  std::vector<::marlune::UploadFileRequest> uploaded() {
    std::vector<::marlune::UploadFileRequest> out;
    state().extension<fake::FakeChatStore>().with([&](fake::FakeChatStore::Data& d) {
      for (const auto& [id, r] : d.uploads) out.push_back(r);
    });
    return out;
  }
  // An upload that goes through returns an empty string, so comparing with a refusal text also
  // fails when nothing was refused. Exceptions of other types are not caught and fail the test.
  QString refusal(AttachmentUploadServices s, const QString& channel, QByteArray bytes) {
    try {
      await(uploadAttachment(std::move(s), channel, QStringLiteral("a.txt"), std::move(bytes)));
    } catch (const AttachmentRefused& e) {
      return QString::fromUtf8(e.what());
    }
    return {};
  }

  testing::FileServer files;
  // The initializer can call the service because base classes are constructed before members. The
  // key is not cached anywhere yet; each test decides when the service gets to know it.
  SecretBytes key = service->generateChannelKey();
  int keyFetches = 0;
  std::vector<QString> fetchedMembers;
};

TEST_F(AttachmentsTest, DownloadResultsAndTheirTexts) {
  files.put(QStringLiteral("a.bin"), QByteArray("hello file"));
  // A positive declared size caps the body: 5000 bytes against a declared 100 fail. With 0
  // declared a general ceiling still applies, which the 11,000,000 streamed bytes pass. Both give
  // the same text and no status, because the status is filled only for an HTTP error.
  const struct {
    const char* label;
    QString url;
    qint64 declared;
    AttachmentDownloadResult::Kind kind;
    std::optional<int> status;
    QString text;  // what the snack bar shows; empty for success
  } cases[] = {
      {"success", files.url("/a.bin"), 10, AttachmentDownloadResult::Kind::ok, std::nullopt, ""},
      {"404", files.url("/missing.bin"), 0, AttachmentDownloadResult::Kind::fetchFailed, 404,
       "Could not fetch file (HTTP 404)"},
      {"500", files.url("/status/500/x"), 0, AttachmentDownloadResult::Kind::fetchFailed, 500,
       "Could not fetch file (HTTP 500)"},
      {"body larger than declared", files.url("/bytes/5000/x"), 100,
       AttachmentDownloadResult::Kind::fetchFailed, std::nullopt,
       "Could not fetch file: the file is larger than its declared size"},
      {"streamed past the ceiling", files.url("/stream/11000000/x"), 0,
       AttachmentDownloadResult::Kind::fetchFailed, std::nullopt,
       "Could not fetch file: the file is larger than its declared size"},
  };
  for (const auto& c : cases) {
    const auto r = download(attachment(c.url, c.declared), nullptr);
    EXPECT_EQ(r.kind, c.kind) << c.label;
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(downloadFailureText(r), c.text) << c.label;
    if (r.kind == AttachmentDownloadResult::Kind::ok) {
      EXPECT_EQ(r.bytes, "hello file");
    }
  }
  // Cut and dropped connections fail without a status.
  files.put(QStringLiteral("big.bin"), QByteArray(200000, 'b'));
  // Only the beginning of the text is compared here, so the part after it may vary with the kind
  // of connection failure.
  for (const QString& path : {QStringLiteral("/cut/big.bin"), QStringLiteral("/drop/x")}) {
    const auto r = download(attachment(files.url(path)), nullptr);
    EXPECT_EQ(r.kind, AttachmentDownloadResult::Kind::fetchFailed) << path.toStdString();
    EXPECT_FALSE(r.status) << path.toStdString();
    EXPECT_TRUE(downloadFailureText(r).startsWith("Could not fetch file: "));
  }
  // No API token goes with a download.
  for (const QString& line : files.headers()) {
    // The header list is read after both loops, so the check covers the failed requests as well as
    // the successful one.
    EXPECT_TRUE(line.endsWith("\t-")) << line.toStdString();
  }
}

// A refused address comes back as an ordinary fetchFailed result without bytes, not as an
// exception, so callers handle it like any other failed download.
TEST_F(AttachmentsTest, OnlyWebAddressesAreFetched) {
  QTemporaryDir local;
  // The file really exists and has content, so an empty result means the address was refused and
  // not that the file was missing.
  QFile secret(local.filePath("secret.txt"));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write("private");
  secret.close();
  for (const QString& url :
       {QUrl::fromLocalFile(secret.fileName()).toString(),
        QStringLiteral("qrc:/qt/qml/Marlune/qmldir"), QStringLiteral("data:text/plain,private"),
        QStringLiteral("ftp://127.0.0.1/x"), QStringLiteral("")}) {
    const auto r = download(attachment(url), nullptr);
    EXPECT_EQ(r.kind, AttachmentDownloadResult::Kind::fetchFailed) << url.toStdString();
    EXPECT_TRUE(r.bytes.isEmpty());
  }
  EXPECT_TRUE(files.requests().isEmpty());
}

// The failing downloads must run before the key is cached below; afterwards the first of them
// would succeed.
TEST_F(AttachmentsTest, EncryptedFilesAreDecryptedWithTheChannelKey) {
  // The literal is 18 bytes long: one for the escape, three for PNG and 14 for the rest. The same
  // 18 is used for the encryption view and as the declared size, so the three must change
  // together.
  const QByteArray plain("\x89PNG picture bytes", 18);
  const EncryptedBytes sealed = crypto_testing::realLibrary().encryptPayload(
      key, ByteView(reinterpret_cast<const std::uint8_t*>(plain.constData()), 18));
  files.put(QStringLiteral("enc.bin"), qbytes(sealed.ciphertext));
  // The declared size is that of the plaintext, while the server holds the sealed bytes.
  auto a = attachment(files.url("/enc.bin"), 18);
  a.isEncrypted = true;
  a.nonce = qbytes(sealed.nonce);
  a.keyVersion = 2;

  // Without the key, without the crypto service, without a nonce: decrypt failures.
  EXPECT_EQ(download(a, service.get()).kind, AttachmentDownloadResult::Kind::decryptFailed);
  EXPECT_EQ(download(a, nullptr).kind, AttachmentDownloadResult::Kind::decryptFailed);
  // The nonce is removed from a copy because the successful download at the end still needs it in
  // a.
  auto noNonce = a;
  noNonce.nonce.reset();
  EXPECT_EQ(downloadFailureText(download(noNonce, service.get())),
            "Could not decrypt file \u2014 channel key unavailable.");

  // Both the channel id and version 2 must match the attachment, or the key would not be found.
  service->cacheChannelKey(QStringLiteral("dm1"), key, 2);
  const auto r = download(a, service.get());
  ASSERT_EQ(r.kind, AttachmentDownloadResult::Kind::ok);
  EXPECT_EQ(r.bytes, plain);
}

// The limit is inclusive: exactly kMaxUploadBytes go through and one more byte is refused. The
// upload count stays at 1 afterwards, which shows that the size is checked before anything is
// sent.
TEST_F(AttachmentsTest, UploadsAtTheLimitAndRefusedOneByteOver) {
  auto s = uploads(QStringLiteral("text"), false);
  const auto result = await(uploadAttachment(s, QStringLiteral("c1"), QStringLiteral("big.bin"),
                                             QByteArray(kMaxUploadBytes, 'a')));
  EXPECT_FALSE(result.fileId.isEmpty());
  ASSERT_EQ(uploaded().size(), 1u);
  EXPECT_FALSE(uploaded()[0].is_encrypted());
  EXPECT_EQ(refusal(s, QStringLiteral("c1"), QByteArray(kMaxUploadBytes + 1, 'a')),
            "File too large (max 10 MB)");
  EXPECT_EQ(uploaded().size(), 1u);
}

// No key is cached at the start, so the upload has to fetch one before it can encrypt. The version
// 3 in the request ties the encryption to the key that this fetch delivered.
TEST_F(AttachmentsTest, DirectMessageUploadsAreEncryptedAfterTheKeyFetch) {
  auto s = uploads(QStringLiteral("dm"), true);
  const QByteArray plain("\x89PNG\r\n\x1a\n-image-", 15);
  await(uploadAttachment(s, QStringLiteral("dm1"), QStringLiteral("shot.png"), plain));
  EXPECT_EQ(keyFetches, 1);
  EXPECT_EQ(fetchedMembers, (std::vector<QString>{"me", "u2"}));
  const auto sent = uploaded();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is_encrypted());
  // File name and content type travel readable next to the sealed bytes, and the type describes
  // the plaintext.
  EXPECT_EQ(sent[0].filename(), "shot.png");
  EXPECT_EQ(sent[0].content_type(), "image/png");
  EXPECT_EQ(sent[0].sender_key_version(), 3);
  EXPECT_NE(sent[0].file_data(), plain.toStdString());
  // Opening the sent bytes with the fixture's own key proves that ciphertext, nonce and key belong
  // together; differing from the plaintext alone would not.
  const Bytes opened = crypto_testing::realLibrary().decryptPayload(
      key, crypto_testing::bytesOf(sent[0].file_data()), crypto_testing::bytesOf(sent[0].nonce()));
  EXPECT_EQ(qbytes(opened), plain);
}

TEST_F(AttachmentsTest, NothingIsSentWithoutAKeyOrForAnUnknownChannel) {
  const QString noKey = "E2E keys not available yet. Please wait a moment and try again.";
  EXPECT_EQ(refusal(uploads(QStringLiteral("dm"), false), QStringLiteral("dm1"), "x"), noKey);
  EXPECT_EQ(keyFetches, 1);
  // Here a key would arrive, so the failed channel lookup alone causes the refusal. An unknown
  // channel could be a direct message, and its file is therefore not sent in plain form.
  EXPECT_EQ(refusal(uploads(std::nullopt, true), QStringLiteral("dm9"), "x"), noKey);
  EXPECT_TRUE(uploaded().empty());
}

TEST(AttachmentRules, SizesIconsViewsAndSuggestedNames) {
  // Units are powers of 1024, and only plain bytes are shown without a decimal: 1023 stays in
  // bytes, while 1,572,864 / 1,048,576 gives 1.5 MB.
  const std::pair<qint64, const char*> sizes[] = {
      {1023, "1023 B"}, {1024, "1.0 KB"}, {1'572'864, "1.5 MB"}, {1'073'741'824, "1.0 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(formatFileSize(bytes), text);

  // The upper-case VIDEO shows that case is ignored. A type that matches no rule, such as
  // application/json, gets the general attachment icon.
  const std::pair<const char*, const char*> icons[] = {
      {"image/png", "image-x-generic-symbolic"},
      {"VIDEO/mp4", "video-x-generic-symbolic"},
      {"audio/ogg", "audio-x-generic-symbolic"},
      {"application/pdf", "x-office-document-symbolic"},
      {"application/x-tar", "package-x-generic-symbolic"},
      {"text/plain", "text-x-generic-symbolic"},
      {"application/json", "mail-attachment-symbolic"},
  };
  for (const auto& [type, icon] : icons) EXPECT_EQ(attachmentIconName(type), icon) << type;

  auto a = attachment(QStringLiteral("https://cdn.test/a.png"));
  a.contentType = QStringLiteral("image/png");
  EXPECT_EQ(attachmentViewKind(a), AttachmentViewKind::imagePreview);
  a.fileUrl = QStringLiteral("file:///etc/passwd");
  EXPECT_EQ(attachmentViewKind(a), AttachmentViewKind::fileTile);
  // The address is still the local one, so the encrypted flag, the nonce and the image type decide
  // here. Changing only the type to text below brings back the plain tile.
  a.isEncrypted = true;
  a.nonce = QByteArray(24, 'n');
  EXPECT_EQ(attachmentViewKind(a), AttachmentViewKind::encryptedPreview);
  a.contentType = QStringLiteral("text/plain");
  EXPECT_EQ(attachmentViewKind(a), AttachmentViewKind::fileTile);

  // The name is what follows the last slash or backslash, without control characters and with
  // repeated dots reduced to one. If nothing usable remains, as with "folder/" or "..", it becomes
  // "download". The name with the embedded zero needs QStringLiteral, since a conversion from a C
  // string would stop at the zero.
  const std::pair<QString, const char*> names[] = {
      {"../../etc/passwd", "passwd"},
      {"report.pdf", "report.pdf"},
      {"..", "download"},
      {"dir\\evil.exe", "evil.exe"},
      {QStringLiteral("a\nb\u0000c.txt"), "abc.txt"},
      {"", "download"},
      {"folder/", "download"},
      {"a..b", "a.b"},
  };
  for (const auto& [name, expected] : names) {
    EXPECT_EQ(safeDownloadName(name), expected) << name.toStdString();
  }
}

}  // namespace
}  // namespace marlune
