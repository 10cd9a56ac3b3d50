#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace marlune {

// Zero-fills memory before handing it back, so secrets do not linger in freed
// heap blocks. Also used when a vector grows and moves its contents.
template <typename T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <typename U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    if (p != nullptr) {
      explicit_bzero(p, n * sizeof(T));
    }
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

// Plain bytes (ciphertexts, public keys, nonces).
using Bytes = std::vector<std::uint8_t>;
// Secret bytes (keys, passwords, derived values): zero-filled when they go.
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(const char* data, std::size_t size) {
  return {reinterpret_cast<const std::uint8_t*>(data), size};
}

}  // namespace marlune
