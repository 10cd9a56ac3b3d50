// Server-side counterparts of libmarlune_crypto, linked only into the fake API
// server and the tests: the SRP-6a server and the MLS external sender (gateway).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marlune::crypto::server {

using Bytes = std::vector<uint8_t>;

// One server side of one SRP-6a exchange.
class SrpServer {
 public:
  // Checks the stored verifier (1 < v < N) and draws b; none for a bad verifier.
  static std::optional<SrpServer> start(const Bytes& verifier);
  SrpServer(SrpServer&&) noexcept;
  SrpServer& operator=(SrpServer&&) noexcept;
  ~SrpServer();
  // B = k*v + g^b mod N, padded to the size of N.
  const Bytes& B() const { return B_; }
  // Checks the client's M1 for A (refusing A = 0 mod N); on success returns M2.
  std::optional<Bytes> verify(const Bytes& identity, const Bytes& salt, const Bytes& A,
                              const Bytes& M1) const;

 private:
  SrpServer() = default;
  Bytes verifier_, b_, B_;
};

// External sender of a voice group: signs add and remove proposals.
class MlsGateway {
 public:
  MlsGateway();  // fresh Ed25519 key pair
  ~MlsGateway();
  const Bytes& signature_public_key() const { return pk_; }
  // Group id and epoch of a group-info message or a commit; false when unreadable.
  static bool read_group_ref(const Bytes& groupInfoOrCommit, Bytes& groupId, uint64_t& epoch);
  Bytes add_proposal(const Bytes& groupId, uint64_t epoch, const Bytes& keyPackage) const;
  Bytes remove_proposal(const Bytes& groupId, uint64_t epoch, const Bytes& identity) const;

 private:
  Bytes pk_, sk_;
};

}  // namespace marlune::crypto::server
