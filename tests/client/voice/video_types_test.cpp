/*
 * Checks how JSON text from the engine becomes camera, monitor, window and process lists and
 * encoder or decoder capabilities, and how integer codes and bit masks become enum values. Two
 * kinds of trouble are kept apart: text that breaks the expected shape throws VideoTextError,
 * while missing text or a missing section gives an empty list or no value. The list parsers share
 * one table runner that covers acceptance and failure, and separate tests then compare the parsed
 * fields. The mask checks tie the probe results to the codec enum, since both use the same bits.
 */
#include "core/services/voice/video_types.h"

#include <gtest/gtest.h>

namespace marlune::voice {
namespace {

// A list text either parses to `count` elements or fails as a whole.
struct ListCase {
  const char* text;
  int count;  // -1: the list fails
};

// The parser is a template parameter because each list has its own element type. Only
// VideoTextError counts as a failed list; another exception type escapes and fails the test.
template <typename F>
void runListTable(const char* name, F parse, std::initializer_list<ListCase> cases) {
  for (const auto& c : cases) {
    try {
      const auto list = parse(QString::fromUtf8(c.text));
      // A row that should fail but parses is caught here too, since a size never equals -1. The
      // cast keeps the comparison signed.
      EXPECT_EQ(static_cast<int>(list.size()), c.count) << name << ": " << c.text;
    } catch (const VideoTextError&) {
      EXPECT_EQ(c.count, -1) << name << ": " << c.text;
    }
  }
}

TEST(VideoLists, ParseTables) {
  // Elements that are not objects are skipped, so [1,"x",null,{...}] gives 1, but one object with
  // a bad field fails the whole list. A top-level object gives an empty list. The fps value must
  // be written as a JSON integer: 30 passes, while 30.0 and 29.97 both fail.
  runListTable(
      "cameras", parseCameraList,
      {
          {R"([{"id":"/dev/video0","name":"Cam"}])", 1},
          {R"([{"id":"a","name":"A","capabilities":[{"width":640,"height":480,"fps":30,"pixel_format":null}]}])",
           1},
          {R"([{"id":"a","name":"A","capabilities":[{"width":640,"height":480,"fps":29.97}]}])",
           -1},
          {R"([{"id":"a","name":"A","capabilities":[{"width":640,"height":480,"fps":30.0}]}])", -1},
          {R"([{"id":"a","name":"A","capabilities":[{"width":640,"height":480}]}])", -1},
          {R"([{"id":"a","name":null}])", -1},
          {R"([{"name":"A"}])", -1},
          {R"({"id":"a","name":"A"})", 0},
          {R"([1,"x",null,{"id":"a","name":"A"}])", 1},
          {R"([)", -1},
      });
  // The handle may be missing, but one of the wrong type fails the list. The name is required even
  // though the parsed MonitorInfo compared in the next test has no field for it.
  runListTable(
      "monitors", parseMonitorList,
      {
          {R"([{"index":0,"name":"M","width":1920,"height":1080,"is_primary":true,"handle":77}])",
           1},
          {R"([{"index":0,"name":"M","width":1920,"height":1080,"is_primary":true}])", 1},
          {R"([{"index":0,"name":"M","width":1920,"height":1080}])", -1},
          {R"([{"index":0,"width":1920,"height":1080,"is_primary":false}])", -1},
          {R"([{"index":0,"name":"M","width":1920,"height":1080,"is_primary":true,"handle":"7"}])",
           -1},
      });
  // As with the monitor name, index must be present although WindowInfo does not keep it.
  runListTable(
      "windows", parseWindowList,
      {
          {R"([{"index":1,"title":"T","process_name":"p","handle":5,"width":1,"height":1}])", 1},
          {R"([{"title":"T","process_name":"p","handle":5,"width":1,"height":1}])", -1},
          {R"([{"index":1,"title":"T","process_name":null,"width":1,"height":1}])", -1},
      });
  // Only pid is required here, and it must be an integer; a null name or a missing path is
  // accepted.
  runListTable("processes", parseProcessList,
               {
                   {R"([{"pid":1,"executable_name":"init","executable_path":"/sbin/init"}])", 1},
                   {R"([{"pid":1,"executable_name":null}])", 1},
                   {R"([{"executable_name":"x"}])", -1},
                   {R"([{"pid":1.5}])", -1},
               });
  EXPECT_TRUE(parseCameraList(std::nullopt).empty());
}

TEST(VideoLists, ValuesAndHandles) {
  // With no "handle" key, the value of "hwnd" is used, here 42.
  EXPECT_EQ(parseWindowList(QString(
                R"([{"index":0,"title":"T","process_name":"p","hwnd":42,"width":3,"height":4}])")),
            (std::vector<WindowInfo>{{"T", "p", 42, 3, 4}}));
  EXPECT_EQ(
      parseWindowList(QString(
          R"([{"index":0,"title":"T","process_name":"p","handle":null,"hwnd":null,"width":3,"height":4}])"))
          [0]
              .handle,
      0);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: a detour through floating point
  // would give ...992. The row also shows that "handle" wins over "hwnd" when both are set.
  EXPECT_EQ(
      parseWindowList(QString(
          R"([{"index":0,"title":"T","process_name":"p","handle":9007199254740993,"hwnd":1,"width":3,"height":4}])"))
          [0]
              .handle,
      9007199254740993LL);
  EXPECT_EQ(parseMonitorList(
                QString(R"([{"index":2,"name":"M","width":10,"height":20,"is_primary":false}])")),
            (std::vector<MonitorInfo>{{2, 10, 20, false, 0}}));
  EXPECT_EQ(parseProcessList(QString(R"([{"pid":7,"executable_name":null}])")),
            (std::vector<ProcessInfo>{{7, "", ""}}));
  const auto cams = parseCameraList(QString(
      R"([{"id":"c","name":"C","capabilities":[{"width":1,"height":2,"fps":3,"pixel_format":"MJPG"}]}])"));
  ASSERT_EQ(cams.size(), 1u);
  EXPECT_EQ(cams[0].capabilities,
            (std::vector<CameraFormatCap>{{1, 2, 3, QStringLiteral("MJPG")}}));
}

TEST(VideoProbes, SectionsMasksAndEncoders) {
  // The first text is the encode probe, the second the decode probe.
  const auto caps = capabilitiesFromProbes(
      QString(
          R"({"encode":{"h264":[],"vp9":["nvenc"],"errors":{"nvenc_h264":"no device","amf_av1":"x","bad":3}}})"),
      std::nullopt);
  ASSERT_TRUE(caps.has_value());
  // An empty backend list adds no bit, so h264 is absent and only vp9 counts, with bit 8. That bit
  // has no VideoCodecType, which is why the codec set below is empty.
  EXPECT_EQ(caps->encodeMask(), 8u);
  EXPECT_FALSE(caps->preferredEncoder("h264").has_value());
  EXPECT_TRUE(videoCodecsFromBitmask(caps->encodeMask()).empty());
  EXPECT_EQ(caps->encodeFailuresFor("h264"),
            (OrderedEntries<QString>{{"nvenc_h264", "no device"}}));
  // The entry "bad":3 is dropped because its value is not a string, leaving two of three.
  EXPECT_EQ(caps->encodeErrors.size(), 2u);
  EXPECT_TRUE(caps->decodeBackends.empty());

  const auto soft =
      capabilitiesFromProbes(QString(R"({"encode":{"h264":["openh264"]}})"), std::nullopt);
  EXPECT_FALSE(soft->isHardwareEncoder("h264"));
  const auto hard = capabilitiesFromProbes(QString(R"({"encode":{"h264":["nvenc","openh264",7]}})"),
                                           std::nullopt);
  EXPECT_TRUE(hard->isHardwareEncoder("h264"));
  EXPECT_EQ(hard->preferredEncoder("h264"), QStringLiteral("nvenc"));
  // The number 7 is skipped, so two of the three listed backends remain.
  EXPECT_EQ(hard->encodeBackends[0].second.size(), 2u);

  // An "errors" array is taken as a codec key; the engine's key order is kept.
  const auto odd = parseProbeSection(
      QString(R"({"decode":{"zz":["a"],"errors":["b"],"aa":["c"],"n":1}})"), "decode");
  ASSERT_TRUE(odd.has_value());
  // Of the four keys, "n" is dropped because its value is not an array.
  ASSERT_EQ(odd->backends.size(), 3u);
  EXPECT_EQ(odd->backends[0].first, "zz");
  EXPECT_EQ(odd->backends[1].first, "errors");
  EXPECT_EQ(odd->backends[2].first, "aa");

  // Valid objects without the wanted section give no value at all, unlike the malformed texts
  // below, which throw.
  EXPECT_FALSE(capabilitiesFromProbes(QString(R"({"other":1})"), QString(R"({})")).has_value());
  EXPECT_FALSE(capabilitiesFromProbes(std::nullopt, std::nullopt).has_value());
  const auto decodeOnly =
      capabilitiesFromProbes(std::nullopt, QString(R"({"decode":{"av1":["mf_av1"]}})"));
  ASSERT_TRUE(decodeOnly.has_value());
  // One section is enough for a result; av1 is bit 4.
  EXPECT_EQ(decodeOnly->decodeMask(), 4u);
  for (const char* bad : {"[]", "{\"encode\":[]}", "{", "\"x\""}) {
    EXPECT_THROW(parseProbeSection(QString(bad), "encode"), VideoTextError) << bad;
  }
}

TEST(VideoEnums, CodesMasksAndLabels) {
  // An unknown number falls back to a default instead of failing: 7 becomes h264, and quality 9
  // becomes medium.
  EXPECT_EQ(videoCodecFromValue(7), VideoCodecType::h264);
  EXPECT_EQ(videoCodecFromValue(3), VideoCodecType::av1);
  EXPECT_EQ(videoQualityFromValue(9), VideoQuality::medium);
  EXPECT_EQ(videoQualityFromValue(3), VideoQuality::ultra);
  // 6 is 2 + 4, the bits of h265 and av1. Bits without a codec are ignored, so 0xF gives three
  // codecs and not four.
  EXPECT_EQ(videoCodecsFromBitmask(6),
            (std::set<VideoCodecType>{VideoCodecType::h265, VideoCodecType::av1}));
  EXPECT_EQ(videoCodecsFromBitmask(8), std::set<VideoCodecType>{});
  EXPECT_EQ(videoCodecsFromBitmask(0xF).size(), 3u);
  EXPECT_EQ(videoCodecBit(VideoCodecType::av1), 4u);
  EXPECT_EQ(allVideoCodecs().size(), 3u);
  EXPECT_EQ(videoCodecLabel(VideoCodecType::h265), "H.265");
  EXPECT_EQ(videoQualityLabel(VideoQuality::high), "High (1080p60)");
  EXPECT_EQ(videoQualityDescription(VideoQuality::ultra), "1080p @ 120fps - up to 10 Mbit/s");
  for (auto [code, expected] : std::initializer_list<std::pair<int, CameraPermissionLinux>>{
           {0, CameraPermissionLinux::granted},
           {1, CameraPermissionLinux::denied},
           {2, CameraPermissionLinux::notAsked},
           {5, CameraPermissionLinux::granted}}) {
    EXPECT_EQ(cameraPermissionFromCode(code), expected) << code;
  }
  // A frame takes four bytes per pixel: 2 x 1 x 4 = 8, so 7 bytes are one short.
  EXPECT_TRUE((DecodedVideoFrame{2, 1, std::vector<std::uint8_t>(8)}).isWellFormed());
  EXPECT_FALSE((DecodedVideoFrame{2, 1, std::vector<std::uint8_t>(7)}).isWellFormed());
}

}  // namespace
}  // namespace marlune::voice
