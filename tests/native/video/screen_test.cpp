// Screen sources on the private X server of scripts/test-session (named by
// MARLUNE_TEST_X_DISPLAY): the monitor and window lists, window and monitor
// capture of a test window painted in known colours, failures, and a window
// shared through the voice-server double.
#include "screen.h"
#include "../../support/child_process.h"
#include "engine.h"
#include "sfu_double.h"
#include "test_paths.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace marlune::video::engine {
namespace {

using namespace std::chrono_literals;
using marlune::testing::ChildProcess;

using testing_support::Changes;
using testing_support::pollUntil;

constexpr int kWidth = 320, kHeight = 240;
constexpr const char* kTitle = "Marlune test window";

struct Rgb {
  int r, g, b;
};
// The quadrants: red, green over blue, white.
constexpr Rgb kQuadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Every quadrant's centre has its colour within the tolerance.
::testing::AssertionResult showsQuadrants(const Picture& p, int tolerance) {
  // The sampling below indexes rgba by width and height, so the size of the buffer has to be
  // checked first.
  if (!p.wellFormed()) return ::testing::AssertionFailure() << "not well-formed";
  for (int q = 0; q < 4; ++q) {
    // q % 2 picks the column and q / 2 the row. At 320x240 the four samples are (80, 60), (240,
    // 60), (80, 180) and (240, 180), far from the edges where scaling or coding would mix colours.
    const int x = (q % 2) * p.width / 2 + p.width / 4;
    const int y = (q / 2) * p.height / 2 + p.height / 4;
    const std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
    const int got[3] = {px[0], px[1], px[2]};
    const int want[3] = {kQuadrants[q].r, kQuadrants[q].g, kQuadrants[q].b};
    for (int c = 0; c < 3; ++c)
      if (std::abs(got[c] - want[c]) > tolerance)
        return ::testing::AssertionFailure() << "quadrant " << q << " channel " << c << " is "
                                             << got[c] << ", wanted " << want[c];
  }
  return ::testing::AssertionSuccess();
}

// Each test gets its own painted window in a child process, and its X window id in handle_.
// Without a private X server the tests are skipped, so they do not fall back to the user's own
// display.
class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("MARLUNE_TEST_X_DISPLAY");
    if (!display || !*display)
      GTEST_SKIP() << "no private X server (run under scripts/test-session)";
    // This has to come before the child starts, since xtestwin opens whatever display DISPLAY
    // names.
    setenv("DISPLAY", display, 1);
    window_ = std::make_unique<ChildProcess>(
        ::marlune::testing::builtFile(XTESTWIN_PATH),
        std::vector<std::string>{kTitle, std::to_string(kWidth), std::to_string(kHeight)});
    // xtestwin prints its line only after the first expose and paint, so the window is mapped and
    // drawn once the line is here. Its "error: no display" line fails the prefix check, which ends
    // the set-up.
    const std::string line = window_->line();
    ASSERT_EQ(line.rfind("window ", 0), 0u) << line;
    // Seven characters are cut, the length of "window ", which leaves the decimal id.
    handle_ = std::stoll(line.substr(7));
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, where window_ is still null and the reset does
    // nothing.
    window_.reset();
    unsetenv("DISPLAY");
  }

  // What a capture has delivered so far. The sinks write last, count and failure under the mutex,
  // and a test waits on them through waitUntil().
  struct Collected {
    std::mutex mutex;
    std::optional<Picture> last;
    int count = 0;
    std::optional<std::string> failure;
    Changes changes;  // told of each picture and failure

    template <class Pred>
    bool waitUntil(Pred done) {
      // The predicate runs with the mutex held, so it can read the fields directly but must not
      // lock the mutex itself.
      return changes.waitUntil([&] {
        std::lock_guard lock(mutex);
        return done();
      });
    }
  };
  // The sinks keep a reference to c, so c has to stay alive until the capture has been stopped.
  CaptureSinks sinks(Collected& c) {
    CaptureSinks s;
    s.picture = [&c](Picture&& p, std::uint64_t) {
      {
        std::lock_guard lock(c.mutex);
        c.last = std::move(p);
        ++c.count;
      }
      // Told after the lock is released, because the woken waiter takes the same mutex to run its
      // predicate.
      c.changes.notify();
    };
    s.failed = [&c](const std::string& why) {
      {
        std::lock_guard lock(c.mutex);
        c.failure = why;
      }
      c.changes.notify();
    };
    return s;
  }

  std::unique_ptr<ChildProcess> window_;
  std::int64_t handle_ = 0;
};

TEST_F(Screen, TheMonitorListMatchesTheScreen) {
  const auto monitors = listMonitors();
  // The sizes and the single entry are those of the test session's screen, so a session set up
  // with another screen needs new numbers here.
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].index, 0);
  EXPECT_EQ(monitors[0].width, 1280);
  EXPECT_EQ(monitors[0].height, 720);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_NE(monitors[0].handle, 0);
  const auto text = nlohmann::json::parse(monitorsText(monitors));
  EXPECT_EQ(text[0]["handle"], monitors[0].handle);
  EXPECT_EQ(text[0]["is_primary"], true);
}

TEST_F(Screen, TheWindowListHoldsTheWindowWithTitleProcessAndHandle) {
  const auto windows = listWindows();
  auto w = std::find_if(windows.begin(), windows.end(),
                        [&](const WindowInfo& i) { return i.handle == handle_; });
  ASSERT_NE(w, windows.end());
  EXPECT_EQ(w->title, kTitle);
  // The window sets only its process id, so this name has to be found from that id.
  EXPECT_EQ(w->processName, "xtestwin");
  EXPECT_EQ(w->width, kWidth);
  EXPECT_EQ(w->height, kHeight);
}

TEST_F(Screen, AWindowAndAMonitorAreCapturedInTheirColours) {
  Collected win;
  auto capture = openScreenCapture(1, handle_, 30, sinks(win));
  // Waiting for a second picture shows that the capture goes on after its first one.
  ASSERT_TRUE(win.waitUntil([&] { return win.count >= 2; }));
  capture->stop();
  // The fields are read without the mutex from here on, which relies on no sink running once
  // stop() has returned.
  EXPECT_EQ(win.last->width, kWidth);
  EXPECT_EQ(win.last->height, kHeight);
  // The tolerance is zero because captured pixels have not been through a codec.
  EXPECT_TRUE(showsQuadrants(*win.last, 0));

  Collected mon;
  capture = openScreenCapture(0, listMonitors().at(0).handle, 30, sinks(mon));
  ASSERT_TRUE(mon.waitUntil([&] { return mon.count >= 1; }));
  capture->stop();
  EXPECT_EQ(mon.last->width, 1280);
  EXPECT_EQ(mon.last->height, 720);
  // The window sits at (100, 50) on the screen.
  Picture cut{kWidth, kHeight, {}};
  for (int y = 0; y < kHeight; ++y) {
    // Row y of the window is screen row y + 50, starting at pixel 100. For y = 0 that is pixel 50
    // * 1280 + 100 = 64100, or byte 256400. Each row then gives 320 * 4 bytes to the cut.
    const auto* row = &mon.last->rgba[(static_cast<std::size_t>(y + 50) * 1280 + 100) * 4];
    cut.rgba.insert(cut.rgba.end(), row, row + kWidth * 4);
  }
  EXPECT_TRUE(showsQuadrants(cut, 0));
}

TEST_F(Screen, UnknownTargetsFailAndAClosedWindowEndsTheCapture) {
  struct Case {
    std::uint8_t kind;
    std::int64_t handle;
    std::string error;
  };
  // Kind 1 is a window and kind 0 a monitor; 4 is neither. The messages hold the handle in
  // decimal, so 0x7fff0001 reads as 2147418113.
  const Case cases[] = {
      {1, 0x7fff0001, "no window with handle " + std::to_string(0x7fff0001)},
      {0, 0x7fff0001, "no monitor with handle " + std::to_string(0x7fff0001)},
      {4, 1, "unknown screen target kind 4"},
  };
  for (const auto& c : cases) {
    try {
      // A bad target has to throw from the open call itself, so the sinks can be left empty.
      openScreenCapture(c.kind, c.handle, 30, {});
      ADD_FAILURE() << "started " << int(c.kind) << " " << c.handle;
    } catch (const CaptureError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  Collected win;
  auto capture = openScreenCapture(1, handle_, 30, sinks(win));
  window_.reset();  // the window closes
  // The capture is already running here, so the loss of its window comes through the failed sink
  // and not as an exception.
  ASSERT_TRUE(win.waitUntil([&] { return win.failure.has_value(); }));
  EXPECT_EQ(*win.failure, "the shared window was closed");
  capture->stop();
}

// The double gets this key in its options and the tokens are minted with it, so both sides have to
// use the same bytes.
const std::vector<std::uint8_t> kTokenKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

TEST_F(Screen, AWindowSharedThroughTheDoubleReachesTheOtherPartyInItsSizeAndColours) {
  sfu_double::Options o;
  o.tokenKey = kTokenKey;
  sfu_double::SfuDouble sfu(o);
  std::string error;
  ASSERT_TRUE(sfu.start(&error)) << error;
  // Both users join the same channel at the same endpoint; only the user id and the token minted
  // for it differ.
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
  EngineOptions options;
  // Points the probe at a path that is meant not to exist, so the result does not hang on the
  // machine's own graphics devices.
  options.probe.driDirectory =
      (std::filesystem::temp_directory_path() / "marlune-no-such-dri").string();
  Engine a(options), b(options);
  // Both engines are given the same channel key, as one has to read what the other sends.
  const std::vector<std::uint8_t> key(32, 0x42);
  for (Engine* e : {&a, &b}) {
    ASSERT_TRUE(e->init());
    ASSERT_TRUE(e->setChannelKey(key.data()));
  }
  ASSERT_TRUE(a.connect(params("alice"))) << a.lastError().value_or("");
  ASSERT_TRUE(b.connect(params("bob"))) << b.lastError().value_or("");
  ASSERT_TRUE(a.startScreen(1, handle_)) << a.takeCaptureError().value_or("");
  EXPECT_TRUE(a.screenOn());
  // The wait's predicate assigns this, so the picture checked below is the very one that ended the
  // wait.
  std::optional<Picture> got;
  // The engine is read by pulling, and tells nothing: checked again on a back-off.
  ASSERT_TRUE(pollUntil([&] { return (got = b.decode("alice")).has_value(); }, 30s));
  EXPECT_EQ(got->width, kWidth);
  EXPECT_EQ(got->height, kHeight);
  // The picture has been through lossy coding and colour conversion, so each channel may be off by
  // up to 40 of 255.
  EXPECT_TRUE(showsQuadrants(*got, 40));
  // An unknown handle fails with a capture error and stops the share.
  EXPECT_FALSE(a.startScreen(1, 0x7fff0002));
  EXPECT_EQ(a.takeCaptureError(), "no window with handle " + std::to_string(0x7fff0002));
  EXPECT_FALSE(a.screenOn());
  a.disconnect();
  b.disconnect();
}

}  // namespace
}  // namespace marlune::video::engine
