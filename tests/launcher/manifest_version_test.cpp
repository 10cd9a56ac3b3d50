// Release manifest and installed-version record: formats and version rules.
#include <gtest/gtest.h>

#include "manifest.h"
#include "settings.h"
#include "support.h"
#include "version.h"

using namespace marlune::launcher;
using namespace marlune::launcher::test;

namespace {

const char* FULL =
    R"({"version":"1.2.3","url":"https://h/p.zip","sha256":"AB","size":10,)"
    R"("release_notes":"n\u00e9\n","min_launcher_version":"0.1.0","launcher_version":"0.3.0",)"
    R"("launcher_url":"https://h/l","launcher_sha256":"cd"})";

struct DecodeCase {
  const char* name;
  std::string text;
  bool ok;
};

}  // namespace

TEST(ManifestDecode, ReadsEveryField) {
  const auto m = Manifest::decode(FULL);
  ASSERT_TRUE(m.ok()) << m.error().full();
  EXPECT_EQ(m.value().version, "1.2.3");
  EXPECT_EQ(m.value().url, "https://h/p.zip");
  EXPECT_EQ(m.value().sha256, "AB");
  EXPECT_EQ(m.value().size, 10u);
  // U+00E9 comes out as the two UTF-8 bytes C3 A9, and the escaped \n as a real line feed.
  EXPECT_EQ(m.value().release_notes, "n\xC3\xA9\n");
  EXPECT_EQ(m.value().min_launcher_version, "0.1.0");
  EXPECT_EQ(m.value().launcher_version, "0.3.0");
  EXPECT_EQ(m.value().launcher_url, "https://h/l");
  EXPECT_EQ(m.value().launcher_sha256, "cd");
}

TEST(ManifestDecode, StrictRules) {
  // The object is left open here: a case adds its remaining keys and the closing brace, so it
  // differs from a valid manifest in one point.
  const std::string head = R"({"version":"1","url":"u","sha256":"s")";
  // The size has to be a plain unsigned integer of at most 64 bits: 18446744073709551615 (2^64 -
  // 1) passes and the next number fails, as do 1.0 and 1e3, although their values are whole.
  // Unknown keys may hold anything and may even repeat, while a key the manifest knows may appear
  // once only, even if both values are equal. An optional key may be left out but not be null.
  const DecodeCase cases[] = {
      {"minimal", head + R"(,"size":0})", true},
      {"extra keys of any kind", head + R"(,"size":1,"x":null,"y":{"a":1,"a":2},"x":[1.5]})", true},
      {"white space after",
       head + R"(,"size":1} )"
              "\n\t",
       true},
      {"largest u64", head + R"(,"size":18446744073709551615})", true},
      {"missing size", head + "}", false},
      {"negative size", head + R"(,"size":-1})", false},
      {"fractional size", head + R"(,"size":1.5})", false},
      {"size written with exponent", head + R"(,"size":1e3})", false},
      {"size as 1.0", head + R"(,"size":1.0})", false},
      {"size above 64 bits", head + R"(,"size":18446744073709551616})", false},
      {"size as string", head + R"(,"size":"1"})", false},
      {"null optional", head + R"(,"size":1,"launcher_url":null})", false},
      {"number for string", R"({"version":1,"url":"u","sha256":"s","size":1})", false},
      {"missing url", R"({"version":"1","sha256":"s","size":1})", false},
      {"duplicate named key", head + R"(,"size":1,"url":"v"})", false},
      {"duplicate optional key", head + R"(,"size":1,"launcher_url":"a","launcher_url":"a"})",
       false},
      {"trailing data", head + R"(,"size":1}x)", false},
      {"second document", head + R"(,"size":1}{})", false},
      {"not an object", "[1]", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    const auto m = Manifest::decode(c.text);
    // The error is asked for only when decoding failed, as a successful result has none to show.
    EXPECT_EQ(m.ok(), c.ok) << c.name << (m.ok() ? "" : ": " + m.error().message());
  }
}

TEST(ManifestDecode, EscapesAreDecoded) {
  const auto m = Manifest::decode(
      R"({"version":"a\"b\\c\/\u0041\ud83d\ude00","url":"u","sha256":"s","size":1})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value().version, "a\"b\\c/A\xF0\x9F\x98\x80");
}

TEST(VersionRules, SemVerParsing) {
  // Leading zeros are refused in the version numbers (01.2.3) and in numeric pre-release parts
  // (-01), but allowed in build metadata (+007). Nothing is trimmed or filled in, so a space, a
  // "v" or a missing third number fails, and so does a number too large for 64 bits.
  const std::pair<const char*, bool> cases[] = {
      {"0.2.0", true},
      {"1.0.0-alpha", true},
      {"1.0.0-alpha.1+build.5", true},
      {"0.2.0+build.7", true},
      {"10.20.30", true},
      {"v0.3.0", false},
      {"0.3", false},
      {"1.2.3.4", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"01.2.3", false},
      {"1.2.3-01", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-a..b", false},
      {"1.2.3+007", true},
      {"", false},
      {"1.2.x", false},
      {"99999999999999999999.0.0", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(SemVer::parse(text).has_value(), ok) << text;
}

TEST(VersionRules, LauncherUpdateAndMinimumVersion) {
  struct Case {
    std::string launcher_version, launcher_url;
    bool update;
  };
  // The expected values fit a running launcher of version 0.2.0. An update needs a URL and a valid
  // version that is strictly higher: 0.10.0 counts because 10 > 2 as numbers, 0.2.0-rc.1 does not
  // because a pre-release sorts below its release. Build metadata takes part in the order here, so
  // 0.2.0+build.7 is above 0.2.0.
  const Case updates[] = {
      {"0.3.0", "https://h/l", true},       {"0.3.0", "", false},
      {"", "https://h/l", false},           {"v0.3.0", "https://h/l", false},
      {"0.3", "https://h/l", false},        {"0.2.0", "https://h/l", false},
      {"0.2.0-rc.1", "https://h/l", false}, {"0.2.0+build.7", "https://h/l", true},
      {"0.10.0", "https://h/l", true},      {"0.1.99", "https://h/l", false},
      {"1.0.0-alpha", "https://h/l", true},
  };
  for (const auto& c : updates) {
    Manifest m;
    m.launcher_version = c.launcher_version;
    m.launcher_url = c.launcher_url;
    EXPECT_EQ(m.has_launcher_update(), c.update) << c.launcher_version << " / " << c.launcher_url;
  }
  // An empty or unreadable minimum ("x") demands nothing, so a bad manifest value does not lock
  // the launcher out. A minimum equal to the running version is met; 0.2.1 is the first plain
  // release that is not.
  const std::pair<const char*, bool> minimums[] = {
      {"", false},           {"0.1.9", false}, {"0.2.0", false},
      {"1.0.0-alpha", true}, {"0.2.1", true},  {"x", false},
  };
  for (const auto& [min, needs] : minimums) {
    Manifest m;
    m.min_launcher_version = min;
    EXPECT_EQ(m.requires_newer_launcher(), needs) << min;
  }
}

TEST(LocalVersionRecord, ReadCases) {
  TempDir dir;
  {
    // A directory without version.json is no error: it reads as version 0.0.0 on the stable
    // channel, which is below any real release.
    const auto v = LocalVersion::read(dir.path());
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.value(), (LocalVersion{"0.0.0", "stable", "", ""}));
  }
  write_file(dir / "version.json", R"({"version":"1.0.0","channel":"beta"})");
  {
    const auto v = LocalVersion::read(dir.path());
    ASSERT_TRUE(v.ok());
    // The install time and the hash are optional in the record and read as empty strings.
    EXPECT_EQ(v.value(), (LocalVersion{"1.0.0", "beta", "", ""}));
  }
  const std::string path = (dir / "version.json").string();
  // In turn: the channel is missing, the text is no JSON, an optional key has the wrong type, and
  // data follows the object. The message is the same for these and names the full path.
  for (const std::string bad :
       {R"({"version":"1.0.0"})", "not json", R"({"version":"1","channel":"s","sha256":7})",
        R"({"version":"1","channel":"s"} trailing)"}) {
    write_file(dir / "version.json", bad);
    const auto v = LocalVersion::read(dir.path());
    ASSERT_FALSE(v.ok()) << bad;
    EXPECT_EQ(v.error().message(), "failed to parse " + path);
  }
  // The byte FF cannot occur in UTF-8. Such a file counts as unreadable, not as badly formed JSON,
  // hence "read" instead of "parse" in the message.
  write_file(dir / "version.json", "{\"version\":\"\xFF\",\"channel\":\"s\"}");
  EXPECT_EQ(LocalVersion::read(dir.path()).error().message(), "failed to read " + path);

  // A record past the size limit is refused, not read whole.
  write_file(dir / "version.json", R"({"version":"1","channel":"s","x":")" +
                                       std::string(MAX_DOCUMENT_BYTES, 'x') + "\"}");
  const auto big = LocalVersion::read(dir.path());
  ASSERT_FALSE(big.ok());
  // The chain runs from the outer context to the cause, while message() gives the outer text
  // alone.
  EXPECT_EQ(big.error().chain(), (std::vector<std::string>{
                                     "failed to read " + path,
                                     "larger than " + std::to_string(MAX_DOCUMENT_BYTES) + " bytes",
                                 }));
}

TEST(LocalVersionRecord, WriteFormatAndRoundTrip) {
  TempDir dir;
  const LocalVersion v{"1.2.3", "stable", "1700000000", "ABCdef"};
  ASSERT_TRUE(v.write(dir.path()));
  // The whole file is compared, so the key order, the two-space indent and the absence of a final
  // newline are part of the format.
  EXPECT_EQ(read_file(dir / "version.json"),
            "{\n  \"version\": \"1.2.3\",\n  \"channel\": \"stable\",\n  \"installed_at\": "
            "\"1700000000\",\n"
            "  \"sha256\": \"ABCdef\"\n}");
  // The temporary file must be gone after a successful write; a leftover would show that the
  // replacement was not completed.
  EXPECT_FALSE(fs::exists(dir / "version.json.tmp"));
  EXPECT_EQ((fs::status(dir / "version.json").permissions() & fs::perms::owner_write),
            fs::perms::owner_write);

  const LocalVersion odd{"q\"b\\s\n\t\x01\x7f\xC3\xA9", "stable", "adopted", ""};
  ASSERT_TRUE(odd.write(dir.path()));
  EXPECT_NE(read_file(dir / "version.json").find(R"("q\"b\\s\n\t\u0001)"), std::string::npos);
  const auto back = LocalVersion::read(dir.path());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), odd);
}

TEST(LocalVersionRecord, WriteFailureNamesThePathAndKeepsTheOldRecord) {
  TempDir dir;
  const LocalVersion v{"1", "stable", "", "aa"};
  ASSERT_TRUE(v.write(dir.path()));
  fs::create_directory(dir / "version.json.tmp");  // the temporary file cannot be created
  const LocalVersion next{"2", "stable", "", "bb"};
  const auto st = next.write(dir.path());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to write " + (dir / "version.json").string());
  // The old version, not "2" and not a damaged file, must still be readable after the failed
  // write.
  EXPECT_EQ(LocalVersion::read(dir.path()).value(), v);
}
