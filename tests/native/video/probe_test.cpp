// The backend probe: what works is listed, what fails is said under
// "<backend>_<codec>", and the masks and the codec choice follow it.
#include "marlune/video_coding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace marlune::video {
namespace {

namespace fs = std::filesystem;

// Runs the backend probe against device directories that hold no usable render node, then against
// the machine's own. TempDir provides a fresh directory for a test and removes it afterwards, and
// touch() puts plain files in it that carry device names but cannot be opened as devices. The
// tests then compare the backend lists, error texts, masks and JSON sections of the ProbeResult
// with what such a directory must give.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
    // afterwards holds the real path.
    std::string tmpl = (fs::temp_directory_path() / "video_probe_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, as suits a destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void touch(const std::string& name) const { std::ofstream(path_ / name) << "not a device"; }

 private:
  fs::path path_;
};

// A libavcodec built without av1_vaapi gives its own error text even when there is no render node,
// so the expected text depends on the library in use.
std::string av1VaapiText(const std::string& noNodeText) {
  return avcodec_find_encoder_by_name("av1_vaapi") ? noNodeText
                                                   : "libavcodec has no av1_vaapi encoder";
}

TEST(Probe, WithoutARenderNodeOnlyOpenH264EncodesAndTheVaapiFailuresAreRecorded) {
  TempDir empty;
  const std::string dir = empty.path().string();
  const std::string noNode = "no VA-API render node in " + dir;
  const ProbeResult r = probe({dir});

  const auto* h264 = r.encode.backendsFor(Codec::H264);
  // backendsFor returns a pointer, so it is checked before the list is read.
  ASSERT_TRUE(h264);
  EXPECT_EQ(*h264, std::vector<std::string>{"openh264"});
  // A codec without a working encoder has an empty list, not a null pointer.
  EXPECT_TRUE(r.encode.backendsFor(Codec::H265)->empty());
  EXPECT_TRUE(r.encode.backendsFor(Codec::Av1)->empty());
  EXPECT_EQ(r.encode.errorFor("vaapi", Codec::H264), noNode);
  EXPECT_EQ(r.encode.errorFor("vaapi", Codec::H265), noNode);
  EXPECT_EQ(r.encode.errorFor("vaapi", Codec::Av1), av1VaapiText(noNode));
  EXPECT_FALSE(r.encode.errorFor("openh264", Codec::H264));
  EXPECT_EQ(r.preferredEncoder(Codec::H264), "openh264");
  EXPECT_FALSE(r.preferredEncoder(Codec::H265));
  EXPECT_TRUE(r.renderNode.empty());

  EXPECT_EQ(*r.decode.backendsFor(Codec::H264), std::vector<std::string>{"openh264"});
  EXPECT_EQ(*r.decode.backendsFor(Codec::H265), std::vector<std::string>{"libavcodec"});
  EXPECT_EQ(*r.decode.backendsFor(Codec::Av1), std::vector<std::string>{"dav1d"});
  EXPECT_TRUE(r.decode.errors.empty());

  // Bit 0 stands for H.264, the only codec that can be encoded here; 7 sets a bit for each of the
  // three decodable codecs.
  EXPECT_EQ(r.encode.mask(), 1u);
  EXPECT_EQ(r.decode.mask(), 7u);
  // What the client can use: encodable and decodable.
  EXPECT_EQ(r.encode.mask() & r.decode.mask(), 1u);
}

TEST(Probe, EachVaapiFailureHasItsText) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // created in the directory
    bool missingDirectory;
    std::string wantPrefix;  // "%s" stands for the directory
  };
  // The last case creates renderD129 before renderD128, yet the text must begin with renderD128,
  // so the order of creation does not matter. card0 is not taken for a render node.
  const Case cases[] = {
      {"missing directory", {}, true, "no VA-API render node in %s"},
      {"no render node, only a card", {"card0"}, false, "no VA-API render node in %s"},
      {"a node that is no device",
       {"renderD128"},
       false,
       "cannot open VA-API device %s/renderD128: "},
      {"two nodes, both tried",
       {"renderD129", "renderD128", "card0"},
       false,
       "cannot open VA-API device %s/renderD128: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    for (const auto& f : c.files) tmp.touch(f);
    // "absent" is never created, so the probe is given a path that does not exist.
    const std::string dir =
        c.missingDirectory ? (tmp.path() / "absent").string() : tmp.path().string();
    std::string want = c.wantPrefix;
    want.replace(want.find("%s"), 2, dir);
    const ProbeResult r = probe({dir});
    const auto text = r.encode.errorFor("vaapi", Codec::H264);
    ASSERT_TRUE(text);
    // rfind from position 0 tests for a prefix. The reason after the colon is left open, and the
    // whole text is printed on failure.
    EXPECT_EQ(text->rfind(want, 0), 0u) << *text;
    // Only the case with two nodes has three files; its text must name the second node as well,
    // which shows that the probe went on after the first failure.
    if (c.files.size() == 3) {
      EXPECT_NE(text->find(dir + "/renderD129"), std::string::npos) << *text;
    }
    EXPECT_EQ(*r.encode.backendsFor(Codec::H264), std::vector<std::string>{"openh264"});
    EXPECT_EQ(r.encode.mask(), 1u);
  }
}

TEST(Probe, TextsHaveTheSectionsTheBindingParses) {
  TempDir empty;
  const ProbeResult r = probe({empty.path().string()});
  const auto enc = nlohmann::json::parse(r.encoderText());
  const auto dec = nlohmann::json::parse(r.decoderText());
  ASSERT_TRUE(enc.at("encode").is_object());
  ASSERT_TRUE(dec.at("decode").is_object());
  EXPECT_EQ(enc["encode"]["h264"], nlohmann::json::array({"openh264"}));
  EXPECT_EQ(enc["encode"]["h265"], nlohmann::json::array());
  EXPECT_EQ(enc["encode"]["av1"], nlohmann::json::array());
  EXPECT_EQ(enc["encode"]["errors"]["vaapi_h264"],
            "no VA-API render node in " + empty.path().string());
  // Only the key is checked for H.265 and AV1, and for AV1 the text can differ with the libavcodec
  // build.
  EXPECT_TRUE(enc["encode"]["errors"].contains("vaapi_h265"));
  EXPECT_TRUE(enc["encode"]["errors"].contains("vaapi_av1"));
  EXPECT_EQ(dec["decode"]["h265"], nlohmann::json::array({"libavcodec"}));
  EXPECT_EQ(dec["decode"]["av1"], nlohmann::json::array({"dav1d"}));
  EXPECT_EQ(dec["decode"]["errors"], nlohmann::json::object());
  // The section's codec order is h264, h265, av1, then the errors.
  std::vector<std::string> keys;
  // The plain json type sorts its keys and would give av1, errors, h264, h265. ordered_json keeps
  // the order of the text, which is what is tested.
  const auto ordered = nlohmann::ordered_json::parse(r.encoderText());
  for (const auto& [k, v] : ordered["encode"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"h264", "h265", "av1", "errors"}));
}

// This machine's own devices: without a render node the answer is the same.
TEST(Probe, TheDefaultDeviceDirectoryIsProbed) {
  const ProbeResult r = probe();
  ASSERT_TRUE(r.encode.backendsFor(Codec::H264));
  // openh264 comes last, so a working VA-API encoder stands before it and is preferred.
  EXPECT_EQ(r.encode.backendsFor(Codec::H264)->back(), "openh264");
  if (r.renderNode.empty()) {
    const auto text = r.encode.errorFor("vaapi", Codec::H264);
    ASSERT_TRUE(text);
    // The result depends on the machine: there may be no node, a node that cannot be opened, or a
    // device that opens but fails the test encode.
    EXPECT_TRUE(text->rfind("no VA-API render node in /dev/dri", 0) == 0 ||
                text->rfind("cannot open VA-API device /dev/dri/", 0) == 0 ||
                text->find("test encode") != std::string::npos)
        << *text;
    EXPECT_EQ(r.encode.mask() & r.decode.mask(), 1u);
  } else {
    // A render node is recorded only when VA-API is usable, and H.264 must then prefer it.
    EXPECT_EQ(r.preferredEncoder(Codec::H264), "vaapi");
  }
}

}  // namespace
}  // namespace marlune::video
