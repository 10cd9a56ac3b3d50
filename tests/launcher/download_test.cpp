// Manifest fetch and streamed download against the local HTTPS server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "download.h"
#include "manifest.h"
#include "support.h"

using namespace marlune::launcher;
using namespace marlune::launcher::test;

namespace {

// Exercises downloads, manifest fetches and one failing update over real transfers from a server
// on loopback. The server is started once for the suite, and its CA file is put in the environment
// before the first test. A test usually puts a body under a path, asks for that path's URL and
// checks both the result and what is left in its own temporary directory. Bodies and recorded
// requests live in the shared server, so they carry over from one test to the next.
class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ReleaseServer();
    ::setenv("SSL_CERT_FILE", server_->ca_file().c_str(), 1);
    // Loopback only, whatever proxy the machine names.
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The suite hooks alone create and delete the server, so it exists just while tests of this
  // fixture run.
  static ReleaseServer* server_;
  TempDir dir_;
};

ReleaseServer* DownloadTest::server_ = nullptr;

// The low byte of 7919 is 239, so neighbouring bytes step by 239 modulo 256: byte 0 is 0, byte 1
// is 239. The i / 251 term adds one more every 251 bytes; without it the data would repeat every
// 256 bytes.
std::string blob(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
  return s;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST_F(DownloadTest, HashMatchesInAnyCase) {
  const std::string data = blob(300000);
  server_->put("files/a.bin", data);
  // Neither sub nor sub/dir exists yet, so the download has to create both. The second pass of the
  // loop then writes over the file left by the first.
  const auto dest = dir_ / "sub/dir/a.bin";
  for (const auto& expected : {sha256_hex(data), upper(sha256_hex(data))}) {
    const auto st = download_and_verify(server_->url("/files/a.bin"), dest, expected);
    ASSERT_TRUE(st.ok()) << st.error().full();
    EXPECT_EQ(read_file(dest), data);
  }
}

TEST_F(DownloadTest, MismatchDeletesTheFileAndNamesBothHashes) {
  const std::string data = "payload";
  server_->put("files/b.bin", data);
  const auto dest = dir_ / "b.bin";
  // The right hash with whitespace around it is still a mismatch: the expected value is not
  // trimmed, and the message quotes it unchanged.
  const std::string expected = " " + sha256_hex(data) + "\n";
  const auto st = download_and_verify(server_->url("/files/b.bin"), dest, expected);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "SHA-256 mismatch: expected " + expected + ", got " + sha256_hex(data));
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(DownloadTest, EmptyBodyLeavesAnEmptyFile) {
  server_->put("files/empty", "");
  const auto dest = dir_ / "empty";
  const auto st = download_and_verify(server_->url("/files/empty"), dest, sha256_hex(""));
  ASSERT_TRUE(st.ok()) << st.error().full();
  // The file has to be created even though no byte is written to it.
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
}

TEST_F(DownloadTest, FailuresAndWhatTheyLeave) {
  server_->put("files/c.bin", blob(2000000));
  struct Case {
    std::string path;
    std::string message;
    // The first three cases fail before any body is accepted and leave no file. The last breaks in
    // the middle of the body, and the partial file stays.
    bool file_left;
  };
  const Case cases[] = {
      {"/files/missing", "HTTP 404 Not Found downloading " + server_->url("/files/missing"), false},
      {"/status/500/x",
       "HTTP 500 Internal Server Error downloading " + server_->url("/status/500/x"), false},
      {"/redirect-http/files/c.bin",
       "failed to download " + server_->url("/redirect-http/files/c.bin"), false},
      {"/cut/files/c.bin", "error reading download stream", true},
  };
  for (const auto& c : cases) {
    const auto dest = dir_ / "out.bin";
    std::error_code ec;
    // All cases share one destination, so a file from an earlier case would spoil the check for
    // this one. Removing a file that is not there sets no error.
    fs::remove(dest, ec);
    // The hash of "x" matches none of the bodies, but no case gets as far as comparing it: each
    // message names an earlier failure.
    const auto st = download_and_verify(server_->url(c.path), dest, sha256_hex("x"));
    ASSERT_FALSE(st.ok()) << c.path;
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(fs::exists(dest), c.file_left) << c.path;
    if (c.file_left) {
      EXPECT_LT(fs::file_size(dest), 2000000u);
    }
  }
  // The plain-http hop was refused, never requested: the plain listener,
  // which serves the same file, saw nothing.
  EXPECT_TRUE(server_->plain_requests().empty());
}

// The whole-transfer limit (300 s in use) applies to the body too.
TEST_F(DownloadTest, TransferLimitBreaksOffAStalledBody) {
  server_->put("files/slow.bin", blob(1000000));
  const auto dest = dir_ / "slow.bin";
  TransferLimits limits;
  // Shortens the wait to 1.5 s; the test relies on the slow path needing longer than that for its
  // 1,000,000 bytes.
  limits.total = std::chrono::milliseconds(1500);
  const auto st =
      download_and_verify(server_->url("/slow/files/slow.bin"), dest, sha256_hex("x"), limits);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "error reading download stream");
  ASSERT_TRUE(fs::exists(dest));
  // Some bytes but not all: the limit struck after the body had begun, not while connecting, and
  // the partial file is kept.
  EXPECT_GT(fs::file_size(dest), 0u);
  EXPECT_LT(fs::file_size(dest), 1000000u);
}

TEST_F(DownloadTest, UnwritableDestination) {
  server_->put("files/d.bin", "abc");
  // With a regular file as the parent, creating the directory fails even for root, which
  // permission bits would not stop.
  write_file(dir_ / "blocker", "a file where a directory should be");
  const auto st =
      download_and_verify(server_->url("/files/d.bin"), dir_ / "blocker/d.bin", sha256_hex("abc"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to create directory " + (dir_ / "blocker").string());
}

TEST_F(DownloadTest, PlainHttpAddressIsRefused) {
  const std::string url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/files/a.bin";
  const auto st = download_and_verify(url, dir_ / "x", sha256_hex(""));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to download " + url);
  // The manifest fetch follows the same rule as the download, and both messages carry the address
  // but no HTTP status.
  const auto m = Manifest::fetch_from(url);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "failed to fetch " + url);
}

TEST_F(DownloadTest, ManifestFetchOutcomes) {
  server_->put("ok/stable/latest-linux.json",
               R"({"version":"2.0.0","url":"u","sha256":"ab","size":3})");
  // Differs from the good manifest only in having no size, which is enough to make parsing fail.
  server_->put("bad/stable/latest-linux.json", R"({"version":"2.0.0","url":"u","sha256":"ab"})");
  const auto ok = Manifest::fetch_from(server_->url("/ok/stable/latest-linux.json"));
  ASSERT_TRUE(ok.ok()) << ok.error().full();
  EXPECT_EQ(ok.value().version, "2.0.0");

  const std::pair<std::string, std::string> failures[] = {
      {"/status/404/stable/latest-linux.json", "HTTP 404 Not Found fetching "},
      {"/status/503/stable/latest-linux.json", "HTTP 503 Service Unavailable fetching "},
      {"/bad/stable/latest-linux.json", "failed to parse manifest from "},
      {"/redirect-http/ok/stable/latest-linux.json", "failed to fetch "},
  };
  for (const auto& [path, prefix] : failures) {
    const auto m = Manifest::fetch_from(server_->url(path));
    ASSERT_FALSE(m.ok()) << path;
    // The message names the address that was asked for, also after a redirect, not the one
    // redirected to.
    EXPECT_EQ(m.error().message(), prefix + server_->url(path));
  }
  EXPECT_TRUE(server_->plain_requests().empty());
}

TEST_F(DownloadTest, ManifestAddressComesFromTheBuiltInSettingOrItsOverride) {
  ::setenv("MARLUNE_RELEASE_URL", (server_->base() + "/ok/").c_str(), 1);
  server_->put("ok/stable/latest-linux.json",
               R"({"version":"3.0.0","url":"u","sha256":"ab","size":3})");
  // The override is removed right after the fetch and before the assertions, since a failing
  // ASSERT returns at once and would leave it set for later tests.
  const auto m = Manifest::fetch();
  ::unsetenv("MARLUNE_RELEASE_URL");
  ASSERT_TRUE(m.ok()) << m.error().full();
  EXPECT_EQ(m.value().version, "3.0.0");
  // The override ends in a slash, yet the request has a single one: "/ok/" gives
  // "/ok/stable/latest-linux.json", not "/ok//stable/latest-linux.json".
  EXPECT_EQ(server_->requests().back(), "/ok/stable/latest-linux.json");
}

// The one slow test: a server that never answers is given up after 5 s in all.
TEST_F(DownloadTest, ManifestFetchIsLimitedToFiveSeconds) {
  const auto start = std::chrono::steady_clock::now();
  const auto m = Manifest::fetch_from(server_->url("/stall/stable/latest-linux.json"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(),
            "failed to fetch " + server_->url("/stall/stable/latest-linux.json"));
  // The lower bound shows that the limit ended the fetch and not an early error. The upper one
  // leaves no room for a second full attempt, which would bring the total to about 10 s.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(7000));
}

TEST(StatusText, StandardPhrases) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  // A code without a known phrase keeps its number and gets a fixed placeholder.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST_F(DownloadTest, FailedSwapLeavesTheRecordForARetry) {
  // A payload with neither app/ nor marlune_app at its top.
  const auto src = dir_ / "payload-src";
  write_file(src / "readme.txt", "no client here");
  run_checked("cd '" + src.string() +
              "' && python3 -c \"import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as "
              "z:\n  z.write('readme.txt')\" '" +
              (dir_ / "bad.zip").string() + "'");
  const std::string zip = read_file(dir_ / "bad.zip");
  server_->put("files/bad.zip", zip);
  const auto install = dir_ / "install";
  write_file(install / "app/marlune_app", "#!/bin/sh\n", fs::perms(0755));
  const std::string before = R"({"version":"1.0.0","channel":"stable","sha256":"00"})";
  write_file(install / "version.json", before);
  write_file(install / "temp/leftover", "from an earlier attempt");

  Manifest m;
  m.version = "2.0.0";
  m.url = server_->url("/files/bad.zip");
  // The hash is the right one, so the download passes and the update fails only once the archive
  // has been unpacked.
  m.sha256 = sha256_hex(zip);
  const auto st = perform_update(install, m, install / "app", {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "Extracted update does not contain an 'app' directory or 'marlune_app'");
  // The old hash stays recorded, so it still differs from the manifest's and a later run can try
  // again. The installed client is untouched too.
  EXPECT_EQ(read_file(install / "version.json"), before);
  EXPECT_EQ(read_file(install / "app/marlune_app"), "#!/bin/sh\n");
  EXPECT_TRUE(fs::exists(install / "temp/update.zip"));
  EXPECT_TRUE(fs::exists(install / "temp/app_new/readme.txt"));
  // Leftovers of an earlier attempt are cleared, while the zip and the unpacked tree of this
  // failed one remain.
  EXPECT_FALSE(fs::exists(install / "temp/leftover"));
}
