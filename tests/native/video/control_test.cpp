// The coding settings: codec refusal, presets, the configuration text, and
// the negotiated values under a congestion window.
#include "marlune/video_coding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace marlune::video {
namespace {

// A device directory with no render node, so the probe is the same everywhere.
ProbeOptions noRenderNode() {
  return {(std::filesystem::temp_directory_path() / "marlune-no-such-dri").string()};
}

TEST(CodingControl, SetCodecRefusesWhatCannotBeEncoded) {
  CodingControl control;
  // Before init even H.264 is refused, since nothing is known yet about what can be encoded.
  EXPECT_FALSE(control.setCodec(1));
  EXPECT_EQ(control.lastError(), "video coding is not initialised");
  control.init(noRenderNode());
  ASSERT_TRUE(control.initialized());

  const std::string node = "no VA-API render node in " + noRenderNode().driDirectory;
  struct Case {
    std::uint8_t value;
    bool accepted;
    std::string error;  // a prefix of lastError when refused
  };
  // H.264 is accepted first, so the codec stays H.264 through each refusal after it. The AV1 text
  // stops after the backend's key because only the start of the message is compared, which leaves
  // the reason open.
  const Case cases[] = {
      {1, true, ""},
      {2, false, "H.265 cannot be encoded on this system (vaapi_h265: " + node + ")"},
      {3, false, "AV1 cannot be encoded on this system (vaapi_av1: "},
      {0, false, "unknown codec 0"},
      {4, false, "unknown codec 4"},
      {255, false, "unknown codec 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.value));
    EXPECT_EQ(control.setCodec(c.value), c.accepted);
    EXPECT_EQ(control.codec(), Codec::H264);
    if (!c.accepted) {
      // rfind with position 0 can match only at the start, so a result of 0 means that lastError
      // begins with the text.
      EXPECT_EQ(control.lastError().rfind(c.error, 0), 0u) << control.lastError();
    }
  }
  // The masks add up codecBit values: 1 is H.264 alone, and 7 is 1 + 2 + 4, so H.265 and AV1 can
  // be decoded although they cannot be encoded here.
  EXPECT_EQ(control.encodeMask(), 1u);
  EXPECT_EQ(control.decodeMask(), 7u);
}

TEST(CodingControl, TheProbeRunsOnce) {
  CodingControl control;
  control.init(noRenderNode());
  const std::string first = control.probeResult().encoderText();
  // The second init names another directory, yet the first result must stay.
  control.init({"/elsewhere"});
  EXPECT_EQ(control.probeResult().encoderText(), first);
}

TEST(CodingControl, EachPresetGivesItsValuesInTheConfiguration) {
  struct Case {
    std::uint8_t value;
    int width, height, fps;
    std::uint32_t bitrate;
  };
  const Case cases[] = {
      {0, 1280, 720, 30, 2'000'000},
      {1, 1920, 1080, 30, 4'000'000},
      {2, 1920, 1080, 60, 6'000'000},
      {3, 1920, 1080, 120, 10'000'000},
  };
  CodingControl control;
  control.init(noRenderNode());
  // Medium is the quality before one is set.
  EXPECT_EQ(control.quality(), Quality::Medium);
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.value));
    ASSERT_TRUE(control.setQuality(c.value));
    EXPECT_EQ(static_cast<int>(control.quality()), c.value);
    const auto j = nlohmann::json::parse(control.configText());
    EXPECT_EQ(j["preset"], c.value);
    EXPECT_EQ(j["width"], c.width);
    EXPECT_EQ(j["height"], c.height);
    EXPECT_EQ(j["fps"], c.fps);
    // No network window is set in this test, so the negotiated values equal the preset and bitrate
    // equals max_bitrate.
    EXPECT_EQ(j["bitrate"], c.bitrate);
    EXPECT_EQ(j["max_bitrate"], c.bitrate);
    EXPECT_EQ(j["negotiated_width"], c.width);
    EXPECT_EQ(j["negotiated_height"], c.height);
    EXPECT_EQ(j["negotiated_fps"], c.fps);
    EXPECT_EQ(j["codec_name"], "H.264");
    EXPECT_EQ(j["actual_codec_name"], "H.264");
    EXPECT_EQ(j["backend"], "openh264");
    EXPECT_EQ(j["hardware"], false);
  }
  EXPECT_FALSE(control.setQuality(4));
  EXPECT_EQ(control.lastError(), "unknown quality preset 4");
  // The refused preset leaves the one set by the last row, value 3.
  EXPECT_EQ(control.quality(), Quality::Ultra);
}

// A window of w bytes at 100 ms carries 80 * w bits per second; 90 % go to video.
NetworkWindow windowFor(std::uint64_t videoBitrate) {
  // Turns the sum round. For 500'000 the divisions give 555'555 and then 6'944, and adding 1 makes
  // 6'945 bytes. These carry 555'600 bits per second, of which 90 % is 500'040. Without the 1, the
  // rounding down would leave slightly less than the budget asked for.
  return {videoBitrate * 10 / 9 / 80 + 1, 100'000};
}

TEST(Negotiation, FollowsTheCongestionWindow) {
  struct Case {
    Quality quality;
    std::uint64_t budget;  // what the window leaves for video
    Negotiated want;
  };
  // The bit rate follows the budget between 150'000 and the preset's own rate: Low at 3'000'000
  // stays at 2'000'000, and Medium at 100'000 is raised to 150'000. The frame rate gives way
  // before the size: High at 4'000'000 drops from 60 to 30 but keeps 1920 x 1080. Below that the
  // size goes down in steps.
  const Case cases[] = {
      {Quality::Medium, 4'000'000, {1920, 1080, 30, 4'000'000}},
      {Quality::Medium, 3'000'000, {1920, 1080, 30, 3'000'000}},
      {Quality::Medium, 2'000'000, {1280, 720, 30, 2'000'000}},
      {Quality::Medium, 500'000, {640, 360, 30, 500'000}},
      {Quality::Medium, 100'000, {320, 180, 30, 150'000}},
      {Quality::High, 5'000'000, {1920, 1080, 60, 5'000'000}},
      {Quality::High, 4'000'000, {1920, 1080, 30, 4'000'000}},
      {Quality::Ultra, 9'000'000, {1920, 1080, 60, 9'000'000}},
      {Quality::Low, 3'000'000, {1280, 720, 30, 2'000'000}},
      {Quality::Low, 700'000, {960, 540, 30, 700'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.quality)) + " at " + std::to_string(c.budget));
    EXPECT_EQ(negotiate(presetFor(c.quality), windowFor(c.budget)), c.want);
  }
  // No window, or one without a round-trip time, leaves the preset alone.
  EXPECT_EQ(negotiate(presetFor(Quality::High), std::nullopt),
            (Negotiated{1920, 1080, 60, 6'000'000}));
  // Bytes per round trip give no rate when the round-trip time is 0.
  EXPECT_EQ(negotiate(presetFor(Quality::High), NetworkWindow{1000, 0}),
            (Negotiated{1920, 1080, 60, 6'000'000}));
}

TEST(Negotiation, TheConfigurationFollowsAShrinkingWindow) {
  CodingControl control;
  control.init(noRenderNode());
  ASSERT_TRUE(control.setQuality(2));
  Negotiated previous = control.negotiated();
  bool shrank = false;
  // At 50 ms a byte of window is worth 160 bits per second. The first window carries 32'000'000,
  // far above the preset's 6'000'000. The last one lies between 500 and 667 bytes, at most about
  // 107'000, which is under the floor of 150'000. The loop thus passes through the whole range.
  for (std::uint64_t window = 200'000; window >= 500; window = window * 3 / 4) {
    control.setNetworkWindow(NetworkWindow{window, 50'000});
    const Negotiated n = control.negotiated();
    // A smaller window may leave a value as it is but must not raise it.
    EXPECT_LE(n.bitrate, previous.bitrate);
    EXPECT_LE(n.width, previous.width);
    EXPECT_LE(n.fps, previous.fps);
    shrank = shrank || n.width < 1920;
    const auto j = nlohmann::json::parse(control.configText());
    EXPECT_EQ(j["width"], 1920);  // the preset's own stay
    EXPECT_EQ(j["fps"], 60);
    EXPECT_EQ(j["negotiated_width"], n.width);
    EXPECT_EQ(j["negotiated_height"], n.height);
    EXPECT_EQ(j["negotiated_fps"], n.fps);
    // Unlike width and fps, the bitrate key carries the negotiated value.
    EXPECT_EQ(j["bitrate"], n.bitrate);
    previous = n;
  }
  EXPECT_TRUE(shrank);
  EXPECT_EQ(previous, (Negotiated{320, 180, 30, 150'000}));
  // Taking the window away brings the full preset back at once; nothing of the narrow one lingers.
  control.setNetworkWindow(std::nullopt);
  EXPECT_EQ(control.negotiated(), (Negotiated{1920, 1080, 60, 6'000'000}));
}

TEST(CodingControl, MakesAnEncoderAtTheNegotiatedValues) {
  CodingControl control;
  control.init(noRenderNode());
  ASSERT_TRUE(control.setQuality(0));
  // The window is set before makeEncoder, which takes the values negotiated by then. A budget of
  // 500'000 brings the preset's 1280 x 720 down to 640 x 360.
  control.setNetworkWindow(windowFor(500'000));
  auto encoder = control.makeEncoder();
  EXPECT_EQ(encoder->backend(), "openh264");
  EXPECT_EQ(encoder->codec(), Codec::H264);
  EXPECT_EQ(encoder->settings().width, 640);
  EXPECT_EQ(encoder->settings().height, 360);
  EXPECT_EQ(encoder->settings().bitrate, 500'000u);
  const auto j = nlohmann::json::parse(control.configText());
  EXPECT_EQ(j["actual_codec_name"], "H.264");
  EXPECT_EQ(j["backend"], "openh264");
}

TEST(Codes, ValuesKeysAndBits) {
  EXPECT_EQ(codecFromValue(1), Codec::H264);
  EXPECT_EQ(codecFromValue(3), Codec::Av1);
  EXPECT_FALSE(codecFromValue(7));
  // The codec values 1, 2 and 3 map to separate bits, so a mask can hold several codecs.
  EXPECT_EQ(codecBit(Codec::H264), 1u);
  EXPECT_EQ(codecBit(Codec::H265), 2u);
  EXPECT_EQ(codecBit(Codec::Av1), 4u);
  EXPECT_STREQ(codecKey(Codec::H265), "h265");
  EXPECT_STREQ(codecLabel(Codec::Av1), "AV1");
  EXPECT_EQ(qualityFromValue(3), Quality::Ultra);
  EXPECT_FALSE(qualityFromValue(9));
}

TEST(Negotiation, APictureKeptAtItsOwnSizeIsScaledDownOnlyToFit) {
  struct Case {
    int width, height;
    Negotiated negotiated;
    int wantWidth, wantHeight;
  };
  // Both sides shrink by one factor, the one that makes the tighter side fit. For 1000 x 1000 it
  // is 720 / 1000, giving 720 x 720; for 3000 x 700 it is 1920 / 3000 = 0.64, giving 1920 x 448.
  // Odd sizes are rounded down to even ones, and small pictures are not enlarged except to reach
  // 16.
  const Case cases[] = {
      {320, 240, {1280, 720, 30, 2'000'000}, 320, 240},     // fits: kept
      {2560, 1440, {1280, 720, 30, 2'000'000}, 1280, 720},  // same aspect: the box
      {1000, 1000, {1280, 720, 30, 2'000'000}, 720, 720},   // taller than the box
      {3000, 700, {1920, 1080, 30, 4'000'000}, 1920, 448},  // wider than the box
      {321, 241, {1280, 720, 30, 2'000'000}, 320, 240},     // even sizes
      {8, 8, {1280, 720, 30, 2'000'000}, 16, 16},           // at least 16 x 16
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitPicture(c.width, c.height, c.negotiated),
              std::make_pair(c.wantWidth, c.wantHeight))
        << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace marlune::video
