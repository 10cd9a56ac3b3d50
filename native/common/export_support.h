// Helpers of the native libraries' exported C functions: strings handed to the
// caller, and the call lines their test builds write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace marlune::native {

// A malloc'd, NUL-terminated copy the caller frees; null when out of memory.
inline char* copyOut(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// Appends one line to the file named by the environment variable, if set.
inline void appendCallLine(const char* variable, const std::string& line) {
  static std::mutex mu;
  const char* path = std::getenv(variable);
  if (!path || !*path) return;
  std::lock_guard lock(mu);
  std::ofstream(path, std::ios::app) << line << '\n';
}

// Argument forms of a call line.
inline std::string quotedArg(const char* text) {
  return text ? std::string("\"") + text + "\"" : "null";
}
inline std::string hexArg(const uint8_t* bytes, size_t n) {
  if (!bytes) return "null";
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += hex[bytes[i] >> 4];
    s += hex[bytes[i] & 15];
  }
  return s;
}

}  // namespace marlune::native
