// SRP-6a client against the server helper.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "marlune/crypto_server.hpp"
#include "util.hpp"

using namespace crypto_test;
using marlune::crypto::server::SrpServer;

namespace {

const std::string kIdentity = "alice@example.org";
const std::string kPassword = "hunter2-but-longer";

// The result is copied into a vector before v goes out of scope and returns the library's buffer.
// A failure is recorded by the EXPECT but doesn't stop the calling test.
Bytes verifier(const std::string& id, const std::string& pw, const Bytes& salt) {
  Out v;
  EXPECT_TRUE(crypto_srp_compute_verifier(u8(id), uint32_t(id.size()), u8(pw), uint32_t(pw.size()),
                                          salt.data(), uint32_t(salt.size()), &v.ptr, &v.len))
      << last_error();
  return v.bytes();
}

Bytes a_priv() {
  Bytes a(64);
  EXPECT_TRUE(crypto_srp_generate_a_priv(a.data()));
  return a;
}

struct ClientResult {
  bool ok = false;
  Bytes A, M1, K, M2;
};

// Success is handed back and not asserted, because some tests expect a refusal. The four outputs
// arrive in the order A, M1, K, M2 and are copied before their owners free them. An empty B is
// passed as a null pointer with length 0.
ClientResult client(const Bytes& a, const std::string& id, const std::string& pw, const Bytes& salt,
                    const Bytes& B) {
  Out o1, o2, o3, o4;
  ClientResult r;
  r.ok = crypto_srp_client_process(a.data(), u8(id), uint32_t(id.size()), u8(pw),
                                   uint32_t(pw.size()), salt.data(), uint32_t(salt.size()),
                                   ptr_or_null(B), uint32_t(B.size()), &o1.ptr, &o1.len, &o2.ptr,
                                   &o2.len, &o3.ptr, &o3.len, &o4.ptr, &o4.len);
  r.A = o1.bytes();
  r.M1 = o2.bytes();
  r.K = o3.bytes();
  r.M2 = o4.bytes();
  return r;
}

bool proofs_match(const Bytes& a, const Bytes& b) {
  return crypto_srp_verify_server_proof(ptr_or_null(a), uint32_t(a.size()), ptr_or_null(b),
                                        uint32_t(b.size()));
}

// The number is padded on the left to 384 bytes, the full width of a 3072-bit value, so it can
// stand in for B directly.
Bytes group_prime() {
  BIGNUM* n = BN_get_rfc3526_prime_3072(nullptr);
  Bytes out(384);
  BN_bn2binpad(n, out.data(), 384);
  BN_free(n);
  return out;
}

// Built from kIdentity, so it must stay below it: globals of one file are initialised from top to
// bottom.
const Bytes kIdBytes(kIdentity.begin(), kIdentity.end());

}  // namespace

TEST(Srp, FullExchangeAgreesWithTheServer) {
  const Bytes salt(32, 0x42);
  const Bytes v = verifier(kIdentity, kPassword, salt);
  EXPECT_EQ(v.size(), 384u);
  auto server = SrpServer::start(v);
  ASSERT_TRUE(server);
  const Bytes a = a_priv();
  const ClientResult c = client(a, kIdentity, kPassword, salt, server->B());
  ASSERT_TRUE(c.ok) << last_error();
  EXPECT_EQ(c.M1.size(), 32u);
  EXPECT_EQ(c.M2.size(), 32u);
  Out A;
  // A depends on the private value alone, so computing it separately must give what the full
  // client run returned.
  ASSERT_TRUE(crypto_srp_compute_a_pub(a.data(), &A.ptr, &A.len));
  EXPECT_EQ(A.bytes(), c.A);

  // The server checks M1 first and returns its own proof only if that holds; the client then
  // compares this proof with the M2 it expects.
  auto m2 = server->verify(kIdBytes, salt, c.A, c.M1);
  ASSERT_TRUE(m2);
  EXPECT_TRUE(proofs_match(c.M2, *m2));
  Bytes changed = *m2;
  changed[17] ^= 0x01;
  EXPECT_FALSE(proofs_match(c.M2, changed));
  // A correct prefix isn't enough: 31 matching bytes out of 32 are refused.
  EXPECT_FALSE(proofs_match(c.M2, Bytes(m2->begin(), m2->end() - 1)));
}

TEST(Srp, WrongPasswordOrChangedValuesFailTheServerCheck) {
  const Bytes salt(32, 0x17);
  auto server = SrpServer::start(verifier(kIdentity, kPassword, salt));
  ASSERT_TRUE(server);
  const Bytes a = a_priv();
  const ClientResult wrong = client(a, kIdentity, "hunter3-but-longer", salt, server->B());
  // The client can't notice a wrong password by itself. It still completes and yields a proof,
  // which only the server's check rejects.
  ASSERT_TRUE(wrong.ok);
  EXPECT_FALSE(server->verify(kIdBytes, salt, wrong.A, wrong.M1));

  const ClientResult right = client(a, kIdentity, kPassword, salt, server->B());
  ASSERT_TRUE(right.ok);
  Bytes m1 = right.M1;
  m1[0] ^= 0x80;
  EXPECT_FALSE(server->verify(kIdBytes, salt, right.A, m1));
  Bytes otherA = right.A;
  // Byte 383 is the last of A, so this changes the number by just 2 and keeps its length.
  otherA[383] ^= 0x02;
  EXPECT_FALSE(server->verify(kIdBytes, salt, otherA, right.M1));
  EXPECT_FALSE(server->verify(Bytes{'b', 'o', 'b'}, salt, right.A, right.M1));
  // The untouched values still pass on the same server object, which shows that the refusals above
  // came from the changes and that failed attempts don't use it up.
  EXPECT_TRUE(server->verify(kIdBytes, salt, right.A, right.M1));
}

TEST(Srp, VerifiersAreSaltedAndDeterministic) {
  const Bytes s1(32, 1), s2(32, 2);
  const Bytes v = verifier(kIdentity, kPassword, s1);
  EXPECT_EQ(v, verifier(kIdentity, kPassword, s1));
  EXPECT_NE(v, verifier(kIdentity, kPassword, s2));
  EXPECT_NE(v, verifier("bob@example.org", kPassword, s1));
}

TEST(Srp, ClientRefusesDegenerateServerValues) {
  const Bytes salt(32, 3);
  const Bytes a = a_priv();
  auto server = SrpServer::start(verifier(kIdentity, kPassword, salt));
  ASSERT_TRUE(server);
  const Bytes zero(384, 0);
  // B must not be a multiple of N, so zero is tried at full and at one-byte length, and N itself
  // as the next multiple. 384 bytes of 0xff are above N though of the right length, and 385 bytes
  // are one too many.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"B = 0", zero},          {"B = 0 (short)", Bytes{0}},     {"B too long", Bytes(385, 1)},
      {"B = N", group_prime()}, {"B above N", Bytes(384, 0xff)}, {"empty B", Bytes{}},
  };
  for (const auto& [name, B] : cases) {
    const ClientResult r = client(a, kIdentity, kPassword, salt, B);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_FALSE(last_error().empty()) << name;
  }
}

TEST(Srp, ServerRefusesBadVerifiersAndZeroA) {
  // Refused are an empty verifier, the values 0 and 1, and a full-length number above the group
  // prime.
  EXPECT_FALSE(SrpServer::start(Bytes{}));
  EXPECT_FALSE(SrpServer::start(Bytes{0}));
  EXPECT_FALSE(SrpServer::start(Bytes{1}));
  EXPECT_FALSE(SrpServer::start(Bytes(384, 0xff)));
  const Bytes salt(32, 4);
  auto server = SrpServer::start(verifier(kIdentity, kPassword, salt));
  ASSERT_TRUE(server);
  // With A = 0 the server's SRP secret would be 0 whatever the password, so A is refused by its
  // value.
  EXPECT_FALSE(server->verify(kIdBytes, salt, Bytes(384, 0), Bytes(32, 0)));
}

TEST(Srp, ProofComparison) {
  const Bytes a(32, 5);
  EXPECT_TRUE(proofs_match(a, a));
  EXPECT_FALSE(proofs_match(a, Bytes(32, 6)));
  // Two empty proofs are equal as bytes but must still not count as a match.
  EXPECT_FALSE(proofs_match({}, {}));
  EXPECT_EQ(crypto_get_last_error(), nullptr) << "a mismatch is an answer, not an error";
}
