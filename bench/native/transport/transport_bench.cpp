// Frames sealed and opened per second by the media frame protection, beside the
// bare AEAD (libsodium's ChaCha20-Poly1305) on the same payloads in the same run.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "marlune/transport/frame_protector.h"

namespace {

using marlune::transport::FrameProtector;
using marlune::transport::MediaKind;
using marlune::transport::senderIdForUser;
using Bytes = std::vector<std::uint8_t>;

// Payload sizes: an Opus frame, a larger voice frame, a video packet.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(60)->Arg(160)->Arg(1000);
}

// Installs the shared key and, for the per-sender case, also a ratchet seeded from the same bytes.
// The seed is filed under "alice", which has to match the sender id the sealing FrameProtector is
// built with.
void setUp(FrameProtector& p, bool perSender) {
  const Bytes key(32, 0x11);
  p.setKey(key);
  if (perSender) {
    p.seedSenderRatchet(senderIdForUser("alice"), key);
    p.setPerSender(true);
  }
}

void BM_Seal(benchmark::State& state) {
  FrameProtector p(MediaKind::Audio, senderIdForUser("alice"));
  // range(0) is the payload size and range(1) the 0 or 1 switch for per-sender keys, so
  // ArgsProduct gives 3 x 2 = 6 runs.
  setUp(p, state.range(1) != 0);
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x61);
  Bytes out;
  for (auto _ : state) {
    if (!p.seal(payload, 30, true, out)) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  // Counts payload bytes only, not what sealing adds, so the rate can be set beside the bare
  // AEAD's.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Seal)->ArgsProduct({{60, 160, 1000}, {0, 1}})->ArgNames({"bytes", "per_sender"});

void BM_Open(benchmark::State& state) {
  FrameProtector sender(MediaKind::Audio, senderIdForUser("alice"));
  FrameProtector receiver(MediaKind::Audio, senderIdForUser("bob"));
  const bool perSender = state.range(1) != 0;
  setUp(sender, perSender);
  receiver.setKey(Bytes(32, 0x11));
  // The receiver is "bob", but the ratchet is seeded under the sender's id, because that is whose
  // frames it opens.
  if (perSender) receiver.seedSenderRatchet(senderIdForUser("alice"), Bytes(32, 0x11));
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x61);
  Bytes frame, plain;
  // Sealed once before the timed loop, which then opens the same frame each time. The measurement
  // therefore needs a receiver that accepts a frame it has opened before; a refusal shows up as
  // "open failed".
  sender.seal(payload, 30, true, frame);
  for (auto _ : state) {
    if (!receiver.open(frame, plain)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Open)->ArgsProduct({{60, 160, 1000}, {0, 1}})->ArgNames({"bytes", "per_sender"});

void BM_BareAeadSeal(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  std::uint8_t key[32] = {0x11}, nonce[12] = {0}, ad[28] = {0};
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x61);
  // The AEAD appends a 16-byte Poly1305 tag, so a 60-byte payload needs 76 bytes of output.
  Bytes out(payload.size() + 16);
  for (auto _ : state) {
    unsigned long long len = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, payload.data(), payload.size(), ad,
                                              sizeof(ad), nullptr, nonce, key);
    ++nonce[11];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareAeadSeal)->Apply(sizes);

}  // namespace
