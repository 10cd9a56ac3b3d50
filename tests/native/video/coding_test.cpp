// Encoders and decoders round-trip synthetic pictures; bad input is refused.
#include "marlune/video_coding.h"
#include "marlune/video_synthetic.h"
#include "picture_checks.h"
#include "reference_encoder.h"

#include <gtest/gtest.h>

#include <string>

namespace marlune::video {
namespace {

using testing::matchesSynthetic;

// One pairing of an encoder with a decoder. The backend names are passed to createEncoder and
// createDecoder as they stand, except for the reference encoder, which is made by the test helper.
struct RoundTripCase {
  std::string encodeBackend;  // "reference" for libavcodec's own encoders
  std::string decodeBackend;
  Codec codec;
  int width;
  int height;
};

// GoogleTest wants unique names made of letters, digits and underscores, so the parts are joined
// like vaapi_libavcodec_h265_1280x720.
std::string caseName(const ::testing::TestParamInfo<RoundTripCase>& info) {
  const auto& c = info.param;
  return c.encodeBackend + "_" + c.decodeBackend + "_" + codecKey(c.codec) + "_" +
         std::to_string(c.width) + "x" + std::to_string(c.height);
}

// The source counts its pictures from 0, so the index in the returned vector is also the number
// that matchesSynthetic expects for that picture.
std::vector<Picture> syntheticPictures(int w, int h, int n) {
  SyntheticSource source(w, h);
  std::vector<Picture> out;
  for (int i = 0; i < n; ++i) out.push_back(source.next());
  return out;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Encodes six pictures first and decodes them afterwards with a fresh decoder. A machine that
// lacks the encoder skips the case instead of failing it.
TEST_P(RoundTrip, DecodesEachPictureAtItsSizeWithinTolerance) {
  const auto& c = GetParam();
  constexpr int kFrames = 6;
  const auto pictures = syntheticPictures(c.width, c.height, kFrames);
  std::vector<EncodedFrame> frames;
  if (c.encodeBackend == "reference") {
    auto reference = testing::ReferenceEncoder::create(c.codec, c.width, c.height);
    if (!reference)
      GTEST_SKIP() << "this libavcodec has no reference encoder for " << codecKey(c.codec);
    frames = reference->encodeAll(pictures);
  } else {
    // The probe says which backends really work on this machine. The case is skipped, with the
    // probe's own error as the reason, when the codec has no list or the list lacks this backend.
    const ProbeResult probed = probe();
    const auto* working = probed.encode.backendsFor(c.codec);
    if (!working ||
        std::find(working->begin(), working->end(), c.encodeBackend) == working->end()) {
      GTEST_SKIP() << c.encodeBackend << " cannot encode " << codecKey(c.codec)
                   << " here: " << probed.encode.errorFor(c.encodeBackend, c.codec).value_or("?");
    }
    // The render node found by the probe is passed on because vaapi refuses to start without one.
    EncoderSettings s{c.width, c.height, 30, 3'000'000, probed.renderNode};
    auto encoder = createEncoder(c.encodeBackend, c.codec, s);
    for (int i = 0; i < kFrames; ++i) frames.push_back(encoder->encode(pictures[i], i == 0));
  }
  // One frame must come out for each picture, or the indices used below would no longer match.
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
  EXPECT_TRUE(frames[0].keyframe);
  auto decoder = createDecoder(c.decodeBackend, c.codec);
  // Each frame must give its picture at once. Frame i is compared with synthetic picture i, so a
  // picture that is dropped or comes one call late fails here.
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_FALSE(frames[i].data.empty());
    const auto picture = decoder->decode(frames[i].data);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    EXPECT_TRUE(matchesSynthetic(*picture, static_cast<std::uint32_t>(i)));
  }
}

// H.264 codes blocks of 16 x 16, and 1080 and 360 are not multiples of 16: 1080 lines are coded as
// 1088. These sizes therefore also check that the padding is cut off again. openh264 appears only
// with H.264, so the other codecs come from vaapi or the reference encoders.
INSTANTIATE_TEST_SUITE_P(
    Coders, RoundTrip,
    ::testing::Values(RoundTripCase{"openh264", "openh264", Codec::H264, 1280, 720},
                      RoundTripCase{"openh264", "openh264", Codec::H264, 1920, 1080},
                      RoundTripCase{"openh264", "openh264", Codec::H264, 640, 360},
                      RoundTripCase{"openh264", "libavcodec", Codec::H264, 640, 360},
                      RoundTripCase{"vaapi", "openh264", Codec::H264, 1280, 720},
                      RoundTripCase{"vaapi", "libavcodec", Codec::H265, 1280, 720},
                      RoundTripCase{"reference", "libavcodec", Codec::H265, 640, 360},
                      RoundTripCase{"reference", "dav1d", Codec::Av1, 640, 360},
                      RoundTripCase{"reference", "libavcodec", Codec::Av1, 320, 180}),
    caseName);

TEST(Encoder, KeyframesComeFirstAndWhenAsked) {
  EncoderSettings s{320, 180, 30, 500'000, {}};
  auto encoder = createEncoder(kBackendOpenH264, Codec::H264, s);
  SyntheticSource source(320, 180);
  std::vector<bool> keys;
  // Only picture 3 is asked to be a keyframe, so the one at 0 is the encoder's own choice.
  for (int i = 0; i < 6; ++i) keys.push_back(encoder->encode(source.next(), i == 3).keyframe);
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, false}));
}

TEST(Encoder, ScalesPicturesOfAnotherSizeToItsOwn) {
  auto encoder = createEncoder(kBackendOpenH264, Codec::H264, {640, 360, 30, 1'000'000, {}});
  auto decoder = createDecoder(kBackendOpenH264, Codec::H264);
  SyntheticSource big(1280, 720);
  const auto picture = decoder->decode(encoder->encode(big.next(), true).data);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 640);
  EXPECT_EQ(picture->height, 360);
  // The counter drawn into the picture can still be read after it is halved from 1280 x 720 and
  // coded, and the first picture carries 0.
  EXPECT_EQ(readFrameCounter(*picture), 0u);
}

TEST(Encoder, RateChangesApplyAndBadRatesAreRefused) {
  auto encoder = createEncoder(kBackendOpenH264, Codec::H264, {320, 180, 30, 2'000'000, {}});
  encoder->setRate(300'000, 15);
  EXPECT_EQ(encoder->settings().bitrate, 300'000u);
  EXPECT_EQ(encoder->settings().fps, 15);
  EXPECT_THROW(encoder->setRate(0, 30), CodingError);
  // A refused rate leaves the earlier settings in force, and the encoder goes on working, as the
  // encode below shows.
  EXPECT_EQ(encoder->settings().bitrate, 300'000u);
  SyntheticSource source(320, 180);
  EXPECT_FALSE(encoder->encode(source.next(), true).data.empty());
}

TEST(Encoder, RefusesUnusableSettingsAndUnknownPairs) {
  struct Case {
    const char* backend;
    Codec codec;
    EncoderSettings settings;
    const char* text;
  };
  // Each row has one reason to be refused: an odd width, a size below 16, no frame rate, too low a
  // bit rate, a codec the backend does not encode, or an empty render node. The text is looked for
  // anywhere in the message.
  const Case cases[] = {
      {"openh264", Codec::H264, {321, 180, 30, 500'000, {}}, "even and at least 16 x 16"},
      {"openh264", Codec::H264, {8, 8, 30, 500'000, {}}, "even and at least 16 x 16"},
      {"openh264", Codec::H264, {320, 180, 0, 500'000, {}}, "frame rate"},
      {"openh264", Codec::H264, {320, 180, 30, 10, {}}, "bit rate"},
      {"openh264", Codec::H265, {320, 180, 30, 500'000, {}}, "openh264 has no H.265 encoder"},
      {"dav1d", Codec::Av1, {320, 180, 30, 500'000, {}}, "dav1d has no AV1 encoder"},
      {"vaapi", Codec::H264, {320, 180, 30, 500'000, {}}, "vaapi: no render node given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      createEncoder(c.backend, c.codec, c.settings);
      // Reached only when createEncoder did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const CodingError& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(createDecoder("openh264", Codec::Av1), CodingError);
  EXPECT_THROW(createDecoder("nvdec", Codec::H264), CodingError);
}

TEST(Encoder, RefusesPicturesThatAreNotWellFormed) {
  auto encoder = createEncoder(kBackendOpenH264, Codec::H264, {320, 180, 30, 500'000, {}});
  // A 320 x 180 RGBA picture needs 230,400 bytes, so 100 do not match its size.
  Picture bad{320, 180, std::vector<std::uint8_t>(100)};
  EXPECT_THROW(encoder->encode(bad, true), CodingError);
}

// Every decoder refuses or ignores what is not its stream, and recovers at the next keyframe.
TEST(Decoder, GarbageGivesNoPictureAndAKeyframeRecovers) {
  struct Case {
    const char* backend;
    Codec codec;
  };
  for (const Case c : {Case{"openh264", Codec::H264}, Case{"libavcodec", Codec::H265},
                       Case{"dav1d", Codec::Av1}, Case{"libavcodec", Codec::Av1}}) {
    SCOPED_TRACE(std::string(c.backend) + " " + codecKey(c.codec));
    std::vector<EncodedFrame> frames;
    const auto pictures = syntheticPictures(320, 180, 4);
    // H.264 frames come from openh264 itself. The other codecs need a reference encoder, and a
    // codec without one is passed over while the loop goes on.
    if (c.codec == Codec::H264) {
      auto encoder = createEncoder(kBackendOpenH264, Codec::H264, {320, 180, 30, 800'000, {}});
      for (int i = 0; i < 4; ++i) frames.push_back(encoder->encode(pictures[i], i == 0 || i == 3));
    } else {
      auto reference = testing::ReferenceEncoder::create(c.codec, 320, 180);
      if (!reference) continue;
      frames = reference->encodeAll(pictures);
    }
    auto decoder = createDecoder(c.backend, c.codec);
    // Empty input must throw, while the garbage below may either throw or give no picture.
    EXPECT_THROW(decoder->decode({}), CodingError);
    std::vector<std::uint8_t> garbage(500);
    // A fixed pattern keeps the run repeatable: it starts 11, 48, 85 and wraps at 256, so index 7
    // gives 14.
    for (std::size_t i = 0; i < garbage.size(); ++i)
      garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
    try {
      EXPECT_FALSE(decoder->decode(garbage).has_value());
    } catch (const CodingError&) {
    }
    // A stream joined at a keyframe decodes from there.
    const auto first = decoder->decode(frames[0].data);
    // This is the same decoder that was given the garbage, so a picture here shows that the bad
    // input did not spoil its state.
    ASSERT_TRUE(first);
    EXPECT_TRUE(matchesSynthetic(*first, 0));
  }
}

TEST(Decoder, AStreamJoinedAfterItsKeyframeDecodesFromTheNextKeyframe) {
  auto encoder = createEncoder(kBackendOpenH264, Codec::H264, {320, 180, 30, 800'000, {}});
  SyntheticSource source(320, 180);
  std::vector<EncodedFrame> frames;
  // Keyframes stand at 0 and 3. Frames 1 and 2 build on frame 0, which the decoder below never
  // gets.
  for (int i = 0; i < 5; ++i) frames.push_back(encoder->encode(source.next(), i == 0 || i == 3));
  auto decoder = createDecoder(kBackendOpenH264, Codec::H264);
  for (int i = 1; i < 3; ++i) {
    try {
      EXPECT_FALSE(decoder->decode(frames[i].data).has_value());
    } catch (const CodingError&) {
    }
  }
  // Frame 4 is no keyframe, so it decodes only if frame 3 was taken in as its base.
  for (int i = 3; i < 5; ++i) {
    const auto picture = decoder->decode(frames[i].data);
    ASSERT_TRUE(picture) << i;
    EXPECT_TRUE(matchesSynthetic(*picture, static_cast<std::uint32_t>(i)));
  }
}

TEST(Rgba, ConvertsBothWaysAndScales) {
  SyntheticSource source(640, 360);
  const Picture in = source.next();
  RgbaToYuv toYuv;
  YuvToRgba toRgba;
  Yuv420 yuv;
  toYuv.convert(in, 640, 360, yuv);
  // Chroma has half the width and half the height of luma: 640 x 360 luma samples go with 320 x
  // 180 samples in each of u and v.
  EXPECT_EQ(yuv.y.size(), 640u * 360);
  EXPECT_EQ(yuv.u.size(), 320u * 180);
  Picture back;
  toRgba.convert(yuv, back);
  EXPECT_TRUE(matchesSynthetic(back, 0, 12, 3.0));
  // yuv and back still hold the larger picture, so both conversions must fit their output to the
  // new size. The scaled picture is compared with 6.0 as the last argument instead of 3.0.
  toYuv.convert(in, 320, 180, yuv);
  toRgba.convert(yuv, back);
  EXPECT_EQ(back.width, 320);
  EXPECT_EQ(back.height, 180);
  EXPECT_TRUE(matchesSynthetic(back, 0, 12, 6.0));
  // An odd width cannot be halved for chroma. The next picture claims 4 x 4 but carries none of
  // its 64 bytes.
  EXPECT_THROW(toYuv.convert(in, 321, 180, yuv), CodingError);
  EXPECT_THROW(toYuv.convert(Picture{4, 4, {}}, 4, 4, yuv), CodingError);
}

}  // namespace
}  // namespace marlune::video
