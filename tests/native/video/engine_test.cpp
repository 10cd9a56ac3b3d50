// The engine's parts without a display: cameras and their failures, the
// permission check, the slots shared with pop-out windows,
// and the engine with the synthetic camera (preview, orientation, the own id's
// local picture over the voice-server double).
#include "engine.h"
#include "camera.h"
#include "marlune/video_synthetic.h"
#include "picture_checks.h"
#include "popout_slots.h"
#include "screen.h"
#include "sfu_double.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace marlune::video::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The engine is read by pulling (previews, decoded pictures) and tells
// nothing: its waits check again on a back-off.
using testing_support::pollUntil;

// A directory of its own for one test, removed with its contents when the object goes out of
// scope.
class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "marlune-video-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and returns that
    // same buffer. The path copies it before t ends.
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text = "") const {
    // Parent directories are made first because ofstream does not create them.
    fs::create_directories((path_ / name).parent_path());
    std::ofstream(path_ / name) << text;
  }

 private:
  fs::path path_;
};

// Without a render node VA-API cannot be used, so the engine tests do not depend on the graphics
// hardware of the machine.
ProbeOptions noRenderNodes() {
  return {(fs::temp_directory_path() / "marlune-no-such-dri").string()};
}

TEST(Cameras, OpenFailuresSayWhy) {
  struct Case {
    int error;
    const char* text;
  };
  // Errors that mean the same to the user share a text: ENOENT with ENODEV, and EACCES with EPERM.
  // Others, such as EIO, fall back to the system's own description.
  const Case cases[] = {
      {EBUSY, "camera /dev/video0 is busy: another program is using it"},
      {ENOENT, "camera /dev/video0 is not connected"},
      {ENODEV, "camera /dev/video0 is not connected"},
      {EACCES, "no permission to open camera /dev/video0 (is the user in the video group?)"},
      {EPERM, "no permission to open camera /dev/video0 (is the user in the video group?)"},
      {EIO, "cannot open camera /dev/video0: Input/output error"},
  };
  for (const auto& c : cases) EXPECT_EQ(cameraOpenErrorText("/dev/video0", c.error), c.text);
}

TEST(Cameras, OnlyCaptureDevicesAreListedAndOthersFailToOpen) {
  TempDir dir;
  dir.write("video0");  // a plain file: opens, but is no capture device
  // Neither this name nor the next is the word video followed by a number.
  dir.write("videos");
  dir.write("audio1");
  EXPECT_TRUE(listV4l2Cameras(dir.path().string()).empty());
  // Both opens must fail before a frame could be delivered, so empty sinks are enough.
  CaptureSinks none;
  try {
    openV4l2Camera((dir.path() / "video0").string(), {}, none);
    ADD_FAILURE() << "a plain file opened as a camera";
  } catch (const CaptureError& e) {
    EXPECT_EQ(std::string(e.what()),
              "camera " + (dir.path() / "video0").string() + " is not a video capture device");
  }
  try {
    openV4l2Camera((dir.path() / "video7").string(), {}, none);
    ADD_FAILURE() << "a missing device opened";
  } catch (const CaptureError& e) {
    EXPECT_EQ(std::string(e.what()),
              "camera " + (dir.path() / "video7").string() + " is not connected");
  }
}

TEST(Cameras, PermissionAnswers) {
  TempDir empty, one;
  one.write("video0");
  one.write("video1");
  // Whether a device may be opened is answered by these functions, so the result does not depend
  // on the rights of the user running the test.
  auto never = [](const std::string&) { return false; };
  auto onlyVideo1 = [](const std::string& p) { return p.ends_with("video1"); };
  struct Case {
    std::string dir;
    bool sandboxed;
    std::function<bool(const std::string&)> mayOpen;
    int want;
  };
  // An answer of 0 means nothing stands in the way, 1 that the devices found may not be opened,
  // and 2 that a sandbox shows none. One device that opens is enough for 0, as the last row shows
  // with video1. Being sandboxed changes the answer only while no device is visible.
  const Case cases[] = {
      {empty.path().string(), false, never, 0},  // no camera at all
      {empty.path().string(), true, never, 2},   // a sandbox that shows no device
      {one.path().string(), false, never, 1},    // devices that may not be opened
      {one.path().string(), true, never, 1},    {one.path().string(), false, onlyVideo1, 0},
  };
  for (const auto& c : cases) {
    PermissionProbe p{c.dir, c.sandboxed, c.mayOpen};
    EXPECT_EQ(cameraPermission(p), c.want) << c.dir << " sandboxed " << c.sandboxed;
  }
}

TEST(Cameras, TheListTextCarriesIdsNamesAndIntegerCapabilities) {
  const std::vector<CameraInfo> cams = {
      {"/dev/video0", "Cam", {{1280, 720, 30, "YUYV"}, {640, 480, 60, ""}}}};
  // An empty pixel format becomes null in the text, and the frame rate must be written as 30, not
  // 30.0.
  const auto j = nlohmann::json::parse(camerasText(cams));
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["id"], "/dev/video0");
  EXPECT_EQ(j[0]["name"], "Cam");
  ASSERT_EQ(j[0]["capabilities"].size(), 2u);
  EXPECT_TRUE(j[0]["capabilities"][0]["fps"].is_number_integer());
  EXPECT_EQ(j[0]["capabilities"][0]["pixel_format"], "YUYV");
  EXPECT_TRUE(j[0]["capabilities"][1]["pixel_format"].is_null());
}

TEST(Cameras, PortraitCropKeepsTheCentre) {
  Picture p;
  p.width = 64;
  p.height = 32;
  p.rgba.assign(64 * 32 * 4, 0);
  for (int y = 0; y < 32; ++y)
    p.rgba[(static_cast<std::size_t>(y) * 64 + 32) * 4] = 200;  // a line at x 32
  cropToPortrait(p);
  EXPECT_EQ(p.height, 32);
  // A picture 32 high keeps 18 columns, which is 9 to 16. The cut starts at (64 - 18) / 2 = 23, so
  // the line at x 32 moves to x 9.
  EXPECT_EQ(p.width, 18);
  ASSERT_TRUE(p.wellFormed());
  EXPECT_EQ(p.rgba[(9) * 4], 200);  // the centre line is in the middle now
  Picture square{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 1)};
  cropToPortrait(square);
  // A square picture is left as wide as it was.
  EXPECT_EQ(square.width, 16);
}

TEST(Screens, WithoutADisplayListsAreEmptyAndSharesFail) {
  const char* was = std::getenv("DISPLAY");
  // The value is copied because the pointer from getenv may no longer be valid after unsetenv.
  const std::string saved = was ? was : "";
  unsetenv("DISPLAY");
  EXPECT_TRUE(listMonitors().empty());
  EXPECT_TRUE(listWindows().empty());
  try {
    openScreenCapture(0, 1, 30, {});
    ADD_FAILURE() << "a share started without a display";
  } catch (const CaptureError& e) {
    EXPECT_EQ(std::string(e.what()),
              "no X display (DISPLAY is not set); native Wayland windows cannot be shared");
  }
  // The environment belongs to the whole process, so later tests would otherwise run without a
  // display.
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

// Fills each byte with v, alpha included. The cast makes the product a size_t, so it is not
// computed as int.
Picture solid(int w, int h, std::uint8_t v) {
  return Picture{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, v)};
}

// Reader and publisher meet in shared memory. take() claims a slot for a user and marks interest,
// publishOnce() asks the source for something newer for each claimed slot, and the next take()
// fetches it. The test plays the source by changing generation and current, which the callback
// captures by reference.
TEST(PopoutSlots, AReaderGetsEachNewFrameOnceWhileItReads) {
  std::uint64_t generation = 0;
  Picture current = solid(64, 32, 7);
  int asked = 0;
  // The source gets the generation already known for the user and answers only when it has a later
  // one, so an unchanged picture is not copied again.
  auto publisher = std::make_unique<SlotPublisher>(
      [&](const std::string& user,
          std::uint64_t after) -> std::optional<std::pair<std::uint64_t, Picture>> {
        ++asked;
        if (user != "alice" || generation <= after) return std::nullopt;
        return std::make_pair(generation, current);
      });
  // The objects are private to the user.
  struct stat st {};
  ASSERT_EQ(stat(("/dev/shm" + slotTableName(getuid(), getpid())).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  SlotReader reader(getpid());
  // Nothing has been published yet, so this first take can only leave the request behind.
  EXPECT_FALSE(reader.take("alice"));  // claims the slot
  EXPECT_EQ(publisher->requested(), std::vector<std::string>{"alice"});
  generation = 1;
  // The claim counts as a read, so the first frame is written before one was ever fetched.
  EXPECT_EQ(publisher->publishOnce(), 1);
  EXPECT_EQ(publisher->publishOnce(), 0);  // nobody read since
  auto got = reader.take("alice");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 64);
  EXPECT_EQ(got->rgba, current.rgba);
  EXPECT_FALSE(reader.take("alice"));  // the same frame is not given twice
  // Alice holds the first slot, number 0, and its frame object exists now that a frame was
  // published.
  ASSERT_EQ(stat(("/dev/shm" + slotFrameName(getuid(), getpid(), 0)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A larger frame grows the slot.
  current = solid(320, 240, 9);
  generation = 2;
  EXPECT_EQ(publisher->publishOnce(), 1);
  // The frame has grown from 8,192 to 307,200 bytes, so the reader cannot go on with the size it
  // saw before.
  got = reader.take("alice");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 320);
  EXPECT_EQ(got->rgba, current.rgba);

  // A released slot is no longer filled.
  reader.release("alice");
  EXPECT_TRUE(publisher->requested().empty());
  // The count starts again to show that the source is not even asked for a released slot, although
  // generation 3 is waiting.
  asked = 0;
  generation = 3;
  EXPECT_EQ(publisher->publishOnce(), 0);
  EXPECT_EQ(asked, 0);

  // Once the publisher ends, its objects are gone.
  EXPECT_FALSE(reader.take("alice"));
  // Ending the publisher removes the names of its objects. A reader that comes later finds no
  // table and gets nothing, without an exception.
  publisher.reset();
  EXPECT_NE(stat(("/dev/shm" + slotTableName(getuid(), getpid())).c_str(), &st), 0);
  SlotReader late(getpid());
  EXPECT_FALSE(late.take("alice"));
}

TEST(PopoutSlots, ATableOthersCouldReadIsRefused) {
  SlotPublisher publisher([](const std::string&, std::uint64_t) {
    return std::optional<std::pair<std::uint64_t, Picture>>(std::make_pair(1, solid(16, 16, 1)));
  });
  const std::string path = "/dev/shm" + slotTableName(getuid(), getpid());
  // Mode 0644 lets other users read the table. The reader must refuse it before it claims a slot,
  // so requested() stays empty.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  SlotReader reader(getpid());
  EXPECT_FALSE(reader.take("bob"));
  EXPECT_TRUE(publisher.requested().empty());
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  // The refusal is not remembered: the same reader tries again and now claims a slot. It gets the
  // picture after the next publish.
  EXPECT_FALSE(reader.take("bob"));
  EXPECT_EQ(publisher.publishOnce(), 1);
  EXPECT_TRUE(reader.take("bob"));
}

// The device directory does not exist, so cameras of the machine running the test are not found
// and only the synthetic one is left.
EngineOptions synthetic() {
  EngineOptions o;
  o.syntheticCamera = true;
  o.probe = noRenderNodes();
  o.deviceDir = (fs::temp_directory_path() / "marlune-no-such-dev").string();
  return o;
}

TEST(EngineCamera, ThePreviewRunsWithoutASessionAndFollowsTheOrientation) {
  Engine e(synthetic());
  ASSERT_TRUE(e.init());
  EXPECT_FALSE(e.takePreview());
  ASSERT_TRUE(e.startPreview(""));
  std::optional<Picture> p;
  // Frames arrive from the running camera in their own time, so the preview is polled. The lambda
  // keeps the picture it took in p for the checks below.
  ASSERT_TRUE(pollUntil([&] { return (p = e.takePreview()).has_value(); }));
  EXPECT_EQ(p->width, 1280);
  EXPECT_EQ(p->height, 720);
  EXPECT_TRUE(readFrameCounter(*p).has_value());
  e.setOrientation(kOrientationPortraitOrSquare);
  // Pictures made before the change may still come out in landscape, so this waits for the first
  // one that is higher than wide.
  ASSERT_TRUE(pollUntil([&] { return (p = e.takePreview()) && p->height > p->width; }));
  EXPECT_EQ(p->width, 720);
  EXPECT_EQ(p->height, 1280);
  e.stopPreview();
  // A frame left over from before the stop must not be handed out.
  EXPECT_FALSE(e.takePreview());
}

TEST(EngineCamera, CaptureErrorsAreTakenOnce) {
  struct Case {
    EngineOptions options;
    std::string id;
    std::string error;
  };
  EngineOptions none = synthetic();
  none.syntheticCamera = false;
  const std::string dev = synthetic().deviceDir;
  // With neither a synthetic camera nor a device directory there is nothing to choose from. An id
  // that is a device path is reported as not connected, while another unknown id is reported as
  // missing.
  const Case cases[] = {
      {none, "", "no camera found"},
      {synthetic(), dev + "/video3", "camera " + dev + "/video3 is not connected"},
      {synthetic(), "front", "no camera with id front"},
  };
  for (const auto& c : cases) {
    Engine e(c.options);
    ASSERT_TRUE(e.init());
    EXPECT_FALSE(e.startCamera(c.id));
    EXPECT_FALSE(e.cameraOn());
    EXPECT_EQ(e.takeCaptureError(), c.error);
    // Taking the error clears it. The failed preview below then has to set it again.
    EXPECT_FALSE(e.takeCaptureError());
    EXPECT_FALSE(e.startPreview(c.id));
    EXPECT_EQ(e.takeCaptureError(), c.error);
  }
}

TEST(EngineCamera, ConnectBeforeInitIsRefused) {
  Engine e(synthetic());
  ConnectParams p;
  p.endpoint = "127.0.0.1:1";
  EXPECT_FALSE(e.connect(p));
  // The error shows that init is checked first, so the endpoint needs no server behind it.
  EXPECT_EQ(e.lastError(), "video engine is not initialised (video_init first)");
}

// The double and the tokens minted below must use the same key, or the server could not accept
// them.
const std::vector<std::uint8_t> kTokenKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(EngineCamera, TheOwnIdGivesTheLocalCameraInASessionAndTheOtherSideReceivesIt) {
  sfu_double::Options o;
  o.tokenKey = kTokenKey;
  sfu_double::SfuDouble sfu(o);
  std::string error;
  ASSERT_TRUE(sfu.start(&error)) << error;
  // Each token is minted for one server, one channel and one user, so alice and bob need their
  // own.
  auto params = [&](const std::string& user) {
    ConnectParams p;
    p.endpoint = sfu.endpoint();
    p.channelId = "room";
    p.userId = user;
    p.token = sfu_double::mintVoiceToken(kTokenKey, sfu.serverId(), "room", user);
    const auto fp = sfu.fingerprint();
    std::copy(fp.begin(), fp.end(), p.fingerprint.begin());
    return p;
  };
  // Both engines get the same channel key. setChannelKey takes a pointer without a length, so the
  // buffer must be as long as the engine expects.
  const std::vector<std::uint8_t> key(32, 0x33);
  Engine a(synthetic()), b(synthetic());
  for (Engine* e : {&a, &b}) {
    ASSERT_TRUE(e->init());
    ASSERT_TRUE(e->control().setQuality(0));
    ASSERT_TRUE(e->setChannelKey(key.data()));
  }
  ASSERT_TRUE(a.connect(params("alice"))) << a.lastError().value_or("");
  ASSERT_TRUE(b.connect(params("bob"))) << b.lastError().value_or("");
  // The user's own id gives nothing while the camera is off, even inside a session.
  EXPECT_FALSE(a.decode("alice"));  // no camera yet
  ASSERT_TRUE(a.startCamera(kSyntheticCameraId));
  EXPECT_TRUE(a.cameraOn());
  std::optional<Picture> local;
  ASSERT_TRUE(pollUntil([&] { return (local = a.decode("alice")).has_value(); }));
  EXPECT_EQ(local->width, 1280);
  EXPECT_TRUE(readFrameCounter(*local).has_value());
  // Bob's pull asks the voice server for alice's video.
  std::optional<Picture> remote;
  // The remote picture has to be encoded, passed through the double and decoded, so this wait has
  // a bound of its own, 30 seconds. Each poll pulls again.
  ASSERT_TRUE(pollUntil([&] { return (remote = b.decode("alice")).has_value(); }, 30s));
  // It is not known which frame bob sees first. The counter read from the picture says which
  // synthetic picture to compare it with.
  const auto counter = readFrameCounter(*remote);
  ASSERT_TRUE(counter);
  EXPECT_TRUE(testing::matchesSynthetic(*remote, *counter));
  a.stopCamera();
  // Stopping the camera also drops the last local picture.
  EXPECT_FALSE(a.decode("alice"));
  a.disconnect();
  b.disconnect();
}

}  // namespace
}  // namespace marlune::video::engine
