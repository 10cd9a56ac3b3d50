/*
 * Seals outgoing media frames with ChaCha20-Poly1305 and opens incoming ones, using keys derived
 * by HKDF from either a shared epoch key or a secret per sender. Callers feed secrets in through
 * setKey and seedSenderRatchet; seal picks one key by mode, while open picks candidates by the
 * header's flags, sender and key id. Replaced keys stay usable for opening until a grace period
 * ends, which seal and open check on each keyed frame. One mutex guards keys, modes, counters and
 * statistics, but the cipher runs outside it on copied keys that are wiped afterwards.
 */
#include "marlune/transport/frame_protector.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace marlune::transport {
namespace {

constexpr std::uint8_t kFlagSealed = 0x01;
constexpr std::uint8_t kFlagPerSender = 0x02;
constexpr std::size_t kKeyBytes = crypto_aead_chacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
// Buffer sizes here are computed from kFrameTagBytes while libsodium writes its own tag length, so
// a mismatch would overrun or misparse frames.
static_assert(kFrameTagBytes == crypto_aead_chacha20poly1305_ietf_ABYTES);

using Clock = std::chrono::steady_clock;

// The key of one sender for one kind of media: AEAD key, nonce salt and key id.
struct FrameKey {
  std::uint8_t key[kKeyBytes];
  std::uint8_t salt[kNonceBytes];
  std::uint8_t id = 0;

  // Zeroing the whole object works because it holds only plain bytes. A wiped key still looks like
  // a key with id 0, so holders also reset the optional around it.
  void wipe() { sodium_memzero(this, sizeof(*this)); }
};

// HKDF-SHA-256 (RFC 5869) of a secret into the key of (label, kind, sender).
bool deriveFrameKey(std::span<const std::uint8_t> secret, std::string_view label, MediaKind kind,
                    const SenderId& sender, FrameKey& out) {
  // The info string is label, kind byte, then sender id. Changing any of them gives an unrelated
  // key, so one secret can serve several senders and media kinds without sharing a key or nonce
  // salt.
  std::vector<std::uint8_t> info(label.begin(), label.end());
  info.push_back(static_cast<std::uint8_t>(kind));
  info.insert(info.end(), sender.begin(), sender.end());
  static const char kSalt[] = "marlune-media-v1";
  // With a 32-byte key and a 12-byte nonce this is 45 bytes: 0-31 become the key, 32-43 the salt
  // and byte 44 the key id.
  std::uint8_t okm[kKeyBytes + kNonceBytes + 1];
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can go at once, before the
  // null check, without leaking on failure.
  EVP_KDF_free(kdf);
  if (!ctx) return false;
  char digest[] = "SHA256";
  // A length of 0 makes OpenSSL measure the digest name itself. The salt's size leaves out the
  // terminating zero; both ends must agree on that or their keys differ.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                        const_cast<std::uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kSalt),
                                        sizeof(kSalt) - 1),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  const bool ok = EVP_KDF_derive(ctx, okm, sizeof(okm), params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (ok) {
    std::memcpy(out.key, okm, kKeyBytes);
    std::memcpy(out.salt, okm + kKeyBytes, kNonceBytes);
    out.id = okm[kKeyBytes + kNonceBytes];
  }
  sodium_memzero(okm, sizeof(okm));
  return ok;
}

// A secret with the key it gives and the one it replaced (open-only, until expiry).
struct KeySlot {
  // Seals (for the local sender) and opens; previous only opens.
  std::optional<FrameKey> current;
  std::optional<FrameKey> previous;
  Clock::time_point replacedAt{};
  // The epoch key generation the secret was last seeded under.
  std::uint64_t generation = 0;

  // Keeps one older key at most: installing B over A and then C leaves C and B, with A wiped even
  // if its grace was still running.
  void install(std::optional<FrameKey> next, Clock::time_point now) {
    if (previous) previous->wipe();
    previous = current;
    replacedAt = now;
    current = next;
  }
  void expire(Clock::time_point now, std::chrono::milliseconds grace) {
    // The comparison is strict, so a key replaced exactly one grace period ago still opens frames.
    if (previous && now - replacedAt > grace) {
      previous->wipe();
      previous.reset();
    }
  }
  void wipe() {
    if (current) current->wipe();
    if (previous) previous->wipe();
    current.reset();
    previous.reset();
  }
};

// A receiver's keys of one sender under the epoch key, derived on first use.
struct GroupSenderKeys {
  std::optional<FrameKey> current;
  std::optional<FrameKey> previous;
};

// Big-endian, the byte order of the frame header and the nonce counter: 0x01020304 is written as
// 01 02 03 04.
void writeU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t readU32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// XORs stream id and sequence into the last eight salt bytes; the first four stay as derived.
// Stream 1, sequence 2 flips with 00 00 00 01 00 00 00 02. Under one key, different pairs
// therefore always give different nonces, which the cipher depends on.
void makeNonce(const FrameKey& key, std::uint32_t streamId, std::uint32_t sequence,
               std::uint8_t nonce[kNonceBytes]) {
  std::memcpy(nonce, key.salt, kNonceBytes);
  std::uint8_t counter[8];
  writeU32(counter, streamId);
  writeU32(counter + 4, sequence);
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= counter[i];
}

}  // namespace

// Checks form only; authenticity is settled later by decryption in open. Accepted flag values are
// 0 (clear), 1 (sealed) and 3 (sealed per sender); 2 alone or any unknown bit is refused.
std::optional<FrameHeader> parseFrameHeader(std::span<const std::uint8_t> frame) {
  if (frame.size() < kFrameHeaderBytes || frame[0] != kFrameVersion) return std::nullopt;
  const std::uint8_t flags = frame[1];
  if (flags & ~(kFlagSealed | kFlagPerSender)) return std::nullopt;
  FrameHeader h;
  h.sealed = flags & kFlagSealed;
  h.perSender = flags & kFlagPerSender;
  if (h.perSender && !h.sealed) return std::nullopt;
  // Guarantees room for the tag, so open can subtract the tag size from the body length without
  // wrapping below zero.
  if (h.sealed && frame.size() < kFrameHeaderBytes + kFrameTagBytes) return std::nullopt;
  h.keyId = frame[2];
  // The low seven bits carry the level: 0x85 gives level 5.
  h.level = frame[3] & 0x7f;
  h.voiceActivity = frame[3] & kLevelVoiceActivity;
  h.streamId = readU32(frame.data() + 4);
  h.sequence = readU32(frame.data() + 8);
  std::memcpy(h.sender.data(), frame.data() + 12, kSenderIdBytes);
  return h;
}

// The helpers below take no lock themselves: callers hold the mutex, except the constructor, where
// nobody else can see the object yet. The first four fields are set there and not changed
// afterwards, so they may be read without the lock.
struct FrameProtector::Impl {
  MediaKind kind;
  SenderId local;
  std::chrono::milliseconds grace;
  std::function<Clock::time_point()> clock;

  mutable std::mutex mutex;
  bool stage = false;
  bool perSender = false;
  // The epoch key and the one it replaced (zeroed after the grace).
  std::optional<std::array<std::uint8_t, kEpochKeyBytes>> epochKey;
  std::optional<std::array<std::uint8_t, kEpochKeyBytes>> oldEpochKey;
  Clock::time_point epochReplacedAt{};
  std::optional<FrameKey> ownGroupKey;            // the local sender's key under epochKey
  std::map<SenderId, GroupSenderKeys> groupKeys;  // receivers' derived keys per sender
  std::map<SenderId, KeySlot> senderKeys;         // per-sender ratchets
  // One more per new epoch key. Ratchets not seeded again under the newest
  // generation (a member who left) go once the change's grace is over.
  std::uint64_t keyGeneration = 0;
  // Set by a key change that found existing ratchets, cleared once the outdated ones have been
  // removed.
  bool staleSenders = false;
  std::uint32_t streamId = 0;
  std::uint32_t sequence = 0;
  FrameProtectorStats stats;

  Clock::time_point now() const { return clock ? clock() : Clock::now(); }

  void wipeEpoch(std::optional<std::array<std::uint8_t, kEpochKeyBytes>>& k) {
    if (k) sodium_memzero(k->data(), k->size());
    k.reset();
  }

  void wipeGroupKeys() {
    for (auto& [id, keys] : groupKeys) {
      if (keys.current) keys.current->wipe();
      if (keys.previous) keys.previous->wipe();
    }
    groupKeys.clear();
    if (ownGroupKey) ownGroupKey->wipe();
    ownGroupKey.reset();
  }

  // Drops what the grace no longer covers.
  void expire(Clock::time_point t) {
    if (oldEpochKey && t - epochReplacedAt > grace) {
      wipeEpoch(oldEpochKey);
      for (auto& [id, keys] : groupKeys) {
        if (keys.previous) keys.previous->wipe();
        keys.previous.reset();
      }
    }
    // Each epoch change restarts this wait. With keyGeneration at 4, a slot last seeded under 3 is
    // erased after the grace, its current key included; one seeded again under 4 stays.
    const bool dropStale = staleSenders && t - epochReplacedAt > grace;
    for (auto it = senderKeys.begin(); it != senderKeys.end();) {
      if (dropStale && it->second.generation < keyGeneration) {
        it->second.wipe();
        it = senderKeys.erase(it);
        continue;
      }
      it->second.expire(t, grace);
      ++it;
    }
    if (dropStale) staleSenders = false;
  }

  void newStream() {
    // A random stream id keeps a restarted sender that still has the same key from walking through
    // the same nonces again from sequence 0.
    streamId = randombytes_random();
    sequence = 0;
  }
};

FrameProtector::FrameProtector(MediaKind kind, const SenderId& localSender,
                               FrameProtectorOptions options)
    : impl_(std::make_unique<Impl>()) {
  // Must run before newStream draws random bytes. A repeated call returns 1, so only a negative
  // result is a failure.
  if (sodium_init() < 0) std::abort();
  impl_->kind = kind;
  impl_->local = localSender;
  impl_->grace = options.oldKeyGrace;
  impl_->clock = std::move(options.clock);
  impl_->newStream();
}

FrameProtector::~FrameProtector() {
  reset();
}

// Seed ratchets after the epoch change they belong to: those seeded before it carry an older
// generation and are dropped after the grace unless seeded again.
bool FrameProtector::setKey(std::optional<std::span<const std::uint8_t>> epochKey) {
  if (epochKey && epochKey->size() != kEpochKeyBytes) return false;
  std::optional<FrameKey> own;
  if (epochKey) {
    FrameKey k;
    // Deriving before taking the lock keeps the critical section short, and a failure here leaves
    // the present keys untouched.
    if (!deriveFrameKey(*epochKey, "frame key", impl_->kind, impl_->local, k)) return false;
    own = k;
    k.wipe();
  }
  std::lock_guard lock(impl_->mutex);
  Impl& s = *impl_;
  const auto t = s.now();
  if (!epochKey) {
    // Dropping the key leaves nothing to open with, old keys included.
    s.wipeEpoch(s.epochKey);
    s.wipeEpoch(s.oldEpochKey);
    s.wipeGroupKeys();
    return true;
  }
  if (s.epochKey && std::equal(s.epochKey->begin(), s.epochKey->end(), epochKey->begin())) {
    own->wipe();
    return true;  // the same key again changes nothing
  }
  // Only one replaced epoch key is kept, so a second change inside the grace ends the first key
  // early.
  s.wipeEpoch(s.oldEpochKey);
  s.oldEpochKey = s.epochKey;
  s.epochReplacedAt = t;
  ++s.keyGeneration;
  s.staleSenders = !s.senderKeys.empty();
  s.epochKey.emplace();
  std::copy(epochKey->begin(), epochKey->end(), s.epochKey->begin());
  // Derived keys shift together with the epoch keys. A sender not heard under the replaced key has
  // no current here, and open derives its previous one from oldEpochKey when needed.
  for (auto& [id, keys] : s.groupKeys) {
    if (keys.previous) keys.previous->wipe();
    keys.previous = keys.current;
    keys.current.reset();
  }
  if (s.ownGroupKey) s.ownGroupKey->wipe();
  s.ownGroupKey = own;
  own->wipe();
  return true;
}

void FrameProtector::setStageMode(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->stage = on;
}

void FrameProtector::setPerSender(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->perSender = on;
}

// Sets the ratchet key of any sender, the local one included; sealing in per-sender mode needs the
// local id seeded here first.
bool FrameProtector::seedSenderRatchet(std::span<const std::uint8_t> senderId,
                                       std::span<const std::uint8_t> baseSecret) {
  if (senderId.size() != kSenderIdBytes || baseSecret.size() != kSenderSecretBytes) return false;
  SenderId id;
  std::copy(senderId.begin(), senderId.end(), id.begin());
  FrameKey k;
  if (!deriveFrameKey(baseSecret, "sender key", impl_->kind, id, k)) return false;
  std::lock_guard lock(impl_->mutex);
  KeySlot& slot = impl_->senderKeys[id];
  // Updated before the comparison below, so seeding an unchanged secret still marks the sender as
  // present in the new generation.
  slot.generation = impl_->keyGeneration;
  // Installing an equal key again would push it into previous and wipe the older key that late
  // frames may still need.
  if (slot.current && sodium_memcmp(slot.current->key, k.key, kKeyBytes) == 0) {
    k.wipe();
    return true;  // reseeding the same secret keeps the ratchet where it is
  }
  slot.install(k, impl_->now());
  k.wipe();
  return true;
}

// Stream id and sequence carry on, so setting the same key again afterwards does not reuse nonces.
// With stage mode off, seal drops frames until a key arrives instead of sending them clear.
void FrameProtector::reset() {
  std::lock_guard lock(impl_->mutex);
  Impl& s = *impl_;
  s.wipeEpoch(s.epochKey);
  s.wipeEpoch(s.oldEpochKey);
  s.wipeGroupKeys();
  for (auto& [id, slot] : s.senderKeys) slot.wipe();
  s.senderKeys.clear();
  s.stage = false;
  s.perSender = false;
}

// The payload must not point into out, which is resized and overwritten here. Returns false,
// leaving out alone, when the chosen mode has no key.
bool FrameProtector::seal(std::span<const std::uint8_t> payload, std::uint8_t level,
                          bool voiceActivity, std::vector<std::uint8_t>& out) {
  FrameKey key{};
  bool clear = false;
  std::uint8_t flags = kFlagSealed;
  std::uint32_t streamId, sequence;
  {
    // Key copy and sequence number are taken under one lock, so concurrent calls get distinct
    // sequences and can encrypt in parallel.
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    s.expire(s.now());
    if (s.stage) {
      clear = true;
      flags = 0;
    } else if (s.perSender) {
      auto it = s.senderKeys.find(s.local);
      if (it == s.senderKeys.end() || !it->second.current) {
        ++s.stats.droppedNoKey;
        return false;
      }
      key = *it->second.current;
      flags |= kFlagPerSender;
    } else {
      if (!s.ownGroupKey) {
        ++s.stats.droppedNoKey;
        return false;
      }
      key = *s.ownGroupKey;
    }
    // The last sequence used is UINT32_MAX - 1; then a new stream starts at 0, so the counter
    // never wraps within a stream.
    if (s.sequence == UINT32_MAX) s.newStream();
    streamId = s.streamId;
    sequence = s.sequence++;
    if (clear) {
      ++s.stats.sentClear;
    } else {
      ++s.stats.sealed;
    }
  }
  out.resize(kFrameHeaderBytes + payload.size() + (clear ? 0 : kFrameTagBytes));
  std::uint8_t* h = out.data();
  h[0] = kFrameVersion;
  h[1] = flags;
  h[2] = clear ? 0 : key.id;
  // Capped so that it fits in seven bits: a level of 200 is sent as 127 and leaves the voice
  // activity flag alone.
  h[3] = static_cast<std::uint8_t>(std::min<std::uint8_t>(level, 127) |
                                   (voiceActivity ? kLevelVoiceActivity : 0));
  writeU32(h + 4, streamId);
  writeU32(h + 8, sequence);
  std::memcpy(h + 12, impl_->local.data(), kSenderIdBytes);
  if (clear) {
    if (!payload.empty()) std::memcpy(h + kFrameHeaderBytes, payload.data(), payload.size());
    return true;
  }
  std::uint8_t nonce[kNonceBytes];
  makeNonce(key, streamId, sequence, nonce);
  unsigned long long written = 0;
  // The header is authenticated as additional data, so it must be complete before this call;
  // altering any header byte makes decryption fail. Ciphertext and tag go straight after it.
  crypto_aead_chacha20poly1305_ietf_encrypt(h + kFrameHeaderBytes, &written, payload.data(),
                                            payload.size(), h, kFrameHeaderBytes, nullptr, nonce,
                                            key.key);
  key.wipe();
  return true;
}

// Mode comes from the frame, not from setPerSender, so both kinds of sealed frame open as long as
// a key is held. The payload and headerOut are written only on success.
bool FrameProtector::open(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& payload,
                          FrameHeader* headerOut) {
  const auto header = parseFrameHeader(frame);
  Impl& s = *impl_;
  if (!header) {
    std::lock_guard lock(s.mutex);
    ++s.stats.droppedMalformed;
    return false;
  }
  const auto body = frame.subspan(kFrameHeaderBytes);
  if (!header->sealed) {
    std::lock_guard lock(s.mutex);
    // Clear frames pass only in stage mode, whereas sealed ones are still tried there.
    if (!s.stage) {
      ++s.stats.droppedClear;
      return false;
    }
    ++s.stats.acceptedClear;
    payload.assign(body.begin(), body.end());
    if (headerOut) *headerOut = *header;
    return true;
  }
  // Candidate keys with the frame's key id: the current one, then the one before.
  FrameKey candidates[2];
  int count = 0;
  {
    std::lock_guard lock(s.mutex);
    s.expire(s.now());
    if (header->perSender) {
      auto it = s.senderKeys.find(header->sender);
      if (it != s.senderKeys.end()) {
        for (const auto* k : {&it->second.current, &it->second.previous}) {
          // The id is a single byte, so current and previous can share it; both are then tried,
          // and the tag decides.
          if (*k && (*k)->id == header->keyId) candidates[count++] = **k;
        }
      }
    } else if (s.epochKey || s.oldEpochKey) {
      GroupSenderKeys& keys = s.groupKeys[header->sender];
      // Derivation happens once per sender and epoch key; later frames reuse the stored result.
      if (s.epochKey && !keys.current) {
        FrameKey k;
        if (deriveFrameKey(*s.epochKey, "frame key", s.kind, header->sender, k)) keys.current = k;
        k.wipe();
      }
      if (s.oldEpochKey && !keys.previous) {
        FrameKey k;
        if (deriveFrameKey(*s.oldEpochKey, "frame key", s.kind, header->sender, k)) {
          keys.previous = k;
        }
        k.wipe();
      }
      for (const auto* k : {&keys.current, &keys.previous}) {
        if (*k && (*k)->id == header->keyId) candidates[count++] = **k;
      }
    }
    if (count == 0) {
      ++s.stats.droppedNoKey;
      return false;
    }
  }
  std::uint8_t nonce[kNonceBytes];
  bool ok = false;
  // Decrypts into a separate buffer so that a failed attempt never reaches the caller's payload.
  std::vector<std::uint8_t> plain(body.size() - kFrameTagBytes);
  for (int i = 0; i < count && !ok; ++i) {
    makeNonce(candidates[i], header->streamId, header->sequence, nonce);
    unsigned long long len = 0;
    ok = crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &len, nullptr, body.data(),
                                                   body.size(), frame.data(), kFrameHeaderBytes,
                                                   nonce, candidates[i].key) == 0;
  }
  for (auto& k : candidates) k.wipe();
  std::lock_guard lock(s.mutex);
  if (!ok) {
    ++s.stats.decryptFailures;
    return false;
  }
  ++s.stats.opened;
  payload = std::move(plain);
  if (headerOut) *headerOut = *header;
  return true;
}

FrameProtectorStats FrameProtector::stats() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stats;
}

}  // namespace marlune::transport
