#pragma once

#include "core/utils/secret_bytes.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace marlune {

// The labels of the voice privacy code, the same in every client and distinct
// from the direct message's: the secret's (34 bytes) and the code's (27 bytes).
inline constexpr char kVoiceProofSecretLabel[] = "marlune-voice-e2ee-proof-secret-v1";
inline constexpr char kVoiceProofCodeLabel[] = "marlune-voice-proof-code-v1";

// SHA-256 of the secret label and the epoch's media key.
Bytes deriveVoiceProofSecret(ByteView mediaKey);

// The 30-digit privacy code (six groups of five on two lines) from the proof
// secret, the epoch (its low 32 bits) and everyone's identity public keys in
// any order. None for an empty secret, fewer than two keys, an empty key or a
// key too long for its 2-byte length.
std::optional<QString> computeVoiceProofCode(ByteView proofSecret, std::uint64_t epoch,
                                             const std::vector<Bytes>& identityKeys);

}  // namespace marlune
