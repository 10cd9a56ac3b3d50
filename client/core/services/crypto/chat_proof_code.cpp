/*
 * Derives a short code that the members of a conversation can compare to see that they hold the
 * same keys. The inputs are laid out in one fixed byte order, hashed with SHA-256, and the start
 * of the digest is rendered as decimal digits. A change to the order, a width or the label changes
 * the code, so clients would no longer agree.
 */
#include "core/services/crypto/chat_proof_code.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>

namespace marlune {

// sizeof counts the closing zero byte, hence the minus one; the message below copies exactly these
// 24 bytes.
static_assert(sizeof(kChatProofLabel) - 1 == 24, "the proof label is 24 bytes");

namespace proof_code {

QString digestToGroups(ByteView digest) {
  unsigned __int128 n = 0;
  // Fifteen bytes are 120 bits, so the number fits the 128-bit type.
  for (std::size_t i = 0; i < 15; ++i) {
    n = (n << 8) | digest[i];
  }
  unsigned __int128 modulus = 1;
  for (int i = 0; i < 30; ++i) {
    modulus *= 10;
  }
  unsigned __int128 r = n % modulus;
  QString digits(30, QLatin1Char('0'));
  // Digits are written from the right over a string of zeros, so small values keep their leading
  // zeros: a remainder of 42 ends in 00042.
  for (int i = 29; i >= 0 && r != 0; --i) {
    digits[i] = QLatin1Char(static_cast<char>('0' + static_cast<int>(r % 10)));
    r /= 10;
  }
  return digits.mid(0, 5) + ' ' + digits.mid(5, 5) + ' ' + digits.mid(10, 5) + '\n' +
         digits.mid(15, 5) + ' ' + digits.mid(20, 5) + ' ' + digits.mid(25, 5);
}

void appendU32be(Bytes& out, std::uint64_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// For example 01 02 against 01 02 00 gives 2 - 3 = -1, so the shorter one comes first.
int compareBytes(ByteView a, ByteView b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      return int(a[i]) - int(b[i]);
    }
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

}  // namespace proof_code

std::optional<QString> computeChatProofCode(ByteView channelKey, std::int64_t keyVersion,
                                            const std::vector<Bytes>& identityKeys) {
  if (channelKey.empty() || identityKeys.size() < 2 ||
      std::any_of(identityKeys.begin(), identityKeys.end(),
                  [](const Bytes& k) { return k.empty(); })) {
    return std::nullopt;
  }
  // Sorting a copy makes the code independent of the order in which members are listed. Duplicates
  // stay and are counted.
  std::vector<Bytes> sorted = identityKeys;
  std::sort(sorted.begin(), sorted.end(),
            [](const Bytes& a, const Bytes& b) { return proof_code::compareBytes(a, b) < 0; });
  Bytes message(kChatProofLabel, kChatProofLabel + 24);
  proof_code::appendU32be(message, sorted.size());
  // Each key follows its two-byte length. With two 32-byte keys and a 32-byte channel key the
  // message has 24 + 4 + 2 * 34 + 32 + 4 = 132 bytes.
  for (const Bytes& key : sorted) {
    message.push_back(static_cast<std::uint8_t>(key.size() >> 8));
    message.push_back(static_cast<std::uint8_t>(key.size()));
    message.insert(message.end(), key.begin(), key.end());
  }
  message.insert(message.end(), channelKey.begin(), channelKey.end());
  proof_code::appendU32be(message, static_cast<std::uint64_t>(keyVersion));
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(reinterpret_cast<const char*>(message.data()), qsizetype(message.size())),
      QCryptographicHash::Sha256);
  return proof_code::digestToGroups(
      asBytes(digest.constData(), static_cast<std::size_t>(digest.size())));
}

std::optional<QString> computeChatProofCodeRaw(ByteView channelKey, std::int64_t keyVersion,
                                               const std::vector<Bytes>& identityKeys) {
  auto code = computeChatProofCode(channelKey, keyVersion, identityKeys);
  if (!code) {
    return std::nullopt;
  }
  static const QRegularExpression whitespace(QStringLiteral("\\s+"));
  return code->remove(whitespace);
}

}  // namespace marlune
