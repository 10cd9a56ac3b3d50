/*
 * Builds the proof secret and the digits that call members compare. deriveVoiceProofSecret hashes
 * a label with the media key; computeVoiceProofCode hashes a second label with the identity keys,
 * that secret and the epoch, then formats the digest. The byte layout must stay exactly as it is,
 * or two clients would show different codes.
 */
#include "core/services/crypto/voice_proof.h"

#include "core/services/crypto/chat_proof_code.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>

namespace marlune {

namespace {

// sizeof also counts the closing zero byte, so 35 - 1 gives the 34 bytes that are hashed.
constexpr std::size_t kSecretLabelSize = sizeof(kVoiceProofSecretLabel) - 1;
constexpr std::size_t kCodeLabelSize = sizeof(kVoiceProofCodeLabel) - 1;
static_assert(kSecretLabelSize == 34, "the secret label is 34 bytes");
static_assert(kCodeLabelSize == 27, "the code label is 27 bytes");

Bytes sha256(const Bytes& message) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(reinterpret_cast<const char*>(message.data()), qsizetype(message.size())),
      QCryptographicHash::Sha256);
  return Bytes(digest.begin(), digest.end());
}

}  // namespace

Bytes deriveVoiceProofSecret(ByteView mediaKey) {
  Bytes message(kVoiceProofSecretLabel, kVoiceProofSecretLabel + kSecretLabelSize);
  message.insert(message.end(), mediaKey.begin(), mediaKey.end());
  Bytes secret = sha256(message);
  // The buffer holds a copy of the media key, so it is zeroed before its memory is released.
  std::fill(message.begin(), message.end(), 0);
  return secret;
}

std::optional<QString> computeVoiceProofCode(ByteView proofSecret, std::uint64_t epoch,
                                             const std::vector<Bytes>& identityKeys) {
  if (proofSecret.empty() || identityKeys.size() < 2 ||
      std::any_of(identityKeys.begin(), identityKeys.end(),
                  [](const Bytes& k) { return k.empty() || k.size() > 0xffff; })) {
    return std::nullopt;
  }
  // Sorting a copy gives the same message whatever order the caller listed the members in.
  std::vector<Bytes> sorted = identityKeys;
  std::sort(sorted.begin(), sorted.end(),
            [](const Bytes& a, const Bytes& b) { return proof_code::compareBytes(a, b) < 0; });
  Bytes message(kVoiceProofCodeLabel, kVoiceProofCodeLabel + kCodeLabelSize);
  proof_code::appendU32be(message, sorted.size());
  for (const Bytes& key : sorted) {
    // The length goes high byte first: a 300-byte key is preceded by 0x01 0x2C. The prefix keeps
    // neighbouring keys from running together.
    message.push_back(static_cast<std::uint8_t>(key.size() >> 8));
    message.push_back(static_cast<std::uint8_t>(key.size()));
    message.insert(message.end(), key.begin(), key.end());
  }
  message.insert(message.end(), proofSecret.begin(), proofSecret.end());
  proof_code::appendU32be(message, epoch & 0xffffffffULL);
  const Bytes digest = sha256(message);
  std::fill(message.begin(), message.end(), 0);
  return proof_code::digestToGroups(digest);
}

}  // namespace marlune
