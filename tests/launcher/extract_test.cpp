// Zip extraction: every compression method, the name rules, modes and errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "extract.h"
#include "support.h"

using namespace marlune::launcher;
using namespace marlune::launcher::test;

namespace {

// The fixtures are made once per run by real tools (python's zipfile, 7-Zip, zstd).
class ExtractTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new TempDir();
    run_checked("python3 '" + source_path("make_fixtures.py").string() + "' '" +
                fixtures_->path().string() + "'");
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  static fs::path fixture(const std::string& name) { return fixtures_->path() / name; }
  static TempDir* fixtures_;
  TempDir out_;
};

TempDir* ExtractTest::fixtures_ = nullptr;

fs::perms mode_of(const fs::path& p) {
  return fs::status(p).permissions() & fs::perms::mask;
}

fs::perms umasked(unsigned mode) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return fs::perms(mode & ~mask);
}

}  // namespace

TEST(EntryNames, Rules) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {std::string("ok\0bad", 6), std::nullopt},
      {"..", std::nullopt},
      {"/abs/f", "abs/f"},
      {"a\\b", "a/b"},
      {"./dot/./f", "dot/f"},
      {"a/b/../c", "a/c"},
      {"C:\\drive\\f", "drive/f"},
      {"//double//slash", "double/slash"},
      {"dir/", "dir"},
      {"a/..", ""},
      {"plain", "plain"},
  };
  for (const auto& [raw, want] : cases) {
    const auto got = entry_path(raw);
    ASSERT_EQ(got.has_value(), want.has_value()) << raw;
    if (want) {
      EXPECT_EQ(got->string(), *want) << raw;
    }
  }
  EXPECT_TRUE(is_directory_name("a/"));
  EXPECT_TRUE(is_directory_name("a\\"));
  EXPECT_FALSE(is_directory_name("a"));
}

TEST_F(ExtractTest, EveryMethodYieldsIdenticalFiles) {
  const std::vector<std::string> files = {"data/text.txt", "data/random.bin", "data/far.bin",
                                          "empty.txt", "app/marlune_app"};
  for (const char* method : {"stored", "deflate", "deflate64", "bzip2", "lzma", "zstd", "ppmd"}) {
    const auto dest = out_ / method;
    const auto st = extract_zip(fixture(std::string(method) + ".zip"), dest);
    ASSERT_TRUE(st.ok()) << method << ": " << st.error().full();
    for (const auto& f : files) {
      ASSERT_TRUE(fs::exists(dest / f)) << method << " " << f;
      EXPECT_TRUE(read_file(dest / f) == read_file(fixture("ref") / f)) << method << " " << f;
    }
  }
}

TEST_F(ExtractTest, NameRulesOnRawNames) {
  const auto dest = out_ / "names";
  ASSERT_TRUE(extract_zip(fixture("names.zip"), dest).ok());
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    found.push_back(fs::relative(e.path(), dest).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(found.begin(), found.end());
  const std::vector<std::string> want = {"a/",   "a/b",   "a/c",    "abs/",    "abs/f",   "dir/",
                                         "dot/", "dot/f", "drive/", "drive/f", "keep.txt"};
  EXPECT_EQ(found, want);
  EXPECT_EQ(read_file(dest / "abs/f"), "content of /abs/f");
  EXPECT_EQ(read_file(dest / "a/b"), "content of a\\b");
  EXPECT_FALSE(fs::exists(out_ / "x"));
  EXPECT_FALSE(fs::exists(dest / "ok"));
}

TEST_F(ExtractTest, SymlinkEntryBecomesARegularFile) {
  const auto dest = out_ / "link";
  ASSERT_TRUE(extract_zip(fixture("symlink.zip"), dest).ok());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "link")));
  EXPECT_EQ(read_file(dest / "link"), "target.txt");
}

TEST_F(ExtractTest, Zip64Archive) {
  const auto dest = out_ / "z64";
  const auto st = extract_zip(fixture("zip64.zip"), dest);
  ASSERT_TRUE(st.ok()) << st.error().full();
  EXPECT_EQ(read_file(dest / "small.txt"), "zip64 small");
  EXPECT_EQ(fs::file_size(dest / "dir/big.bin"), 256u * 64u);
}

TEST_F(ExtractTest, OnlyTheClientExecutablesGetMode0755) {
  const auto dest = out_ / "perms";
  ASSERT_TRUE(extract_zip(fixture("perms.zip"), dest).ok());
  EXPECT_EQ(mode_of(dest / "marlune_app"), fs::perms(0755));
  EXPECT_EQ(mode_of(dest / "app/marlune_app"), fs::perms(0755));
  for (const char* other : {"tool.sh", "app/other", "sub/marlune_app"}) {
    EXPECT_EQ(mode_of(dest / other), umasked(0666)) << other;
  }
  EXPECT_EQ(mode_of(dest / "app"), umasked(0777));
}

TEST_F(ExtractTest, Errors) {
  write_file(out_ / "not.zip", "this is not a zip archive at all, not even close");
  const std::pair<fs::path, std::string> cases[] = {
      {out_ / "missing.zip", "failed to open " + (out_ / "missing.zip").string()},
      {out_ / "not.zip", "failed to read zip " + (out_ / "not.zip").string()},
      {fixture("encrypted.zip"), "failed to read zip entry 0"},
  };
  for (const auto& [archive, message] : cases) {
    const auto st = extract_zip(archive, out_ / "e");
    ASSERT_FALSE(st.ok()) << archive;
    EXPECT_EQ(st.error().message(), message);
  }
}

TEST_F(ExtractTest, CorruptDataFailsTheEntryForEveryMethod) {
  for (const char* method : {"stored", "deflate", "deflate64", "bzip2", "lzma", "zstd", "ppmd"}) {
    // Flip bytes well inside the compressed data of the text entry.
    std::string bytes = read_file(fixture(std::string(method) + ".zip"));
    const auto at = bytes.find("data/text.txt");
    ASSERT_NE(at, std::string::npos);
    for (std::size_t i = at + 2000; i < at + 2064; ++i)
      bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    const auto archive = out_ / (std::string("bad-") + method + ".zip");
    write_file(archive, bytes);
    const auto dest = out_ / (std::string("bad-") + method);
    const auto st = extract_zip(archive, dest);
    ASSERT_FALSE(st.ok()) << method;
    EXPECT_EQ(st.error().message(), "failed to extract " + (dest / "data/text.txt").string())
        << method;
  }
}
