// A voice group for the group-key fuzz targets: a creator with a known
// external sender, so inputs can be signed as the server would sign them.
#pragma once

#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "marlune/marlune_crypto.h"
#include "mls_wire.hpp"

namespace marlune::fuzz {

struct Owned {
  uint8_t* p = nullptr;
  uint32_t n = 0;
  ~Owned() {
    if (p) crypto_free(p, n);
  }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(p, p + n); }
};

struct ExternalSender {
  uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  uint8_t sk[crypto_sign_SECRETKEYBYTES];
  ExternalSender() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
  }
};

struct GroupHandle {
  void* party = nullptr;
  std::vector<uint8_t> groupId;
  uint64_t epoch = 0;
  ~GroupHandle() {
    if (party) mls_party_free(party);
  }
};

// The library's reason for its last failure on this thread.
inline std::string lastError() {
  return std::string(reinterpret_cast<const char*>(crypto_get_last_error()),
                     crypto_get_last_error_len());
}

inline void newParty(GroupHandle& h, const std::string& identity) {
  h.party = mls_party_new(reinterpret_cast<const uint8_t*>(identity.data()),
                          static_cast<uint32_t>(identity.size()));
  if (!h.party) std::abort();
}

// Reads the group id and epoch back from the published group info.
inline void readGroupInfo(GroupHandle& h) {
  Owned info;
  if (!mls_publish_group_info(h.party, &info.p, &info.n) || info.n < 28) std::abort();
  h.groupId.assign(info.p + 4, info.p + 20);
  h.epoch = 0;
  for (int i = 0; i < 8; ++i) h.epoch = (h.epoch << 8) | info.p[20 + i];
}

inline void createGroup(GroupHandle& h, const ExternalSender& sender) {
  newParty(h, "creator");
  static const char name[] = "voice-gateway";
  if (!mls_create_group_with_external_senders(h.party, reinterpret_cast<const uint8_t*>(name),
                                              sizeof name - 1, sender.pk, sizeof sender.pk))
    std::abort();
  readGroupInfo(h);
}

inline crypto::Bytes signedProposal(const GroupHandle& h, const ExternalSender& sender,
                                    crypto::mls::ProposalType type, const crypto::Bytes& body) {
  return crypto::mls::make_proposal(crypto::Bytes(h.groupId.begin(), h.groupId.end()), h.epoch, 0,
                                    type, body, sender.sk);
}

}  // namespace marlune::fuzz
