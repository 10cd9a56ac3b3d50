// ML-KEM-768 (FIPS 203).
#pragma once

#include <cstddef>
#include <cstdint>

namespace marlune::crypto::mlkem {

constexpr size_t kPublicBytes = 1184;
constexpr size_t kSecretBytes = 2400;
constexpr size_t kCiphertextBytes = 1088;
constexpr size_t kSharedBytes = 32;
constexpr size_t kSeedBytes = 64;  // d || z

// Arithmetic kernels, the best the processor has (checked at run time): AVX2 with
// the hashing on AVX-512VL, AVX2, or the portable ones. All give the same results.
enum class Path { Portable, Avx2, Avx512 };
// Switches every later call to the given kernels; false, with no change, when this
// build or processor lacks them.
bool select_path(Path path);
Path current_path();

// ML-KEM.KeyGen_internal(d, z).
void keygen_internal(const uint8_t seed[kSeedBytes], uint8_t ek[kPublicBytes],
                     uint8_t dk[kSecretBytes]);
// ML-KEM.KeyGen with fresh randomness.
void keygen(uint8_t ek[kPublicBytes], uint8_t dk[kSecretBytes]);
// Encapsulation key check of FIPS 203 7.2 (type and modulus).
bool ek_valid(const uint8_t ek[kPublicBytes]);
// Decapsulation key check of FIPS 203 7.3 (hash check).
bool dk_valid(const uint8_t dk[kSecretBytes]);
// ML-KEM.Encaps_internal(ek, m); ek must be valid.
void encaps_internal(const uint8_t ek[kPublicBytes], const uint8_t m[32],
                     uint8_t ct[kCiphertextBytes], uint8_t ss[kSharedBytes]);
// ML-KEM.Encaps with fresh randomness; false when ek fails its check.
bool encaps(const uint8_t ek[kPublicBytes], uint8_t ct[kCiphertextBytes], uint8_t ss[kSharedBytes]);
// ML-KEM.Decaps with implicit rejection; false only when dk fails its check.
bool decaps(const uint8_t dk[kSecretBytes], const uint8_t ct[kCiphertextBytes],
            uint8_t ss[kSharedBytes]);

}  // namespace marlune::crypto::mlkem
