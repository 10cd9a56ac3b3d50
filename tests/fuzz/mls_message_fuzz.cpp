// Proposals and commits arriving at a group member. The first byte chooses the
// form: raw bytes as received; a proposal body signed by the group's external
// sender (reaching the key-package and removal decoding); or an add of a party
// whose identity comes from the input, committed and joined, after which both
// members must hold the same key.
#include "fuzz_support.h"
#include "mls_support.h"

using namespace marlune::fuzz;
using marlune::crypto::Bytes;
using marlune::crypto::mls::ProposalType;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ExternalSender sender;
  Input in(data, size);
  const std::uint8_t mode = in.byte() % 3;
  GroupHandle group;
  createGroup(group, sender);
  std::uint8_t flag = 0;

  if (mode == 0) {
    const auto raw = in.rest();
    (void)mls_process_incoming_proposal(group.party, reinterpret_cast<const uint8_t*>(raw.data()),
                                        static_cast<uint32_t>(raw.size()), &flag);
    return 0;
  }
  if (mode == 1) {
    const ProposalType type = (in.byte() & 1) ? ProposalType::add : ProposalType::remove;
    const auto body = in.rest();
    const Bytes message = signedProposal(group, sender, type, Bytes(body.begin(), body.end()));
    if (mls_process_incoming_proposal(group.party, message.data(),
                                      static_cast<uint32_t>(message.size()), &flag)) {
      Owned commit, welcomes;
      (void)mls_commit_pending(group.party, &commit.p, &commit.n, &welcomes.p, &welcomes.n);
    }
    return 0;
  }

  // An add of a real party with a chosen identity, then the whole exchange.
  const auto identity = in.take(64);
  // An add under the creator's own identity replaces the creator's leaf.
  if (identity.empty() || identity == "creator") return 0;
  GroupHandle joiner;
  newParty(joiner, std::string(identity));
  Owned kp;
  require(mls_generate_key_package(joiner.party, &kp.p, &kp.n), "key package");
  const Bytes message = signedProposal(group, sender, ProposalType::add, kp.bytes());
  require(mls_process_incoming_proposal(group.party, message.data(),
                                        static_cast<uint32_t>(message.size()), &flag),
          "a well-formed add is refused");
  Owned commit, welcomes;
  if (!mls_commit_pending(group.party, &commit.p, &commit.n, &welcomes.p, &welcomes.n)) {
    std::fprintf(stderr, "%s\n", lastError().c_str());
    violated("the creator cannot commit an add");
  }
  // The welcomes: a little-endian count, then each with a little-endian length.
  const auto le32 = [&](std::size_t at) {
    require(at + 4 <= welcomes.n, "welcome bundle is cut short");
    std::uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = (v << 8) | welcomes.p[at + b];
    return v;
  };
  require(le32(0) == 1, "one welcome for one add");
  const std::uint32_t length = le32(4);
  require(8 + std::size_t(length) <= welcomes.n, "welcome bundle is cut short");
  require(mls_join_group(joiner.party, welcomes.p + 8, length), "the added party cannot join");
  std::uint8_t a[32], b[32];
  require(mls_export_voice_key(group.party, a) && mls_export_voice_key(joiner.party, b),
          "voice key export");
  require(std::memcmp(a, b, 32) == 0, "members of one epoch hold different keys");
  // The rest of the input, raw, at the joined member.
  const auto raw = in.rest();
  (void)mls_process_incoming_proposal(joiner.party, reinterpret_cast<const uint8_t*>(raw.data()),
                                      static_cast<uint32_t>(raw.size()), &flag);
  return 0;
}
