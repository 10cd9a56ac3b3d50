// The exported symbol set of libmarlune_audio.so and of its test builds, the test builds'
// call records, and the build that answers its texts from files.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "marlune_audio_variants.h"

namespace {

// Compares the symbols that the built libraries export with the lists given by the build, then
// loads one test build and calls it through its C interface. The expected set is the required and
// optional names together, less those a build leaves out; the actual set is read from the output
// of nm. The last test points the library at files through environment variables, then checks the
// texts it returns and the log of calls it wrote.
std::set<std::string> split(const std::string& csv) {
  std::set<std::string> out;
  std::stringstream ss(csv);
  for (std::string s; std::getline(ss, s, ',');) {
    // Skips empty pieces, so an empty list gives an empty set and a trailing comma adds no name.
    if (!s.empty()) out.insert(s);
  }
  return out;
}

std::set<std::string> exported(const std::string& path) {
  // -D reads the dynamic symbol table, which is what other programs can link to, and
  // --defined-only leaves out the names the library imports.
  const std::string cmd = std::string(MARLUNE_NM_PATH) + " -D --defined-only " + path;
  std::set<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  // An empty set cannot equal the expected one, so failing to start nm fails the test.
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string l(line);
    // The name is the last column of a line. Without a space, rfind gives npos, and npos + 1 wraps
    // to 0, which takes the whole line.
    const auto sp = l.rfind(' ');
    std::string name = l.substr(sp + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    out.insert(name);
  }
  pclose(p);
  return out;
}

const std::set<std::string> kRequired = split(SYMBOLS_REQUIRED);
const std::set<std::string> kOptional = split(SYMBOLS_OPTIONAL);

// Starts from the full interface, so an empty `omit` stands for the complete library.
std::set<std::string> all_but(const std::set<std::string>& omit) {
  std::set<std::string> s = kRequired;
  s.insert(kOptional.begin(), kOptional.end());
  for (const auto& o : omit) s.erase(o);
  return s;
}

TEST(Symbols, TheLibraryExportsExactlyItsInterface) {
  // Pins the lists themselves: a name dropped, or repeated within a list, changes the size of its
  // set.
  EXPECT_EQ(kRequired.size(), 20u);
  EXPECT_EQ(kOptional.size(), 36u);
  EXPECT_EQ(exported(MARLUNE_AUDIO_LIBRARY), all_but({}));
}

TEST(Symbols, TestBuildsLeaveOutTheirSymbolsOnly) {
  struct Case {
    const char* path;
    std::set<std::string> omitted;
  };
  const Case cases[] = {
      {MARLUNE_AUDIO_VARIANT_NO_GET_QUALITY, {"audio_get_quality"}},
      {MARLUNE_AUDIO_VARIANT_NO_GET_NACK, {"audio_get_nack"}},
      {MARLUNE_AUDIO_VARIANT_NO_INPUT_MONITOR,
       {"audio_start_input_monitor", "audio_stop_input_monitor"}},
      {MARLUNE_AUDIO_VARIANT_NO_LIVENESS, {"audio_is_connection_lost", "audio_rebind_transport"}},
      {MARLUNE_AUDIO_VARIANT_NO_STATS, {"audio_get_debug_stats"}},
      {MARLUNE_AUDIO_VARIANT_NO_PER_SENDER,
       {"audio_set_mls_per_sender", "audio_set_per_sender_gate_allowed",
        "audio_seed_sender_ratchet"}},
      {MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(exported(c.path), all_but(c.omitted));
    // RTLD_NOW resolves function references at load, so a build left with a dangling one fails
    // here. RTLD_LOCAL keeps one build's symbols from serving the next.
    void* h = dlopen(c.path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const auto& sym : c.omitted) EXPECT_EQ(dlsym(h, sym.c_str()), nullptr) << sym;
  }
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

template <typename T>
T sym(void* h, const char* name) {
  // The address has no type of its own, so the caller must name the exact signature.
  return reinterpret_cast<T>(dlsym(h, name));
}

TEST(TestBuilds, RecordTheirCallsAndAnswerTextsFromFiles) {
  const std::string dir = testing::TempDir();
  const std::string log = dir + "audio_calls.log";
  const std::string devices = dir + "devices.json";
  const std::string stats = dir + "stats.json";
  // The whole log is compared below, so lines left by an earlier run would fail the test.
  std::remove(log.c_str());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // library reads it.
  std::ofstream(devices) << R"({"input_devices":[{"id":"mic","name":"Mic","is_default":true}]})";
  std::ofstream(stats) << "not json at all";
  setenv("MARLUNE_AUDIO_CALL_LOG", log.c_str(), 1);
  setenv("MARLUNE_AUDIO_DEVICES_FILE", devices.c_str(), 1);
  setenv("MARLUNE_AUDIO_STATS_FILE", stats.c_str(), 1);

  void* h = dlopen(MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(h, nullptr) << dlerror();
  auto list = sym<char* (*)()>(h, "audio_list_devices");
  auto stats_fn = sym<char* (*)()>(h, "audio_get_debug_stats");
  auto free_fn = sym<void (*)(char*)>(h, "audio_free_string");
  auto volume = sym<bool (*)(const char*, float)>(h, "audio_set_user_volume");
  auto mute = sym<void (*)(bool)>(h, "audio_set_mute");
  auto key = sym<bool (*)(const uint8_t*)>(h, "audio_set_channel_key");
  auto input = sym<bool (*)(const char*)>(h, "audio_set_input_device");

  char* d = list();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, R"({"input_devices":[{"id":"mic","name":"Mic","is_default":true}]})");
  // The text goes back through the library's own function, not through free or delete here.
  free_fn(d);
  char* s = stats_fn();
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "not json at all");  // handed over as it is, for the binding to refuse
  free_fn(s);
  // Changed after the load, so the path must be looked up at each call; a missing file gives null.
  setenv("MARLUNE_AUDIO_STATS_FILE", (dir + "missing.json").c_str(), 1);
  EXPECT_EQ(stats_fn(), nullptr);

  EXPECT_TRUE(volume("u1", 2.0f));
  mute(true);
  const uint8_t k[32] = {7};
  EXPECT_TRUE(key(k));
  EXPECT_TRUE(key(nullptr));
  // The result is not checked; only the logged null matters.
  input(nullptr);
  // The log keeps the order of the calls. The failed stats call is still recorded, freeing a
  // string is not, and a key appears only as a placeholder, without its bytes.
  EXPECT_EQ(lines_of(log), (std::vector<std::string>{
                               "audio_list_devices",
                               "audio_get_debug_stats",
                               "audio_get_debug_stats",
                               "audio_set_user_volume \"u1\" 2.000",
                               "audio_set_mute true",
                               "audio_set_channel_key <key>",
                               "audio_set_channel_key null",
                               "audio_set_input_device null",
                           }));
  unsetenv("MARLUNE_AUDIO_CALL_LOG");
}

}  // namespace
