// Zip extraction: every compression method, the name rules, modes and errors.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "extract.h"
#include "support.h"

using namespace marlune::launcher;
using namespace marlune::launcher::test;

namespace {

// The fixtures are made once per run by real tools (python's zipfile, 7-Zip, zstd).
class ExtractTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the archives and the unpacked reference tree
  // are shared by every test. Tests only read them and write their own files under out_, or one
  // test could change what the next one sees.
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
  // gtest builds a new fixture object for each test, so each one starts with its own output
  // directory.
  TempDir out_;
};

TempDir* ExtractTest::fixtures_ = nullptr;

// Follows symlinks. The mask keeps the set-id and sticky bits too, so an unexpected one makes a
// comparison fail.
fs::perms mode_of(const fs::path& p) {
  return fs::status(p).permissions() & fs::perms::mask;
}

// The mode a newly created file or directory ends up with when nothing sets it explicitly: under a
// umask of 022, 0666 gives 0644 and 0777 gives 0755.
fs::perms umasked(unsigned mode) {
  // The umask can only be read by replacing it, so it is zero for a moment for the whole process
  // and then put back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return fs::perms(mode & ~mask);
}

}  // namespace

TEST(EntryNames, Rules) {
  // No value means the name is refused; an empty string means it resolves to the destination
  // itself. In "a/../../x" the first ".." cancels "a" and the second climbs above the root, while
  // "a/b/../c" stays inside. The NUL case passes its length, 6, because the string would otherwise
  // end at "ok" and be a valid name.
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
    // Must stop the test on a mismatch, since got is dereferenced below whenever a value is
    // wanted.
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
      // Compared inside EXPECT_TRUE so that a mismatch does not print whole binary files.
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
  // Directory iteration has no defined order. In the sorted list "a/c" precedes "abs/" because '/'
  // sorts before 'b'.
  std::sort(found.begin(), found.end());
  const std::vector<std::string> want = {"a/",   "a/b",   "a/c",    "abs/",    "abs/f",   "dir/",
                                         "dot/", "dot/f", "drive/", "drive/f", "keep.txt"};
  EXPECT_EQ(found, want);
  // Each file's content is its raw entry name, which shows which entry produced the cleaned-up
  // path.
  EXPECT_EQ(read_file(dest / "abs/f"), "content of /abs/f");
  EXPECT_EQ(read_file(dest / "a/b"), "content of a\\b");
  // Where "../x" would land, one level above dest; the next check looks for a name cut short at
  // its NUL.
  EXPECT_FALSE(fs::exists(out_ / "x"));
  EXPECT_FALSE(fs::exists(dest / "ok"));
}

TEST_F(ExtractTest, SymlinkEntryBecomesARegularFile) {
  const auto dest = out_ / "link";
  ASSERT_TRUE(extract_zip(fixture("symlink.zip"), dest).ok());
  // symlink_status does not follow links, so a real link would fail here. The link's target is
  // stored as the entry's data and becomes the file's text.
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

// The whole path decides, not the file name: sub/marlune_app stays an ordinary file. The 0755 is
// compared without the umask, so it has to hold even where creation alone would give less.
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
    // The first match is the name in the entry's local header, ahead of the data. Starting 2000
    // bytes on clears the rest of the header, and the fixture's text must stay large enough when
    // compressed to contain all 64 changed bytes.
    const auto at = bytes.find("data/text.txt");
    ASSERT_NE(at, std::string::npos);
    for (std::size_t i = at + 2000; i < at + 2064; ++i)
      bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    const auto archive = out_ / (std::string("bad-") + method + ".zip");
    write_file(archive, bytes);
    const auto dest = out_ / (std::string("bad-") + method);
    const auto st = extract_zip(archive, dest);
    // Stored data has no compressed stream to break, so there only the checksum can reveal the
    // change.
    ASSERT_FALSE(st.ok()) << method;
    EXPECT_EQ(st.error().message(), "failed to extract " + (dest / "data/text.txt").string())
        << method;
  }
}

namespace {

std::uint32_t get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  // Little-endian, read from the highest byte down: 78 56 34 12 gives 0x12345678. The unsigned
  // cast stops a byte of 0x80 or more from sign-extending over the others.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

std::uint16_t get16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                    static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// Overwrites in place, so the archive keeps its length and all its offsets stay valid.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Sets the dictionary size in the LZMA properties of every LZMA entry and,
// when given, the uncompressed size the central directory declares for it.
std::string withLzmaHeaders(std::string zip, std::uint32_t dict,
                            std::optional<std::uint32_t> usize = std::nullopt) {
  for (std::size_t p = zip.find("PK\x03\x04"); p != std::string::npos;
       p = zip.find("PK\x03\x04", p + 4)) {
    // Offset 8 of a local header holds the compression method; 14 is LZMA.
    if (get16(zip, p + 8) != 14) continue;
    // The data follows the 30 fixed bytes, the name and the extra field. For data/text.txt with no
    // extra field that is p + 43, which puts the dictionary size at p + 48.
    const std::size_t data = p + 30 + get16(zip, p + 26) + get16(zip, p + 28);
    put32(zip, data + 5, dict);  // version (2), properties size (2), lc/lp/pb (1), dictionary
  }
  if (usize) {
    for (std::size_t p = zip.find("PK\x01\x02"); p != std::string::npos;
         p = zip.find("PK\x01\x02", p + 4)) {
      // Central headers keep the method at offset 10 and the uncompressed size at 24. Empty
      // entries keep their zero size.
      if (get16(zip, p + 10) == 14 && get32(zip, p + 24) > 0) put32(zip, p + 24, *usize);
    }
  }
  return zip;
}

}  // namespace

// A header may name a dictionary of up to 4 GiB; the decoder needs no more than
// the entry's own size, so such an archive unpacks within a small address space.
TEST_F(ExtractTest, LzmaDictionaryIsBoundByTheEntrySize) {
  const auto archive = out_ / "big-dict.zip";
  write_file(archive, withLzmaHeaders(read_file(fixture("lzma.zip")), 0xFFFFFFFFu));
  const auto dest = out_ / "big-dict";
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves far more address space than the limit below.
  const auto st = extract_zip(archive, dest);
  ASSERT_TRUE(st.ok()) << st.error().full();
#else
  // The limit applies to a whole process, so a child takes it and the test runner keeps its own
  // address space. The child leaves through _exit, as returning would run the remaining tests a
  // second time.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{std::uint64_t(768) << 20, std::uint64_t(768) << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    ::_exit(extract_zip(archive, dest).ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status means something only after a normal exit; a child killed by a signal fails
  // here as well.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "extraction failed in 768 MiB";
#endif
  EXPECT_TRUE(read_file(dest / "data/text.txt") == read_file(fixture("ref") / "data/text.txt"));
}

TEST_F(ExtractTest, LzmaEntryAskingForTooMuchMemoryIsRefused) {
  const auto archive = out_ / "huge.zip";
  // With a declared size of 0xFFFFFFF0, just under 4 GiB, bounding the dictionary by the entry
  // size no longer makes it small, so the extraction has to refuse it.
  write_file(archive, withLzmaHeaders(read_file(fixture("lzma.zip")), 0xFFFFFFFFu, 0xFFFFFFF0u));
  const auto st = extract_zip(archive, out_ / "huge");
  ASSERT_FALSE(st.ok());
  // The cause is looked for in full(), since message() names only the entry that failed.
  EXPECT_NE(st.error().full().find("LZMA dictionary too large"), std::string::npos)
      << st.error().full();
}
