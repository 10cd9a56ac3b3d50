/*
 * Exercises the audio engine wrapper against several builds of the native library, chosen by path,
 * and checks what reaches the engine. The loading tests come first, then come builds that lack one
 * optional group of functions, then the wrappers on a full build, and last the pure parsing and
 * mapping functions. Most checks compare a call log, which the recording builds write to a file,
 * with the expected lines. The wrapper tests share one loaded instance but get a new log for each
 * test, so none of them may rely on engine state left by another.
 */
#include "core/services/voice/audio_ffi.h"
#include "core/services/voice/native_library.h"
#include "marlune_audio_variants.h"
#include "net_test_support.h"
#include "voice_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>

namespace marlune::voice {
namespace {

using testing::EngineFile;
using testing::LogCapture;

// A bare name that the loader cannot find (the real name may already be loaded
// under its soname by another test of this process).
constexpr const char* kNoSuchName = "libmarlune_audio_nowhere.so";

// Ties a log file to the environment variable that the recording builds read. Create it before the
// calls that are to be recorded.
struct Recorded {
  EngineFile log{"MARLUNE_AUDIO_CALL_LOG"};
};

// ----- loading (first: nothing of the engine is loaded into the process yet) -----

TEST(AudioFfiLoading, LibraryPlantedInTheWorkingDirectoryIsNotLoaded) {
  QTemporaryDir dir;
  const auto planted = dir.filePath(QStringLiteral("libmarlune_audio.so")).toStdString();
  std::filesystem::copy_file(MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES, planted);
  const auto before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is changed only while the paths are
  // computed and the loader runs, and is put back before the checks.
  std::filesystem::current_path(dir.path().toStdString());
  const auto paths = voice::engineSearchPaths(AudioFFI::kLibraryName);
  // The bare name is left to the loader's own search, which may know the real
  // build; without it only the planted copy could open.
  AudioFFI ffi(std::vector<std::string>(paths.begin(), paths.end() - 1));
  std::filesystem::current_path(before);

  const std::string exeDir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  // Three absolute paths built from the executable's directory, then the bare name. Dropping the
  // last entry above leaves three candidates, which is the count expected of searchedPaths()
  // below.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       exeDir + "/libmarlune_audio.so", exeDir + "/data/libmarlune_audio.so",
                       exeDir + "/data/assets/libmarlune_audio.so", "libmarlune_audio.so"}));
  EXPECT_FALSE(ffi.isLoaded());
  EXPECT_FALSE(ffi.searchedPaths().contains(QString::fromStdString(planted)));
  EXPECT_EQ(ffi.searchedPaths().size(), 3);
}

TEST(AudioFfiLoading, NoLibraryAnywhere) {
  LogCapture logs;
  // One absolute path and one bare name, both impossible to open. The error text must list them in
  // the order they were tried.
  AudioFFI ffi(std::vector<std::string>{"/nonexistent/a/libmarlune_audio.so", kNoSuchName});
  EXPECT_FALSE(ffi.isLoaded());
  const QString expected = QStringLiteral(
      "marlune_audio DLL not found. Searched paths:\n"
      "  - /nonexistent/a/libmarlune_audio.so\n"
      "  - libmarlune_audio_nowhere.so");
  EXPECT_EQ(ffi.getLastError(), expected);
  // An unloaded wrapper stays callable: queries give neutral values such as 0.0 or an empty list,
  // and actions report false.
  EXPECT_FALSE(ffi.init());
  EXPECT_EQ(ffi.listDevices(), AudioDevices{});
  EXPECT_EQ(ffi.getInputLevel(), 0.0);
  EXPECT_FALSE(ffi.getDebugStats().has_value());
  EXPECT_FALSE(ffi.setChannelKey(std::nullopt));
  EXPECT_FALSE(ffi.startInputMonitor());
  EXPECT_FALSE(ffi.isConnectionLost());
  const QString text = logs.text();
  EXPECT_TRUE(text.contains("Failed to load DLL from /nonexistent/a/libmarlune_audio.so: "));
  EXPECT_TRUE(text.contains("[AudioFFI] dlopen failed: /nonexistent/a/libmarlune_audio.so -> "));
  EXPECT_TRUE(text.contains("marlune_audio DLL not found. Searched paths:"));
  EXPECT_TRUE(text.contains("Cannot initialize audio: DLL not loaded. Error: marlune_audio DLL"));
}

TEST(AudioFfiLoading, FirstCandidateThatOpensWinsAndIsLogged) {
  LogCapture logs;
  AudioFFI ffi(std::vector<std::string>{"/nonexistent/libmarlune_audio.so",
                                        MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES, kNoSuchName});
  EXPECT_TRUE(ffi.isLoaded());
  // Two of three candidates: the search stops at the one that opens, so kNoSuchName is never tried
  // or listed.
  EXPECT_EQ(ffi.searchedPaths().size(), 2);
  EXPECT_TRUE(logs.text().contains(QStringLiteral("Successfully loaded audio DLL from: ") +
                                   MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES));
  EXPECT_TRUE(ffi.hasLiveness());
  EXPECT_TRUE(ffi.hasNack());
  EXPECT_TRUE(ffi.hasStatistics());
  EXPECT_TRUE(ffi.hasPerSenderKeying());
}

TEST(AudioFfiLoading, MissingRequiredSymbolIsNoLibrary) {
  LogCapture logs;
  Recorded rec;
  // The file opens here, but one required function is absent. That counts as no library at all,
  // and the error names the missing symbol.
  AudioFFI ffi(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_NO_GET_QUALITY});
  EXPECT_FALSE(ffi.isLoaded());
  ASSERT_TRUE(ffi.errorText().has_value());
  EXPECT_TRUE(ffi.errorText()->startsWith("Failed to load audio library: "));
  EXPECT_TRUE(ffi.errorText()->contains("audio_get_quality"));
  EXPECT_TRUE(logs.text().contains("Failed to load audio library: "));
  EXPECT_FALSE(ffi.init());
  // A setter has no result to report the failure, so the empty call log is what shows that nothing
  // reached the half-usable library.
  ffi.setMute(true);
  EXPECT_TRUE(rec.log.lines().isEmpty());
}

// Each missing group takes its fallback; the recording build shows what was called.
TEST(AudioFfiGroups, MissingGroupsTakeTheirFallbacks) {
  {
    Recorded rec;
    AudioFFI ffi(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_NO_GET_NACK});
    ASSERT_TRUE(ffi.isLoaded());
    // setNack() is dropped without a trace while setAgc() still arrives. The recorded second call
    // also proves that the log works, so the missing first line is a real result.
    ffi.setNack(true);
    ffi.setAgc(false);
    EXPECT_EQ(rec.log.lines(), QStringList{"audio_set_agc false"});
  }
  {
    Recorded rec;
    AudioFFI ffi(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_NO_INPUT_MONITOR});
    ASSERT_TRUE(ffi.isLoaded());
    // Without the monitor functions the wrapper uses the microphone test pair instead, so start
    // and stop must both be redirected.
    ffi.startInputMonitor();
    ffi.stopInputMonitor();
    EXPECT_EQ(rec.log.lines(), (QStringList{"audio_start_mic_test", "audio_stop_mic_test"}));
  }
  {
    Recorded rec;
    AudioFFI ffi(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_NO_LIVENESS});
    ASSERT_TRUE(ffi.isLoaded());
    // Without the liveness group a connection is never reported lost, and a rebind reports failure
    // instead of pretending to work.
    EXPECT_FALSE(ffi.isConnectionLost());
    EXPECT_FALSE(ffi.rebindTransport());
    EXPECT_TRUE(rec.log.lines().isEmpty());
  }
  {
    Recorded rec;
    AudioFFI ffi(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_NO_STATS});
    ASSERT_TRUE(ffi.isLoaded());
    EXPECT_FALSE(ffi.getDebugStats().has_value());
    EXPECT_TRUE(rec.log.lines().isEmpty());
  }
  {
    Recorded rec;
    AudioFFI ffi(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_NO_PER_SENDER});
    ASSERT_TRUE(ffi.isLoaded());
    ffi.setMlsPerSender(true);
    // The sizes 16 and 32 are the accepted ones, so false can only come from the missing group and
    // not from the size check.
    EXPECT_FALSE(ffi.seedSenderRatchet(Bytes(16, 1), Bytes(32, 2)));
    EXPECT_TRUE(rec.log.lines().isEmpty());
  }
}

// ----- wrappers against the full recording build -----

class AudioFfiWrappers : public ::testing::Test {
 protected:
  // A function-local static loads the library once, at first use, and keeps it for the tests of
  // this fixture. Engine state such as being initialised therefore carries over from one test to
  // the next.
  static AudioFFI& ffi() {
    static AudioFFI instance(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES});
    return instance;
  }
  // googletest builds a new fixture object for each test, so the log is fresh even though the
  // engine instance is shared.
  Recorded rec;
};

TEST_F(AudioFfiWrappers, InitCallsTheEngineOnceAfterSuccess) {
  LogCapture logs;
  ASSERT_TRUE(ffi().init());
  EXPECT_TRUE(ffi().init());
  // The bound allows zero, because the shared instance may already be initialised when this test
  // starts. Two successful init() calls must still not give two engine calls.
  EXPECT_LE(rec.log.calls("audio_init").size(), 1);
  EXPECT_TRUE(ffi().isInitialized());
  rec.log.clear();
  EXPECT_TRUE(ffi().init());
  EXPECT_TRUE(rec.log.lines().isEmpty());
}

TEST_F(AudioFfiWrappers, ClampsAndNumbers) {
  struct Case {
    std::function<void()> call;
    const char* recorded;
  };
  // Volumes are held to 0 to 2 and thresholds to 0 to 1, so 3.5 is recorded as 2.000 and -0.5 as
  // 0.000. The noise engine keeps the low byte: 0x103 is 256 + 3 and arrives as 3. The channel key
  // is logged as a placeholder, while a null key stays visible as null.
  const std::vector<Case> cases = {
      {[] { ffi().setUserVolume("u1", 3.5); }, "audio_set_user_volume \"u1\" 2.000"},
      {[] { ffi().setUserVolume("u1", -1); }, "audio_set_user_volume \"u1\" 0.000"},
      {[] { ffi().setUserVolume("u1", 1.25); }, "audio_set_user_volume \"u1\" 1.250"},
      {[] { ffi().setActivationThreshold(1.2); }, "audio_set_activation_threshold 1.000"},
      {[] { ffi().setActivationThreshold(-0.5); }, "audio_set_activation_threshold 0.000"},
      {[] { ffi().setNoiseEngine(0x103); }, "audio_set_noise_engine 3"},
      {[] { ffi().setQuality(VoiceQuality::lowLatency); }, "audio_set_quality 0"},
      {[] { ffi().setQuality(VoiceQuality::maximum); }, "audio_set_quality 3"},
      {[] { ffi().recordSample(); }, "audio_record_sample 3"},
      {[] { ffi().setInputDevice(std::nullopt); }, "audio_set_input_device null"},
      {[] { ffi().setOutputDevice(QStringLiteral("sink é")); },
       "audio_set_output_device \"sink é\""},
      {[] { ffi().setChannelKey(std::nullopt); }, "audio_set_channel_key null"},
      {[] { ffi().setChannelKey(Bytes(32, 7)); }, "audio_set_channel_key <key>"},
      {[] { ffi().resetParticipant("u2"); }, "audio_reset_participant \"u2\""},
  };
  for (const auto& c : cases) {
    // With the log cleared first, comparing the whole list proves that each case makes exactly one
    // engine call.
    rec.log.clear();
    c.call();
    EXPECT_EQ(rec.log.lines(), QStringList{QString::fromUtf8(c.recorded)}) << c.recorded;
  }
}

TEST_F(AudioFfiWrappers, SenderRatchetNeedsExactSizes) {
  // Each argument in turn is one byte short, at 15 and then 31. The empty log shows that the sizes
  // are checked before the engine is called.
  EXPECT_FALSE(ffi().seedSenderRatchet(Bytes(15, 1), Bytes(32, 2)));
  EXPECT_FALSE(ffi().seedSenderRatchet(Bytes(16, 1), Bytes(31, 2)));
  EXPECT_TRUE(rec.log.lines().isEmpty());
  ffi().seedSenderRatchet(Bytes(16, 0xab), Bytes(32, 2));
  const auto calls = rec.log.calls("audio_seed_sender_ratchet ");
  ASSERT_EQ(calls.size(), 1);
  // Sixteen bytes of 0xab print as "ab" sixteen times, or 32 hex digits. Only the start of the
  // line is compared, so the rest of the record is left open.
  EXPECT_TRUE(calls[0].startsWith("audio_seed_sender_ratchet " + QString("ab").repeated(16)));
}

TEST_F(AudioFfiWrappers, RefusedConnectStartsNoDiagnosticCapture) {
  const Bytes fingerprint(48, 0x11);
  // The empty first argument is not stopped by the wrapper: one audio_connect is recorded and the
  // attempt then fails. Diagnostic capture must not begin after such a failure, and the token must
  // not show up in the call log.
  EXPECT_FALSE(ffi().connect(QString(), "c1", "u1", "secret-token", fingerprint));
  EXPECT_EQ(rec.log.calls("audio_connect ").size(), 1);
  EXPECT_FALSE(rec.log.lines().join("\n").contains("secret-token"));
  EXPECT_TRUE(rec.log.calls("audio_start_diagnostic").isEmpty());
  EXPECT_EQ(ffi().getLastError(), QStringLiteral("No voice endpoint"));
}

TEST_F(AudioFfiWrappers, DeviceListThroughTheEngine) {
  LogCapture logs;
  EngineFile devices("MARLUNE_AUDIO_DEVICES_FILE");
  // The text has no output_devices member, which reads as an empty list and not as an error.
  devices.write(R"({"input_devices":[{"id":"mic","name":"Mic","is_default":true}]})");
  const auto listed = ffi().listDevices();
  EXPECT_EQ(listed.inputDevices, (std::vector<AudioDevice>{{"mic", "Mic", true}}));
  EXPECT_TRUE(listed.outputDevices.empty());

  // An ordinary literal is used because a raw one would not turn \xff into a byte. That byte never
  // occurs in valid UTF-8, and it makes the whole list come back empty, not just the one entry.
  devices.write("{\"input_devices\":[{\"id\":\"\xff\",\"name\":\"x\",\"is_default\":true}]}");
  EXPECT_EQ(ffi().listDevices(), AudioDevices{});
  EXPECT_TRUE(logs.text().contains("Failed to parse device list: the text is not valid UTF-8"));
}

TEST_F(AudioFfiWrappers, StatisticsThroughTheEngine) {
  LogCapture logs;
  EngineFile stats("MARLUNE_AUDIO_STATS_FILE");
  stats.write(R"({"rtt_ms":12.5,"zeta":1,"alpha":2})");
  auto json = ffi().getDebugStats();
  ASSERT_TRUE(json.has_value());
  // "zeta" must stay ahead of "alpha": the parsed object keeps the order of the text, where a
  // sorting JSON type would swap them.
  EXPECT_EQ(json->dump(), R"({"rtt_ms":12.5,"zeta":1,"alpha":2})");

  // An array and a string are valid JSON but not objects, so they fail just like the broken text.
  for (const char* bad : {"[1,2]", "{not json", "\"text\""}) {
    stats.write(bad);
    EXPECT_FALSE(ffi().getDebugStats().has_value()) << bad;
  }
  // Counted before the variable is unset, so the three failures are the three bad texts above.
  EXPECT_EQ(logs.text().count("Failed to parse debug stats: "), 3);
  ::unsetenv("MARLUNE_AUDIO_STATS_FILE");
  EXPECT_FALSE(ffi().getDebugStats().has_value());  // a null pointer
}

TEST(AudioDevicesJson, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    std::size_t inputs;
    std::size_t outputs;
  };
  // A missing or null list is empty, but a present one must be an array of objects holding all
  // three fields with the right types. Nothing is converted: is_default given as 1 is refused, and
  // so is a numeric id.
  const Case cases[] = {
      {R"({"input_devices":[],"output_devices":[]})", true, 0, 0},
      {R"({})", true, 0, 0},
      {R"({"input_devices":null,"output_devices":[{"id":"a","name":"A","is_default":false}]})",
       true, 0, 1},
      {R"({"input_devices":[{"id":"a","name":"A","is_default":true},
                            {"id":"b","name":"B","is_default":false}]})",
       true, 2, 0},
      {R"({"input_devices":[{"id":"a","name":"A"}]})", false, 0, 0},
      {R"({"input_devices":[{"id":"a","name":"A","is_default":1}]})", false, 0, 0},
      {R"({"input_devices":[{"id":7,"name":"A","is_default":true}]})", false, 0, 0},
      {R"({"input_devices":[{"id":"a","name":null,"is_default":true}]})", false, 0, 0},
      {R"({"input_devices":["a"]})", false, 0, 0},
      {R"({"input_devices":{}})", false, 0, 0},
      {R"([])", false, 0, 0},
      {R"(not json)", false, 0, 0},
  };
  for (const auto& c : cases) {
    try {
      const auto d = AudioDevices::fromJson(QString::fromUtf8(c.text));
      EXPECT_TRUE(c.ok) << c.text;
      EXPECT_EQ(d.inputDevices.size(), c.inputs) << c.text;
      EXPECT_EQ(d.outputDevices.size(), c.outputs) << c.text;
    } catch (const std::exception&) {
      // Throwing is how fromJson() refuses a text, so arriving here is right only for the rows
      // marked false.
      EXPECT_FALSE(c.ok) << c.text;
    }
  }
}

// Wire and engine numbers differ: wire 0 means normal, which is engine number 1, while wire 1
// means lowLatency, which is engine number 0. Passing a wire value straight to the engine would
// swap the two. An unknown wire value such as 9 falls back to normal.
TEST(VoiceQualityValues, EngineNumbersLabelsAndWireMapping) {
  EXPECT_EQ(voiceQualityEngineNumber(VoiceQuality::lowLatency), 0);
  EXPECT_EQ(voiceQualityEngineNumber(VoiceQuality::normal), 1);
  EXPECT_EQ(voiceQualityEngineNumber(VoiceQuality::highQuality), 2);
  EXPECT_EQ(voiceQualityLabel(VoiceQuality::highQuality), "High Quality");
  EXPECT_EQ(voiceQualityDescription(VoiceQuality::maximum), "256kbps - Music & Audiophile");
  EXPECT_EQ(voiceQualityFromWire(0), VoiceQuality::normal);
  EXPECT_EQ(voiceQualityFromWire(1), VoiceQuality::lowLatency);
  EXPECT_EQ(voiceQualityFromWire(2), VoiceQuality::highQuality);
  EXPECT_EQ(voiceQualityFromWire(3), VoiceQuality::maximum);
  EXPECT_EQ(voiceQualityFromWire(9), VoiceQuality::normal);
}

}  // namespace
}  // namespace marlune::voice
