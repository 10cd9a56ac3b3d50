/*
 * Exercises the video engine wrapper in the same way as its audio counterpart: library search,
 * missing symbols, then calls and texts through a scripted build. Environment variables name the
 * files from which that build takes its encoder, decoder and window texts and to which it logs
 * calls. Frame tests go further and swap single native functions for C++ ones through a resolver,
 * so that the size, length and release of a frame can be controlled and observed. Those functions
 * share static state, which each frame test must set before it decodes.
 */
#include "core/services/voice/video_ffi.h"
#include "core/services/api/ops/grpc_client_voice_types.h"
#include "core/services/voice/native_library.h"
#include "marlune_video_variants.h"
#include "net_test_support.h"
#include "voice_test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dlfcn.h>

#include <filesystem>
#include <map>

namespace marlune::voice {
namespace {

using testing::EngineFile;
using testing::LogCapture;

constexpr const char* kNoSuchVideoLib = "libmarlune_video_nowhere.so";

// Names the call log for the video builds. A test needs it alive while the calls it wants recorded
// are made.
struct RecordedVideo {
  EngineFile log{"MARLUNE_VIDEO_CALL_LOG"};
};

// A resolver over an opened test build in which some symbols are replaced or hidden.
VideoFFI::Resolver over(const char* path, std::map<std::string, void*> replaced = {}) {
  // RTLD_LOCAL keeps the symbols of this build out of later global lookups, so builds that export
  // the same names do not mix. The handle stays open, which keeps the returned addresses valid for
  // long-lived wrappers.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  return [handle, replaced](const char* name) -> void* {
    // A name mapped to nullptr is hidden: it is found here and returned as null, and the real
    // symbol is never looked up.
    if (auto it = replaced.find(name); it != replaced.end()) {
      return it->second;
    }
    // With a null handle dlsym would search the whole process on Linux and might find a symbol of
    // some other library, so a failed open yields null for the names that were not replaced.
    return handle != nullptr ? dlsym(handle, name) : nullptr;
  };
}

TEST(VideoFfiLoading, WorkingDirectoryIsNeverACandidate) {
  QTemporaryDir dir;
  const auto planted = dir.filePath(QStringLiteral("libmarlune_video.so")).toStdString();
  std::filesystem::copy_file(MARLUNE_VIDEO_VARIANT_SCRIPTED_TEXTS, planted);
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path().toStdString());
  const auto paths = engineSearchPaths(VideoFFI::kLibraryName);
  // The bare name comes last and is left out, since the loader could resolve it to a library
  // elsewhere on the system.
  VideoFFI ffi(std::vector<std::string>(paths.begin(), paths.end() - 1));
  std::filesystem::current_path(before);

  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths.back(), "libmarlune_video.so");
  for (const auto& p : paths) {
    // The bare name has an empty parent path, so it passes this check as well.
    EXPECT_NE(std::filesystem::path(p).parent_path(), dir.path().toStdString());
  }
  EXPECT_FALSE(ffi.isLoaded());
  EXPECT_EQ(ffi.status(), VideoInitStatus::dllNotFound);
}

TEST(VideoFfiLoading, NoLibraryAnywhereTakesEveryFallback) {
  LogCapture logs;
  VideoFFI ffi(std::vector<std::string>{"/nonexistent/libmarlune_video.so", kNoSuchVideoLib});
  EXPECT_EQ(ffi.status(), VideoInitStatus::dllNotFound);
  EXPECT_EQ(ffi.getLastError(), QStringLiteral("marlune_video DLL not found. Searched paths:\n"
                                               "  - /nonexistent/libmarlune_video.so\n"
                                               "  - libmarlune_video_nowhere.so"));
  // With no library the queries still answer: medium quality, camera access granted and H.264 as
  // the only codec. Callers therefore need no special case for these.
  EXPECT_TRUE(ffi.listWindows().empty());
  EXPECT_EQ(ffi.getVideoQuality(), VideoQuality::medium);
  EXPECT_EQ(ffi.checkCameraPermissionLinux(), CameraPermissionLinux::granted);
  EXPECT_EQ(ffi.getSupportedCodecs(), std::set<VideoCodecType>{VideoCodecType::h264});
  EXPECT_FALSE(ffi.decodeVideoFrame("u1").has_value());
  EXPECT_FALSE(ffi.rawCapabilitiesJson().has_value());
  EXPECT_FALSE(ffi.engineReport().has_value());
  EXPECT_FALSE(ffi.init());
  // A failed init() leaves the status at dllNotFound and does not turn it into another error.
  EXPECT_EQ(ffi.status(), VideoInitStatus::dllNotFound);
  const QString text = logs.text();
  EXPECT_TRUE(text.contains("Failed to load DLL from /nonexistent/libmarlune_video.so: "));
  EXPECT_TRUE(text.contains("Cannot initialize video: DLL not loaded. Error: marlune_video DLL"));
}

TEST(VideoFfiLoading, MissingRequiredSymbolIsNotFound) {
  LogCapture logs;
  VideoFFI ffi(std::vector<std::string>{MARLUNE_VIDEO_VARIANT_NO_CLEAR_ALL_DECODERS});
  EXPECT_FALSE(ffi.isLoaded());
  EXPECT_EQ(ffi.status(), VideoInitStatus::dllNotFound);
  ASSERT_TRUE(ffi.errorMessage().has_value());
  EXPECT_TRUE(ffi.errorMessage()->startsWith("Failed to load video library: "));
  EXPECT_TRUE(ffi.errorMessage()->contains("video_clear_all_decoders"));
  // Opening and binding are separate steps. The open succeeds and is logged, and only then does
  // the missing function make the wrapper unusable.
  EXPECT_TRUE(logs.text().contains("Successfully loaded video DLL from: "));
}

TEST(VideoFfiGroups, MissingOptionalSymbolsTakeTheirFallbacks) {
  {
    RecordedVideo rec;
    VideoFFI ffi(std::vector<std::string>{MARLUNE_VIDEO_VARIANT_NO_REBIND_TRANSPORT});
    // Loaded but not yet initialised, which is what separates a missing optional function from a
    // missing required one.
    ASSERT_EQ(ffi.status(), VideoInitStatus::notInitialized);
    EXPECT_FALSE(ffi.isConnectionLost());
    EXPECT_FALSE(ffi.rebindTransport());
    // The loss query is answered by the wrapper itself here, without a call to the engine.
    EXPECT_TRUE(rec.log.calls("video_is_connection_lost").isEmpty());
  }
  {
    RecordedVideo rec;
    VideoFFI ffi(std::vector<std::string>{MARLUNE_VIDEO_VARIANT_NO_PREVIEW});
    ASSERT_TRUE(ffi.isLoaded());
    EXPECT_FALSE(ffi.supportsPreview());
    EXPECT_FALSE(ffi.startPreview(QStringLiteral("/dev/video0")));
    EXPECT_FALSE(ffi.takePreviewFrame().has_value());
    EXPECT_TRUE(rec.log.lines().isEmpty());
  }
  {
    VideoFFI ffi(std::vector<std::string>{MARLUNE_VIDEO_VARIANT_NO_SUPPORTED_CODECS});
    ASSERT_TRUE(ffi.isLoaded());
    EXPECT_EQ(ffi.getSupportedCodecs(), std::set<VideoCodecType>{VideoCodecType::h264});
  }
}

class VideoFfiScripted : public ::testing::Test {
 protected:
  // Loaded once and shared by the fixture's tests, while the log and text files below are new for
  // each test.
  static VideoFFI& ffi() {
    static VideoFFI instance(std::vector<std::string>{MARLUNE_VIDEO_VARIANT_SCRIPTED_TEXTS});
    return instance;
  }
  RecordedVideo rec;
  EngineFile encoders{"MARLUNE_VIDEO_ENCODERS_FILE"};
  EngineFile decoders{"MARLUNE_VIDEO_DECODERS_FILE"};
};

TEST_F(VideoFfiScripted, InitOnceWithTheProbeLogLine) {
  LogCapture logs;
  encoders.write(R"({"encode":{"h264":["openh264"]}})");
  ::unsetenv("MARLUNE_VIDEO_DECODERS_FILE");
  ASSERT_TRUE(ffi().init());
  EXPECT_TRUE(ffi().init());
  EXPECT_EQ(ffi().status(), VideoInitStatus::ready);
  // Two init() calls succeed but only the first reaches the engine.
  EXPECT_EQ(rec.log.calls("video_init").size(), 1);
  EXPECT_TRUE(logs.text().contains("Video system initialized successfully"));
  // Each probe text is embedded whole under its own key, and the decoder text that is absent
  // becomes null.
  EXPECT_TRUE(logs.text().contains(
      R"(Video probe capabilities: {"encode_raw":{"encode":{"h264":["openh264"]}},"decode_raw":null})"));
}

TEST_F(VideoFfiScripted, PreviewIdsAndScreenTargets) {
  // An empty id and no id both reach the engine as null, which the first two log lines show.
  ffi().startPreview(QString());
  ffi().startPreview(std::nullopt);
  ffi().startPreview(QStringLiteral("/dev/video2"));
  // The handle needs more than 32 bits: 0x1234567890 is 78187493520, and the log must show it
  // uncut.
  ffi().startScreenByTarget(ScreenTargetKind::window, 0x1234567890LL);
  ffi().stopPreview();
  EXPECT_EQ(rec.log.lines(),
            (QStringList{"video_start_preview null", "video_start_preview null",
                         "video_start_preview \"/dev/video2\"",
                         "video_start_screen_by_target 1 78187493520", "video_stop_preview"}));
}

TEST_F(VideoFfiScripted, ListsAndCapabilitiesFromTheEngineTexts) {
  EngineFile windows(
      "MARLUNE_VIDEO_WINDOWS_FILE",
      R"([{"index":0,"title":"T","process_name":"p","hwnd":42,"width":1,"height":2}])");
  // The index from the text is not kept, and the handle 42 comes through as the third member.
  EXPECT_EQ(ffi().listWindows(), (std::vector<WindowInfo>{{"T", "p", 42, 1, 2}}));
  windows.write(R"([{"index":0,"title":"T","process_name":"p","width":1.5,"height":2}])");
  // A malformed list throws, so a caller can tell it from the empty list that a missing library
  // gives.
  EXPECT_THROW(ffi().listWindows(), VideoTextError);
  windows.write("not json");
  EXPECT_THROW(ffi().listWindows(), VideoTextError);

  // An empty list sets no bit, so av1 does not count and the encode mask is 1. Decoding has h264
  // and h265, which is 1 + 2 = 3. The first entry of a list is the preferred encoder, here nvenc.
  encoders.write(R"({"encode":{"h264":["nvenc","openh264"],"av1":[]}})");
  decoders.write(R"({"decode":{"h264":["openh264"],"h265":["mf_hevc"]}})");
  const auto caps = ffi().getCapabilities();
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(caps->encodeMask(), 1u);
  EXPECT_EQ(caps->decodeMask(), 3u);
  EXPECT_EQ(caps->preferredEncoder("h264"), QStringLiteral("nvenc"));
  // Encode mask 1 (h264) and decode mask 3: h264 alone.
  EXPECT_EQ(ffi().getSupportedCodecs(), std::set<VideoCodecType>{VideoCodecType::h264});
}

TEST_F(VideoFfiScripted, DecodeMaskFallsBackToTheDecoderProbe) {
  encoders.write(R"({"encode":{"h264":["nvenc"],"h265":["nvenc"],"av1":["nvenc"]}})");
  decoders.write(R"({"decode":{"h265":["mf_hevc"],"av1":["mf_av1"]}})");
  // Hiding the mask function makes the wrapper work out the decode mask from the decoder text. All
  // three codecs can be encoded but only h265 and av1 decoded, so h264 drops out of the result.
  VideoFFI hidden(over(MARLUNE_VIDEO_VARIANT_SCRIPTED_TEXTS, {{"video_get_decode_mask", nullptr}}));
  ASSERT_TRUE(hidden.isLoaded());
  EXPECT_EQ(hidden.getSupportedCodecs(),
            (std::set<VideoCodecType>{VideoCodecType::h265, VideoCodecType::av1}));
  ::unsetenv("MARLUNE_VIDEO_DECODERS_FILE");
  // Neither probe yields its section: the decode mask is H.264 alone.
  encoders.write(R"({"other":{}})");
  EXPECT_EQ(hidden.getSupportedCodecs(), std::set<VideoCodecType>{});
  const auto report = hidden.engineReport();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->decodeMask, 1u);
  EXPECT_TRUE(report->videoConfig.has_value());
}

// ----- frames, through replaced decode and free functions -----

struct FrameScript {
  // The engine calls plain function pointers that carry no object, so the script and its records
  // have to be static.
  static inline std::int32_t width = 0, height = 0, length = 0;
  static inline std::vector<std::pair<std::uint8_t*, std::int32_t>> freed;
  static inline std::vector<std::string> users;
  static std::uint8_t* decode(const char* user, std::int32_t* w, std::int32_t* h, std::int32_t* n) {
    users.emplace_back(user != nullptr ? user : "(null)");
    // A negative length stands for an engine that has no frame: null is returned and the out
    // parameters are left alone.
    if (length < 0) {
      return nullptr;
    }
    *w = width;
    *h = height;
    *n = length;
    // At least one byte is allocated, so a frame of length 0 still has a real pointer that the
    // wrapper must give back. It comes from malloc because release() uses free.
    auto* p =
        static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(std::max(length, 1))));
    // Each byte holds its own index, so a test can tell copied data from old buffer contents.
    for (std::int32_t i = 0; i < length; ++i) {
      p[i] = static_cast<std::uint8_t>(i);
    }
    return p;
  }
  static void release(std::uint8_t* p, std::int32_t n) {
    // Recorded before the memory is freed. The tests use the number of entries and their lengths.
    freed.emplace_back(p, n);
    std::free(p);
  }
  static std::uint8_t* preview(std::int32_t* w, std::int32_t* h, std::int32_t* n) {
    // Previews share the scripted size and are logged under the user name "preview".
    return decode("preview", w, h, n);
  }
};

VideoFFI& scriptedFrames() {
  // Only three functions are replaced, and other names still resolve in the scripted build. The
  // signatures must match what the wrapper calls, because the cast through void* hides any
  // difference from the compiler.
  static VideoFFI ffi(
      over(MARLUNE_VIDEO_VARIANT_SCRIPTED_TEXTS,
           {{"video_decode_video_frame", reinterpret_cast<void*>(&FrameScript::decode)},
            {"video_free_decoded_frame", reinterpret_cast<void*>(&FrameScript::release)},
            {"video_take_preview_frame", reinterpret_cast<void*>(&FrameScript::preview)}}));
  return ffi;
}

TEST(VideoFfiFrames, MalformedFramesAreFreedWithTheirLength) {
  struct Case {
    std::int32_t width, height, length;
  };
  // A zero width, a zero height, a zero length and a negative width. Each frame is refused, yet
  // its buffer must be released exactly once and with the length the engine gave, even when that
  // is 0.
  for (const Case c : {Case{0, 4, 64}, Case{4, 0, 64}, Case{4, 4, 0}, Case{-1, 4, 8}}) {
    FrameScript::width = c.width;
    FrameScript::height = c.height;
    FrameScript::length = c.length;
    FrameScript::freed.clear();
    EXPECT_FALSE(scriptedFrames().decodeVideoFrame("u1").has_value());
    ASSERT_EQ(FrameScript::freed.size(), 1u);
    EXPECT_EQ(FrameScript::freed[0].second, c.length);
  }
  FrameScript::length = -1;  // a null pointer: nothing to free
  FrameScript::freed.clear();
  EXPECT_FALSE(scriptedFrames().decodeVideoFrame("u1").has_value());
  EXPECT_TRUE(FrameScript::freed.empty());
}

TEST(VideoFfiFrames, ReuseBufferIsFilledWhenItsLengthMatches) {
  FrameScript::width = 2;
  FrameScript::height = 2;
  // A 2 by 2 frame at four bytes per pixel: 2 * 2 * 4 = 16.
  FrameScript::length = 16;
  FrameScript::freed.clear();
  FrameScript::users.clear();
  std::vector<std::uint8_t> reuse(16, 0xee);
  // Taken before the call so that the address can be compared afterwards. The same address in the
  // frame means the caller's storage was used and no new buffer was made.
  const auto* storage = reuse.data();
  auto frame = scriptedFrames().decodeVideoFrame(QStringLiteral("usér"), &reuse);
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(frame->isWellFormed());
  EXPECT_EQ(frame->bytes.data(), storage);
  // The buffer was filled with 0xee, so 15 here proves that the engine's bytes were copied in.
  EXPECT_EQ(frame->bytes[15], 15);
  // The accented letter checks that the id reaches the engine as UTF-8.
  EXPECT_EQ(FrameScript::users.back(), "usér");
  ASSERT_EQ(FrameScript::freed.size(), 1u);
  EXPECT_EQ(FrameScript::freed[0].second, 16);

  // Eight bytes do not match the 16 of the frame, so this buffer must be passed over and not
  // resized.
  std::vector<std::uint8_t> small(8);
  frame = scriptedFrames().decodeVideoFrame("u1", &small);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(small.size(), 8u);  // untouched: a new buffer was taken
  EXPECT_EQ(frame->bytes.size(), 16u);

  // The preview path has its own native function, but the script still gives it the 2 by 2 frame.
  const auto preview = scriptedFrames().takePreviewFrame();
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->width, 2);
}

}  // namespace
}  // namespace marlune::voice
