// libmarlune_video.so through its C interface: the exported symbol set of the
// library and of its test builds, the test builds' call records and scripted
// texts, and the coding, list and frame functions as the binding calls them.
#include "marlune/marlune_video.h"
#include "marlune_video_variants.h"
#include "wait_until.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Empty fields are dropped and duplicates merge: "a,,b," gives {a, b}, so the size of the result
// counts distinct names.
std::set<std::string> split(const std::string& csv) {
  std::set<std::string> out;
  std::stringstream ss(csv);
  for (std::string s; std::getline(ss, s, ',');)
    if (!s.empty()) out.insert(s);
  return out;
}

// Returns an empty set when the command cannot be started or prints nothing, which then differs
// from the expected set and fails the comparison.
std::set<std::string> exported(const std::string& path) {
  const std::string cmd = std::string(MARLUNE_NM_PATH) + " -D --defined-only " + path;
  std::set<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string l(line);
    // The name is the last field of an nm line: "0000 T video_init" gives "video_init". Without a
    // space, rfind returns npos, npos + 1 wraps to 0 and the whole line is kept.
    std::string name = l.substr(l.rfind(' ') + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    out.insert(name);
  }
  pclose(p);
  return out;
}

// Erasing a name that is not in the full list changes nothing.
std::set<std::string> allBut(const std::set<std::string>& omit) {
  std::set<std::string> s = split(SYMBOLS_ALL);
  for (const auto& o : omit) s.erase(o);
  return s;
}

TEST(VideoSymbols, TheLibraryAndItsTestBuildsExportExactlyTheirSets) {
  // The counts pin the two lists themselves, so adding or removing a symbol means changing the
  // number here too.
  EXPECT_EQ(split(SYMBOLS_REQUIRED).size(), 24u);
  EXPECT_EQ(split(SYMBOLS_ALL).size(), 44u);
  struct Case {
    const char* path;
    std::set<std::string> omitted;
  };
  const Case cases[] = {
      {MARLUNE_VIDEO_LIBRARY, {}},
      {MARLUNE_VIDEO_VARIANT_NO_CLEAR_ALL_DECODERS, {"video_clear_all_decoders"}},
      {MARLUNE_VIDEO_VARIANT_NO_REBIND_TRANSPORT, {"video_rebind_transport"}},
      {MARLUNE_VIDEO_VARIANT_NO_PREVIEW,
       {"video_start_preview", "video_stop_preview", "video_take_preview_frame"}},
      {MARLUNE_VIDEO_VARIANT_NO_SUPPORTED_CODECS, {"video_get_supported_codecs"}},
      {MARLUNE_VIDEO_VARIANT_NO_DECODE_MASK, {"video_get_decode_mask"}},
      {MARLUNE_VIDEO_VARIANT_SCRIPTED_TEXTS, {}},
      {MARLUNE_VIDEO_VARIANT_SYNTHETIC_CAMERA, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Whole sets are compared, so an extra export fails just as a missing one does.
    EXPECT_EQ(exported(c.path), allBut(c.omitted));
  }
}

// T has to be spelled out to match the C declaration, since nothing checks the cast. A missing
// symbol is recorded as a failure here, with its name.
template <class T>
T sym(void* h, const char* name) {
  void* p = dlsym(h, name);
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<T>(p);
}

// Copies the text, then gives it back to the library that allocated it, looked up through the same
// handle. Null becomes "<null>", which keeps it distinct from an empty string.
std::string take(void* h, char* text) {
  if (!text) return "<null>";
  std::string s = text;
  sym<void (*)(char*)>(h, "video_free_string")(text);
  return s;
}

TEST(VideoVariants, TheScriptedBuildAnswersFromFilesAndRecordsItsCalls) {
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir =
      fs::temp_directory_path() / ("marlune-video-scripted-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Some texts have the wrong shape on purpose, such as an object where a list is due or a 5 among
  // the processes: the scripted build has to hand them back unchanged.
  const std::pair<const char*, std::string> files[] = {
      {"MARLUNE_VIDEO_CAMERAS_FILE",
       R"([{"id":"c1","name":"Cam","capabilities":[{"width":640,"height":480,"fps":29.97}]}])"},
      {"MARLUNE_VIDEO_MONITORS_FILE", R"([{"index":0,"name":"m","width":10,"height":10}])"},
      {"MARLUNE_VIDEO_WINDOWS_FILE", R"({"not":"a list"})"},
      {"MARLUNE_VIDEO_PROCESSES_FILE", R"([{"pid":1,"executable_name":null}, 5])"},
      {"MARLUNE_VIDEO_ENCODERS_FILE",
       R"({"encode":{"h264":[],"vp9":["nvenc"],"errors":{"nvenc_h264":"no GPU"}}})"},
      {"MARLUNE_VIDEO_DECODERS_FILE", R"({"decode":{"h264":["openh264"],"av1":["dav1d"]}})"},
  };
  for (const auto& [var, text] : files) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the library is asked for it.
    std::ofstream(dir / var) << text;
    setenv(var, (dir / var).c_str(), 1);
  }
  const fs::path log = dir / "calls.log";
  setenv("MARLUNE_VIDEO_CALL_LOG", log.c_str(), 1);
  void* h = dlopen(MARLUNE_VIDEO_VARIANT_SCRIPTED_TEXTS, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  using Text = char* (*)();
  const std::pair<const char*, const char*> texts[] = {
      {"video_list_cameras", "MARLUNE_VIDEO_CAMERAS_FILE"},
      {"video_list_monitors", "MARLUNE_VIDEO_MONITORS_FILE"},
      {"video_list_windows", "MARLUNE_VIDEO_WINDOWS_FILE"},
      {"video_list_processes", "MARLUNE_VIDEO_PROCESSES_FILE"},
      {"video_get_hw_capabilities", "MARLUNE_VIDEO_ENCODERS_FILE"},
      {"video_get_decoder_capabilities", "MARLUNE_VIDEO_DECODERS_FILE"},
  };
  for (const auto& [fn, var] : texts) {
    // Each variable in texts also appears in files, so the search result is used without an end
    // check.
    const auto file = std::find_if(std::begin(files), std::end(files),
                                   [&](const auto& f) { return std::string(f.first) == var; });
    EXPECT_EQ(take(h, sym<Text>(h, fn)()), file->second) << fn;
  }
  // Only vp9 has a non-empty encoder list, so the mask is its bit alone, 8; the empty h264 list
  // adds nothing.
  EXPECT_EQ(sym<uint32_t (*)()>(h, "video_get_supported_codecs")(), 8u);
  // Decoders are listed for h264 and av1, whose bits 1 and 4 add up to 5.
  EXPECT_EQ(sym<uint32_t (*)()>(h, "video_get_decode_mask")(), 5u);
  EXPECT_TRUE(sym<bool (*)(uint8_t)>(h, "video_set_video_quality")(2));
  sym<void (*)(int32_t)>(h, "video_set_capture_orientation")(3);
  EXPECT_FALSE(sym<bool (*)(const char*)>(h, "video_start_camera_by_id")("c1"));
  // With its variable gone the list becomes null although the file still exists, so the earlier
  // answer is not kept.
  unsetenv("MARLUNE_VIDEO_CAMERAS_FILE");
  EXPECT_EQ(take(h, sym<Text>(h, "video_list_cameras")()), "<null>");
  dlclose(h);
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  // The exact text fixes order and arguments. The capability and mask calls leave no entry, while
  // the refused camera start and the last camera list, which returned null, do.
  EXPECT_EQ(ss.str(),
            "video_list_cameras\nvideo_list_monitors\nvideo_list_windows\nvideo_list_processes\n"
            "video_set_video_quality 2\nvideo_set_capture_orientation 3\nvideo_start_camera_by_id "
            "\"c1\"\n"
            "video_list_cameras\n");
  // The environment belongs to the whole process, so it is restored for the tests that follow.
  for (const auto& f : files) unsetenv(f.first);
  unsetenv("MARLUNE_VIDEO_CALL_LOG");
  fs::remove_all(dir);
}

TEST(VideoVariants, TheSyntheticCameraPreviewsWithoutASessionInBothOrientations) {
  void* h = dlopen(MARLUNE_VIDEO_VARIANT_SYNTHETIC_CAMERA, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  // A null list would arrive as "<null>", which is not JSON, and the parse would throw and fail
  // the test.
  const auto cameras = nlohmann::json::parse(take(h, sym<char* (*)()>(h, "video_list_cameras")()));
  ASSERT_FALSE(cameras.empty());
  // Only the last entry is checked, so other cameras may be listed before it.
  EXPECT_EQ(cameras.back()["id"], "synthetic:0");
  using Take = uint8_t* (*)(int32_t*, int32_t*, int32_t*);
  // The C interface tells nothing of a new preview: asked again on a back-off.
  auto preview = [&](int32_t& w, int32_t& hgt) {
    return marlune::testing_support::pollUntil([&] {
      // The byte count is needed twice: to check four bytes per pixel and to free the frame with
      // its own size.
      int32_t n = 0;
      if (uint8_t* f = sym<Take>(h, "video_take_preview_frame")(&w, &hgt, &n)) {
        EXPECT_EQ(n, w * hgt * 4);
        sym<void (*)(uint8_t*, int32_t)>(h, "video_free_decoded_frame")(f, n);
        return true;
      }
      return false;
    });
  };
  ASSERT_TRUE(sym<bool (*)(const char*)>(h, "video_start_preview")(nullptr));
  int32_t w = 0, hgt = 0;
  ASSERT_TRUE(preview(w, hgt));
  EXPECT_GT(w, hgt);
  sym<void (*)(int32_t)>(h, "video_set_capture_orientation")(1);
  bool portrait = false;
  // Pictures drawn before the turn may still come out in landscape, so up to 200 tries are allowed
  // until one is taller than wide.
  for (int i = 0; i < 200 && !portrait; ++i) portrait = preview(w, hgt) && hgt > w;
  EXPECT_TRUE(portrait);
  sym<void (*)()>(h, "video_stop_preview")();
  // After the stop no leftover picture may be handed out; the size pointer may be null in this
  // call.
  EXPECT_EQ(sym<Take>(h, "video_take_preview_frame")(&w, &hgt, nullptr), nullptr);
}

// The library itself, loaded once for the rest of the tests.
class VideoLibrary : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The handle stays open, so what one test sets in the
  // library, such as the probe or the quality, is still there for the next.
  static void SetUpTestSuite() {
    handle = dlopen(MARLUNE_VIDEO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
  }
  template <class T>
  T f(const char* name) {
    return sym<T>(handle, name);
  }
  std::string text(const char* fn) { return take(handle, f<char* (*)()>(fn)()); }
  std::string lastError() { return text("video_get_last_error"); }
  static void* handle;
};
void* VideoLibrary::handle = nullptr;

// The first checks need a library that has not been initialised in this process, so no earlier
// test of the suite may call video_init.
TEST_F(VideoLibrary, CodingAnswersFromTheProbeThatInitRuns) {
  EXPECT_EQ(text("video_get_hw_capabilities"), "<null>");  // no probe before init
  EXPECT_FALSE(f<bool (*)(uint8_t)>("video_set_codec")(1));
  EXPECT_EQ(lastError(), "video coding is not initialised");
  EXPECT_EQ(f<uint8_t (*)()>("video_get_video_quality")(), 1);
  ASSERT_TRUE(f<bool (*)()>("video_init")());
  ASSERT_TRUE(f<bool (*)()>("video_init")());  // a second init keeps the first probe
  const uint32_t encode = f<uint32_t (*)()>("video_get_supported_codecs")();
  const uint32_t decode = f<uint32_t (*)()>("video_get_decode_mask")();
  // Encoding has to offer only the lowest bit, whatever else the machine adds; decoding must be
  // exactly 1 + 2 + 4 = 7.
  EXPECT_EQ(encode & 1u, 1u);
  EXPECT_EQ(decode, 7u);
  const auto enc = nlohmann::json::parse(text("video_get_hw_capabilities"));
  // The software encoder comes last, so entries found on the machine may stand before it.
  EXPECT_EQ(enc["encode"]["h264"].back(), "openh264");
  const auto dec = nlohmann::json::parse(text("video_get_decoder_capabilities"));
  EXPECT_TRUE(dec["decode"].contains("av1"));
  EXPECT_TRUE(f<bool (*)(uint8_t)>("video_set_codec")(1));
  EXPECT_FALSE(f<bool (*)(uint8_t)>("video_set_codec")(9));
  EXPECT_NE(lastError(), "<null>");
  struct Case {
    uint8_t preset;
    bool ok;
    int width, fps;
  };
  // The order matters: preset 7 is refused and must leave the 1920 and 120 that preset 3 has just
  // set.
  for (const Case c :
       {Case{0, true, 1280, 30}, Case{3, true, 1920, 120}, Case{7, false, 1920, 120}}) {
    EXPECT_EQ(f<bool (*)(uint8_t)>("video_set_video_quality")(c.preset), c.ok) << int(c.preset);
    const auto config = nlohmann::json::parse(text("video_get_video_config"));
    EXPECT_EQ(config["width"], c.width);
    EXPECT_EQ(config["fps"], c.fps);
    EXPECT_EQ(config["codec_name"], "H.264");
  }
  EXPECT_EQ(f<uint8_t (*)()>("video_get_video_quality")(), 3);
  EXPECT_FALSE(f<bool (*)(uint32_t, uint32_t, uint32_t, uint32_t)>("video_set_video_custom")(
      640, 480, 30, 1000000));
  EXPECT_EQ(lastError(), "custom video settings are not taken: choose a quality preset (0 to 3)");
}

TEST_F(VideoLibrary, ListsAndChecksWithoutCameraOrDisplay) {
  // Stays unset for the rest of the process, and makes the monitor and window lists empty even on
  // a machine with a display.
  unsetenv("DISPLAY");
  EXPECT_EQ(text("video_list_monitors"), "[]");
  EXPECT_EQ(text("video_list_windows"), "[]");
  EXPECT_EQ(text("video_list_cameras"), "[]");
  const auto processes = nlohmann::json::parse(text("video_list_processes"));
  // The test's own process is the one entry sure to exist, whatever else is running.
  bool self = false;
  for (const auto& p : processes) self = self || p["pid"] == getpid();
  EXPECT_TRUE(self);
  EXPECT_EQ(f<int32_t (*)()>("video_check_camera_permission_linux")(), 0);
  EXPECT_EQ(text("video_get_last_capture_error"), "<null>");
  EXPECT_FALSE(f<bool (*)()>("video_start_video")());
  EXPECT_EQ(text("video_get_last_capture_error"), "no camera found");
  // Reading the capture error clears it: the first read gives the text, the second null.
  EXPECT_EQ(text("video_get_last_capture_error"), "<null>");
  EXPECT_FALSE(f<bool (*)(uint8_t, int64_t)>("video_start_screen_by_target")(0, 1));
  EXPECT_EQ(text("video_get_last_capture_error"),
            "no X display (DISPLAY is not set); native Wayland windows cannot be shared");
  EXPECT_FALSE(f<bool (*)(const char*)>("video_start_preview")(nullptr));
  EXPECT_EQ(text("video_get_last_capture_error"), "no camera found");
  // The failed starts above must leave neither video nor screen sharing marked as on.
  EXPECT_FALSE(f<bool (*)()>("video_is_video_enabled")());
  EXPECT_FALSE(f<bool (*)()>("video_is_screen_sharing")());
}

TEST_F(VideoLibrary, FramesAndTheTransportWithoutASession) {
  using Decode = uint8_t* (*)(const char*, int32_t*, int32_t*, int32_t*);
  // The -1 shows whether an output was written: a decode that returns null must leave the width
  // alone.
  int32_t w = -1, h = -1, n = -1;
  EXPECT_EQ(f<Decode>("video_decode_video_frame")("alice", &w, &h, &n), nullptr);
  EXPECT_EQ(f<Decode>("video_decode_video_frame")(nullptr, &w, &h, &n), nullptr);
  EXPECT_EQ(w, -1);
  f<void (*)(uint8_t*, int32_t)>("video_free_decoded_frame")(nullptr, 0);
  EXPECT_EQ(f<uint8_t* (*)(int32_t*, int32_t*, int32_t*)>("video_take_preview_frame")(&w, &h, &n),
            nullptr);
  EXPECT_FALSE(f<bool (*)()>("video_is_connected")());
  EXPECT_FALSE(f<bool (*)()>("video_is_connection_lost")());
  const uint8_t fp[48] = {};
  // The third argument is null, so the call is refused for its arguments, as the error text
  // confirms.
  EXPECT_FALSE(f<bool (*)(const char*, const char*, const char*, const char*, const uint8_t*)>(
      "video_connect")("127.0.0.1:1", "room", nullptr, "t", fp));
  EXPECT_EQ(lastError(), "video_connect: every argument is required");
  const uint8_t key[32] = {1};
  EXPECT_TRUE(f<bool (*)(const uint8_t*)>("video_set_channel_key")(key));
  // A null key is accepted as well as a real one.
  EXPECT_TRUE(f<bool (*)(const uint8_t*)>("video_set_channel_key")(nullptr));
  const auto stats = nlohmann::json::parse(text("video_recv_stats_json"));
  EXPECT_EQ(stats["frames_received"], 0);
}

TEST_F(VideoLibrary, TheCameraFeedTakesOnlyWholeRgbaFrames) {
  using Feed = bool (*)(uint8_t*, int32_t, uint32_t, uint32_t, uint8_t);
  // 64 x 32 x 4 = 8192 bytes, the one length that fits the sizes passed below.
  std::vector<uint8_t> frame(64 * 32 * 4, 128);
  // Even a well-formed frame is refused until the feed has been started.
  EXPECT_FALSE(f<Feed>("video_camera_feed_frame")(frame.data(), static_cast<int32_t>(frame.size()),
                                                  64, 32, 0));
  EXPECT_EQ(lastError(), "video_camera_feed_frame: the camera feed is not started");
  ASSERT_TRUE(f<bool (*)()>("video_start_camera_feed")());
  EXPECT_TRUE(f<bool (*)()>("video_is_video_enabled")());
  // 100 bytes is not the 8192 that 64 x 32 needs, so the length is checked against the stated
  // size.
  EXPECT_FALSE(f<Feed>("video_camera_feed_frame")(frame.data(), 100, 64, 32, 0));
  EXPECT_EQ(lastError(),
            "video_camera_feed_frame: the frame is not width x height x 4 bytes of RGBA (at least "
            "16 x 16)");
  EXPECT_TRUE(f<Feed>("video_camera_feed_frame")(frame.data(), static_cast<int32_t>(frame.size()),
                                                 64, 32, 1));
  f<void (*)()>("video_stop_camera_feed")();
  EXPECT_FALSE(f<bool (*)()>("video_is_video_enabled")());
}

}  // namespace
