// Media frame protection: every frame an engine sends is sealed by an AEAD under
// a key derived from the session's 32-byte epoch key (or, with per-sender keying,
// from the sending member's own ratchet), with its header authenticated in clear.
//
// Frame layout (all integers big-endian), kFrameHeaderBytes of header then payload:
//   0      version (kFrameVersion)
//   1      flags: bit 0 sealed (clear frames have it unset), bit 1 per-sender key
//   2      key id: which key of the sender sealed it (grows by one per key change)
//   3      level: bits 0-6 the audio level in dB below overload (0 loudest, 127
//          silence), bit 7 voice activity; the voice server reads it
//   4-7    stream id: random per protector, renewed when the sequence wraps
//   8-11   sequence: grows by one per sealed frame
//   12-27  sender id (16 bytes: the sender's user id as UUID bytes)
//   28-    the payload: ciphertext and a 16-byte tag, or the clear payload
//
// Thread safety: every member function may be called from any thread at any time
// (one engine thread seals, another opens, the UI thread changes keys); state is
// guarded by an internal mutex and the AEAD work runs outside it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "marlune/transport/types.h"

namespace marlune::transport {

inline constexpr std::size_t kFrameHeaderBytes = 28;
inline constexpr std::size_t kFrameTagBytes = 16;
inline constexpr std::uint8_t kFrameVersion = 1;
inline constexpr std::uint8_t kLevelSilence = 127;
inline constexpr std::uint8_t kLevelVoiceActivity = 0x80;

// The authenticated header of a frame, as read by open() or by the voice server.
struct FrameHeader {
  bool sealed = false;
  bool perSender = false;
  std::uint8_t keyId = 0;
  std::uint8_t level = kLevelSilence;  // 0..127, dB below overload
  bool voiceActivity = false;
  std::uint32_t streamId = 0;
  std::uint32_t sequence = 0;
  SenderId sender{};
};

// Reads the header of a frame without opening it; none when the frame is too
// short or of another version. Needs no key (the voice server uses it).
std::optional<FrameHeader> parseFrameHeader(std::span<const std::uint8_t> frame);

struct FrameProtectorStats {
  std::uint64_t sealed = 0;            // frames sealed under a key
  std::uint64_t sentClear = 0;         // clear frames made in stage mode
  std::uint64_t opened = 0;            // frames opened under a key
  std::uint64_t acceptedClear = 0;     // clear frames accepted in stage mode
  std::uint64_t droppedNoKey = 0;      // seal or open found no usable key
  std::uint64_t droppedClear = 0;      // clear frames refused outside stage mode
  std::uint64_t droppedMalformed = 0;  // too short, wrong version, flags unknown
  std::uint64_t decryptFailures = 0;   // authentication failed (changed header or payload)
};

struct FrameProtectorOptions {
  // How long the key before a change still opens frames.
  std::chrono::milliseconds oldKeyGrace{2000};
  // Steady time source; tests inject a fake one.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class FrameProtector {
 public:
  // kind and the local sender go into every key derivation, so the audio and the
  // video path of one member never share a key stream.
  FrameProtector(MediaKind kind, const SenderId& localSender, FrameProtectorOptions options = {});
  ~FrameProtector();
  FrameProtector(const FrameProtector&) = delete;
  FrameProtector& operator=(const FrameProtector&) = delete;

  // Installs the session's 32-byte epoch key, or drops it (std::nullopt). The key
  // before keeps opening frames for the grace period; a dropped or expired key is
  // zeroed. Returns false for a key that is not 32 bytes (nothing changes).
  bool setKey(std::optional<std::span<const std::uint8_t>> epochKey);

  // Stage mode: while set, seal makes clear frames and open accepts them.
  void setStageMode(bool on);

  // Per-sender keying: while on, seal uses the local sender's own ratchet.
  // Frames sealed either way open as long as the receiver holds the key.
  void setPerSender(bool on);

  // Seeds (or reseeds) one sender's ratchet from its 32-byte base secret. The
  // previous seed of that sender keeps opening within the grace. False for wrong sizes.
  bool seedSenderRatchet(std::span<const std::uint8_t> senderId,
                         std::span<const std::uint8_t> baseSecret);

  // Drops every key, every seed and the modes, zeroing the secrets.
  void reset();

  // Seals one payload into out (header + ciphertext + tag, or a clear frame in
  // stage mode). level is clamped to 0..127. Returns false, counting the drop,
  // when there is no usable key outside stage mode.
  bool seal(std::span<const std::uint8_t> payload, std::uint8_t level, bool voiceActivity,
            std::vector<std::uint8_t>& out);

  // Opens one frame; on success fills header (when given) and payload.
  bool open(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& payload,
            FrameHeader* header = nullptr);

  FrameProtectorStats stats() const;

  static constexpr std::size_t overhead() { return kFrameHeaderBytes + kFrameTagBytes; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marlune::transport
