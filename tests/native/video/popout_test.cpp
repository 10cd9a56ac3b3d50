// Frames for pop-out windows: a child process that only calls decode and free
// shows the sender's frames while its parent's engine is connected, and none
// once the parent has exited.
#include "../../support/child_process.h"
#include "engine.h"
#include "marlune_video_variants.h"
#include "sfu_double.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace marlune::video::engine {
namespace {

using marlune::testing::ChildProcess;

const std::vector<std::uint8_t> kTokenKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

std::string hex(const transport::Fingerprint& fp) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto b : fp) s += {d[b >> 4], d[b & 15]};
  return s;
}

TEST(Popout, AChildSeesItsParentsFramesWhileItRunsAndNoneAfter) {
  sfu_double::Options o;
  o.tokenKey = kTokenKey;
  sfu_double::SfuDouble sfu(o);
  std::string error;
  ASSERT_TRUE(sfu.start(&error)) << error;

  // Alice sends the synthetic camera from this process.
  EngineOptions options;
  options.syntheticCamera = true;
  options.probe.driDirectory =
      (std::filesystem::temp_directory_path() / "marlune-no-such-dri").string();
  Engine alice(options);
  ASSERT_TRUE(alice.init());
  ASSERT_TRUE(alice.control().setQuality(0));
  const std::vector<std::uint8_t> key(32, 0x33);
  ASSERT_TRUE(alice.setChannelKey(key.data()));
  ConnectParams p;
  p.endpoint = sfu.endpoint();
  p.channelId = "room";
  p.userId = "alice";
  p.token = sfu_double::mintVoiceToken(kTokenKey, sfu.serverId(), "room", "alice");
  const auto fp = sfu.fingerprint();
  std::copy(fp.begin(), fp.end(), p.fingerprint.begin());
  ASSERT_TRUE(alice.connect(p)) << alice.lastError().value_or("");
  ASSERT_TRUE(alice.startCamera(kSyntheticCameraId));

  // Bob's main window process, and its pop-out reading alice.
  auto host = std::make_unique<ChildProcess>(
      ::marlune::testing::builtFile(POPOUT_HOST_PATH),
      std::vector<std::string>{MARLUNE_VIDEO_LIBRARY, sfu.endpoint(),
                               sfu_double::mintVoiceToken(kTokenKey, sfu.serverId(), "room", "bob"),
                               hex(fp), "bob", ::marlune::testing::builtFile(POPOUT_READER_PATH),
                               "alice"});
  ASSERT_EQ(host->line(), "connected");
  int frames = 0;
  while (frames < 3) {
    const std::string line = host->line(60'000);
    ASSERT_EQ(line.rfind("frame ", 0), 0u) << line;
    const Preset& low = presetFor(Quality::Low);
    EXPECT_EQ(line, "frame " + std::to_string(low.width) + " " + std::to_string(low.height) + " " +
                        std::to_string(low.width * low.height * 4) + " synthetic");
    ++frames;
  }
  // The parent exits; the pop-out sees nothing more.
  host->closeInput();
  std::string line;
  do {
    line = host->line(60'000);
  } while (line.rfind("frame ", 0) == 0);
  EXPECT_EQ(line, "parent-gone");
  EXPECT_EQ(host->line(60'000), "after-exit 0");
  // The parent removed its slots when it ended.
  ASSERT_TRUE(host->wait());
  EXPECT_FALSE(std::filesystem::exists("/dev/shm" + slotTableName(getuid(), host->pid())));
  EXPECT_FALSE(std::filesystem::exists("/dev/shm" + slotFrameName(getuid(), host->pid(), 0)));
  alice.disconnect();
}

}  // namespace
}  // namespace marlune::video::engine
