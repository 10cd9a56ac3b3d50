#pragma once

#include "core/utils/secret_bytes.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace marlune {

// The 24-byte label that opens the digested message of a direct message's
// verification code; the same in every client.
inline constexpr char kChatProofLabel[] = "marlune-dm-e2e-proof-v01";

// The 30-digit verification code of a conversation in six groups of five on
// two lines, from its channel key, the key's version and every member's
// identity public key (in any order). None when the key is empty, fewer than
// two identity keys are given, or one of them is empty.
std::optional<QString> computeChatProofCode(ByteView channelKey, std::int64_t keyVersion,
                                            const std::vector<Bytes>& identityKeys);
// The same 30 digits without whitespace.
std::optional<QString> computeChatProofCodeRaw(ByteView channelKey, std::int64_t keyVersion,
                                               const std::vector<Bytes>& identityKeys);

namespace proof_code {
// The grouped rendering of the first 15 bytes of `digest` (at least 15), modulo 10^30.
QString digestToGroups(ByteView digest);
// The low 32 bits, most significant byte first.
void appendU32be(Bytes& out, std::uint64_t value);
// Unsigned byte order; a prefix sorts first.
int compareBytes(ByteView a, ByteView b);
}  // namespace proof_code

}  // namespace marlune
