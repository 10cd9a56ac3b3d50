/*
 * Checks a 30-digit code computed from a byte key, a version number and a list of further keys,
 * first through the compute functions and then through the helpers that format a digest, write
 * integers and compare bytes. The compute functions return an optional that is empty when the
 * inputs do not qualify, so the test that reads the text asserts it first.
 */
#include "core/services/crypto/chat_proof_code.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace marlune {
namespace {

Bytes key(std::uint8_t fill, std::size_t size = 1216) {
  return Bytes(size, fill);
}

TEST(ChatProofCode, ThirtyDigitsInSixGroupsOnTwoLines) {
  const auto code = computeChatProofCode(key(9, 32), 1, {key(1), key(2)});
  ASSERT_TRUE(code);
  static const QRegularExpression shape(
      QStringLiteral("^\\d{5} \\d{5} \\d{5}\\n\\d{5} \\d{5} \\d{5}$"));
  EXPECT_TRUE(shape.match(*code).hasMatch()) << code->toStdString();
  const auto raw = computeChatProofCodeRaw(key(9, 32), 1, {key(1), key(2)});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 30);
  EXPECT_EQ(*raw, QString(*code).remove(' ').remove('\n'));
}

TEST(ChatProofCode, KeyOrderDoesNotMatterButEveryInputDoes) {
  const Bytes ck = key(9, 32);
  const auto base = computeChatProofCode(ck, 1, {key(1), key(2), key(3)});
  EXPECT_EQ(computeChatProofCode(ck, 1, {key(3), key(1), key(2)}), base);
  EXPECT_NE(computeChatProofCode(ck, 0, {key(1), key(2), key(3)}), base);
  EXPECT_NE(computeChatProofCode(key(8, 32), 1, {key(1), key(2), key(3)}), base);
  EXPECT_NE(computeChatProofCode(ck, 1, {key(1), key(2), key(4)}), base);
  // Duplicates are counted.
  EXPECT_NE(computeChatProofCode(ck, 1, {key(1), key(2), key(2)}),
            computeChatProofCode(ck, 1, {key(1), key(2)}));
  // Only the low 32 bits of the version count.
  EXPECT_EQ(computeChatProofCode(ck, (std::int64_t{1} << 32) + 1, {key(1), key(2)}),
            computeChatProofCode(ck, 1, {key(1), key(2)}));
}

TEST(ChatProofCode, InputsThatDoNotQualify) {
  EXPECT_FALSE(computeChatProofCode({}, 1, {key(1), key(2)}));
  // At least two keys are needed, and one empty key among them is enough to refuse.
  EXPECT_FALSE(computeChatProofCode(key(9, 32), 1, {key(1)}));
  EXPECT_FALSE(computeChatProofCode(key(9, 32), 1, {key(1), Bytes{}}));
  EXPECT_FALSE(computeChatProofCodeRaw(key(9, 32), 1, {}));
}

TEST(ChatProofCode, DigestRendering) {
  Bytes digest(32, 0);
  // Byte 14 is the last of the 15 read as one big-endian number, so 123 lands in the final digits.
  digest[14] = 123;
  EXPECT_EQ(proof_code::digestToGroups(digest), "00000 00000 00000\n00000 00000 00123");
  // The largest 15-byte value still renders as exactly 30 digits.
  const QString full = proof_code::digestToGroups(Bytes(32, 0xff));
  // 30 digits, 4 spaces and 1 newline. The value, 2^120 - 1, has 37 decimal digits, so it cannot
  // appear in full.
  EXPECT_EQ(full.size(), 35);
}

TEST(ChatProofCode, ByteHelpers) {
  Bytes out;
  // The bit above the low 32 is dropped.
  proof_code::appendU32be(out, 0x1'0102'0304ULL);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4}));
  EXPECT_LT(proof_code::compareBytes(Bytes{1, 2}, Bytes{1, 2, 0}), 0);
  // Bytes compare as unsigned, and the first difference outweighs length. As a signed char, 200
  // would be -56 and sort below 1.
  EXPECT_GT(proof_code::compareBytes(Bytes{200}, Bytes{1, 255}), 0);
  EXPECT_EQ(proof_code::compareBytes(Bytes{5}, Bytes{5}), 0);
}

}  // namespace
}  // namespace marlune
