// Files of the build folder or of the source tree that a test names relative
// to it: resolved against the folders ctest gives every test
// (MARLUNE_BINARY_DIR, MARLUNE_SOURCE_DIR). No object file then holds one
// checkout's absolute paths, so the compiler cache serves every clone.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

namespace marlune::testing {

// The folder in `variable`, a slash and `relative`; valid until exit.
inline const char* underTestRoot(const char* variable, const char* relative) {
  const char* root = std::getenv(variable);
  if (root == nullptr || *root == '\0') {
    std::fprintf(stderr, "%s is not set: run the test through ctest\n", variable);
    std::abort();
  }
  static std::mutex mutex;
  static std::deque<std::string> paths;  // a deque never moves what it holds
  std::lock_guard lock(mutex);
  return paths.emplace_back(std::string(root) + '/' + relative).c_str();
}

inline const char* builtFile(const char* relative) {
  return underTestRoot("MARLUNE_BINARY_DIR", relative);
}

inline const char* sourceFile(const char* relative) {
  return underTestRoot("MARLUNE_SOURCE_DIR", relative);
}

}  // namespace marlune::testing
