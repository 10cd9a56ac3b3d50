// The exported symbol set of the library and of its test builds.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "marlune_crypto_variants.h"

namespace {

// Names are separated by commas without trimming, so a space would become part of a name.
// Duplicates collapse in the set, and an empty string gives an empty set.
std::set<std::string> split(const std::string& csv) {
  std::set<std::string> out;
  std::stringstream in(csv);
  for (std::string s; std::getline(in, s, ',');) out.insert(s);
  return out;
}

// The left set is taken by value, so the result is built in a copy and the shared constants stay
// unchanged.
std::set<std::string> operator+(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}
std::set<std::string> operator-(std::set<std::string> a, const std::set<std::string>& b) {
  for (const auto& s : b) a.erase(s);
  return a;
}

const std::set<std::string> kRequired = split(SYMBOLS_REQUIRED);
const std::set<std::string> kMls = split(SYMBOLS_MLS);
const std::set<std::string> kSender = split(SYMBOLS_SENDER);
const std::set<std::string> kSrp = split(SYMBOLS_SRP);
// Uses the four sets above and therefore has to be defined after them.
const std::set<std::string> kAll = kRequired + kMls + kSender + kSrp;

// Names of all defined dynamic symbols, as nm -D reports them.
std::set<std::string> exported(const std::string& lib) {
  // The quotes keep a path with spaces together as one shell argument.
  const std::string cmd = std::string(MARLUNE_NM_PATH) + " -D --defined-only '" + lib + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::set<std::string> out;
  // An empty set makes the comparison in the calling test fail, so a tool that can't be started
  // isn't mistaken for a pass.
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    std::string addr, type, name;  // every line: address, type letter, name
    if (!(in >> addr >> type >> name)) continue;
    // A versioned symbol is listed as name@VERSION or name@@VERSION; cutting at the first @ leaves
    // the bare name.
    const auto at = name.find('@');
    if (at != std::string::npos) name.resize(at);
    out.insert(name);
  }
  pclose(p);
  return out;
}

}  // namespace

TEST(Symbols, GroupsHaveTheirSizes) {
  // The sizes catch a name lost from a list or written twice, which the set would otherwise hide.
  EXPECT_EQ(kRequired.size(), 17u);
  EXPECT_EQ(kMls.size(), 11u);
  EXPECT_EQ(kSender.size(), 1u);
  EXPECT_EQ(kSrp.size(), 11u);
}

TEST(Symbols, LibraryExportsExactlyTheInterface) {
  // Set equality works both ways: a missing function fails, and so does an internal symbol that
  // leaks out.
  EXPECT_EQ(exported(MARLUNE_CRYPTO_LIBRARY), kAll);
}

TEST(Symbols, VariantsLeaveOutWhatTheyName) {
  const std::vector<std::pair<const char*, std::set<std::string>>> cases = {
      {MARLUNE_CRYPTO_VARIANT_NO_SRP_GROUP, kAll - kSrp},
      {MARLUNE_CRYPTO_VARIANT_NO_MLS_GROUP, kAll - kMls},
      {MARLUNE_CRYPTO_VARIANT_NO_MLS_PARTY_NEW, kAll - std::set<std::string>{"mls_party_new"}},
      {MARLUNE_CRYPTO_VARIANT_NO_SENDER_BASE_SECRET, kAll - kSender},
      {MARLUNE_CRYPTO_VARIANT_NO_ENCRYPT_FILE, kAll - std::set<std::string>{"crypto_encrypt_file"}},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(exported(path), expected) << path;
}

TEST(Symbols, VariantLoadsAndWorksWithoutTheOmittedGroup) {
  // RTLD_NOW resolves function references at load time, so a leftover call to an omitted function
  // would show here. RTLD_LOCAL keeps the variant's symbols from serving libraries loaded later.
  void* h = dlopen(MARLUNE_CRYPTO_VARIANT_NO_SRP_GROUP, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_EQ(dlsym(h, "crypto_srp_client_process"), nullptr);
  using GenKey = bool (*)(uint8_t*);
  auto gen = reinterpret_cast<GenKey>(dlsym(h, "crypto_generate_channel_key"));
  ASSERT_NE(gen, nullptr);
  uint8_t key[32] = {};
  EXPECT_TRUE(gen(key));
  dlclose(h);
}
