// Throughput and cost of libmarlune_crypto's main operations.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <sodium.h>

#include "marlune/marlune_crypto.h"
#include "mlkem.hpp"

namespace mlkem = marlune::crypto::mlkem;
using Bytes = std::vector<uint8_t>;

// Each pass gets a new ciphertext buffer from the library and hands it back through crypto_free
// with its length, so allocation and release are part of the measured cost. The nonce is an output
// that each call writes again.
static void BM_PayloadEncrypt(benchmark::State& state) {
  Bytes key(32), nonce(24), pt(size_t(state.range(0)), 0x61);
  crypto_generate_channel_key(key.data());
  for (auto _ : state) {
    uint8_t* ct = nullptr;
    uint32_t len = 0;
    if (!crypto_encrypt_payload(key.data(), pt.data(), uint32_t(pt.size()), &ct, &len,
                                nonce.data()))
      state.SkipWithError("encrypt failed");
    benchmark::DoNotOptimize(ct);
    crypto_free(ct, len);
  }
  // Counts plaintext bytes; the authentication tag is left out, so the figure compares directly
  // with the raw libsodium runs.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PayloadEncrypt)->Arg(256)->Arg(4096)->Arg(1 << 20);

// One ciphertext is made before the loop and opened again on each pass. It needs the nonce that
// the encrypt call wrote, so that buffer must stay unchanged until the loop ends.
static void BM_PayloadDecrypt(benchmark::State& state) {
  Bytes key(32), nonce(24), pt(size_t(state.range(0)), 0x61);
  crypto_generate_channel_key(key.data());
  uint8_t* ct = nullptr;
  uint32_t ctLen = 0;
  crypto_encrypt_payload(key.data(), pt.data(), uint32_t(pt.size()), &ct, &ctLen, nonce.data());
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t len = 0;
    if (!crypto_decrypt_payload(key.data(), ct, ctLen, nonce.data(), &out, &len))
      state.SkipWithError("decrypt failed");
    crypto_free(out, len);
  }
  // Released only after the loop, since each pass reads it.
  crypto_free(ct, ctLen);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PayloadDecrypt)->Arg(256)->Arg(4096)->Arg(1 << 20);

// Arg 0: the portable kernels, 1: the AVX2 ones, 2: AVX2 with the hashing on AVX-512VL.
static bool use_path(benchmark::State& state) {
  // The order of this table gives the benchmark argument its meaning, and DenseRange(0, 2) on the
  // ML-KEM benchmarks has to stay within its three entries.
  const mlkem::Path paths[] = {mlkem::Path::Portable, mlkem::Path::Avx2, mlkem::Path::Avx512};
  const auto path = paths[state.range(0)];
  // Callers do this before making any keys, so their setup runs on the chosen kernels too. On
  // false the error is already set and they return without entering the loop.
  if (!mlkem::select_path(path)) {
    state.SkipWithError("kernels not available on this machine");
    return false;
  }
  return true;
}

// The same sizes straight through libsodium, with a fresh random nonce per message
// as the library draws one, into a buffer the caller owns: the floor for the above.
// sodium_init picks libsodium's fastest ChaCha20 and Poly1305 code, as the library
// does on its first call.
static void BM_RawXChaChaEncrypt(benchmark::State& state) {
  if (sodium_init() < 0) return state.SkipWithError("sodium_init failed");
  // The 16 extra bytes hold the Poly1305 tag, which libsodium appends to the ciphertext.
  Bytes key(32), nonce(24), pt(size_t(state.range(0)), 0x61), ct(pt.size() + 16);
  crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
  for (auto _ : state) {
    randombytes_buf(nonce.data(), nonce.size());
    unsigned long long len = 0;
    // The associated data is the 18 characters of the string without its terminating zero. A
    // changed string needs a changed length, here and in the decrypt benchmark.
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        ct.data(), &len, pt.data(), pt.size(),
        reinterpret_cast<const uint8_t*>("marlune-payload-v1"), 18, nullptr, nonce.data(),
        key.data());
    benchmark::DoNotOptimize(ct.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawXChaChaEncrypt)->Arg(256)->Arg(4096)->Arg(1 << 20);

static void BM_RawXChaChaDecrypt(benchmark::State& state) {
  if (sodium_init() < 0) return state.SkipWithError("sodium_init failed");
  Bytes key(32), nonce(24), pt(size_t(state.range(0)), 0x61), ct(pt.size() + 16);
  crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
  const auto* ad = reinterpret_cast<const uint8_t*>("marlune-payload-v1");
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), &len, pt.data(), pt.size(), ad, 18, nullptr,
                                             nonce.data(), key.data());
  for (auto _ : state) {
    // The tag check covers the associated data and the nonce, so both have to be the ones used
    // above; otherwise the call returns non-zero. The output goes back into pt and restores the
    // same bytes, so the passes do equal work.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(pt.data(), &len, nullptr, ct.data(), ct.size(),
                                                   ad, 18, nonce.data(), key.data()) != 0)
      state.SkipWithError("decrypt failed");
    benchmark::DoNotOptimize(pt.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawXChaChaDecrypt)->Arg(256)->Arg(4096)->Arg(1 << 20);

// Each pass overwrites the same two buffers with a new key pair, so no allocation falls inside the
// loop.
static void BM_MlKemKeygen(benchmark::State& state) {
  if (!use_path(state)) return;
  Bytes ek(mlkem::kPublicBytes), dk(mlkem::kSecretBytes);
  for (auto _ : state) {
    mlkem::keygen(ek.data(), dk.data());
    benchmark::DoNotOptimize(ek.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MlKemKeygen)->DenseRange(0, 2)->ArgName("path");

static void BM_MlKemEncaps(benchmark::State& state) {
  if (!use_path(state)) return;
  Bytes ek(mlkem::kPublicBytes), dk(mlkem::kSecretBytes), ct(mlkem::kCiphertextBytes), ss(32);
  // One key pair serves the whole run; the passes only replace the ciphertext and the shared
  // secret.
  mlkem::keygen(ek.data(), dk.data());
  for (auto _ : state) {
    mlkem::encaps(ek.data(), ct.data(), ss.data());
    benchmark::DoNotOptimize(ss.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MlKemEncaps)->DenseRange(0, 2)->ArgName("path");

static void BM_MlKemDecaps(benchmark::State& state) {
  if (!use_path(state)) return;
  Bytes ek(mlkem::kPublicBytes), dk(mlkem::kSecretBytes), ct(mlkem::kCiphertextBytes), ss(32);
  mlkem::keygen(ek.data(), dk.data());
  // Gives decaps a ciphertext that belongs to this key. ML-KEM does not report a mismatch but
  // yields a different secret, so a wrong setup here would not show up as an error.
  mlkem::encaps(ek.data(), ct.data(), ss.data());
  for (auto _ : state) {
    mlkem::decaps(dk.data(), ct.data(), ss.data());
    benchmark::DoNotOptimize(ss.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MlKemDecaps)->DenseRange(0, 2)->ArgName("path");

namespace {
// A fresh hybrid key pair and a random channel key for the two wrap benchmarks. The sender and
// pqct buffers start as zeros and are filled by the wrap call, so unwrapping is possible only
// after a wrap.
struct WrapFixture {
  // Written as Bytes(n) because braces would build a vector holding the one value n instead of n
  // bytes.
  Bytes pub = Bytes(MARLUNE_HYBRID_PUBLIC_BYTES), sec = Bytes(MARLUNE_HYBRID_SECRET_BYTES),
        key = Bytes(32);
  Bytes sender = Bytes(32), pqct = Bytes(MARLUNE_MLKEM768_CIPHERTEXT_BYTES);
  WrapFixture() {
    crypto_generate_hybrid_keypair(pub.data(), sec.data());
    crypto_generate_channel_key(key.data());
  }
};
}  // namespace

// The library allocates the wrapped key on each pass and crypto_free takes it back, while sender
// and pqct are overwritten in place.
static void BM_HybridWrap(benchmark::State& state) {
  WrapFixture f;
  for (auto _ : state) {
    uint8_t* w = nullptr;
    uint32_t len = 0;
    if (!crypto_hybrid_wrap_key(f.key.data(), f.pub.data(), uint32_t(f.pub.size()), &w, &len,
                                f.sender.data(), f.pqct.data()))
      state.SkipWithError("wrap failed");
    crypto_free(w, len);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_HybridWrap);

static void BM_HybridUnwrap(benchmark::State& state) {
  WrapFixture f;
  uint8_t* w = nullptr;
  uint32_t len = 0;
  // The wrapped key, sender and pqct of one call belong together, so unwrapping needs all three
  // from this same wrap.
  crypto_hybrid_wrap_key(f.key.data(), f.pub.data(), uint32_t(f.pub.size()), &w, &len,
                         f.sender.data(), f.pqct.data());
  Bytes out(32);
  for (auto _ : state) {
    // The secret buffer holds two keys back to back: the first 32 bytes are passed as one pointer,
    // the part from offset 32 as the other.
    if (!crypto_hybrid_unwrap_key(w, len, f.sender.data(), f.pqct.data(), f.sec.data(),
                                  f.sec.data() + 32, out.data()))
      state.SkipWithError("unwrap failed");
  }
  crypto_free(w, len);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_HybridUnwrap);

// The login password's derivation cost (65536 KiB, 3 iterations, 4 lanes) and the extra password's.
static void BM_DeriveKek(benchmark::State& state) {
  const char pw[] = "a typical account password";
  Bytes salt(46, 0x2a), kek(32);
  for (auto _ : state) {
    // The first argument is the memory in KiB, the second the number of iterations; the 4 lanes
    // are fixed. sizeof pw - 1 leaves out the terminating zero.
    if (!crypto_derive_kek(reinterpret_cast<const uint8_t*>(pw), sizeof pw - 1, salt.data(),
                           uint32_t(salt.size()), uint32_t(state.range(0)),
                           uint32_t(state.range(1)), 4, kek.data()))
      state.SkipWithError("derive failed");
  }
}
// The second setting passes over 262144 * 4 KiB against 65536 * 3 KiB, about 5.3 times as much
// memory work. With UseRealTime the result is wall time, so work done on threads other than the
// main one would count as well.
BENCHMARK(BM_DeriveKek)
    ->Args({65536, 3})
    ->Args({262144, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
