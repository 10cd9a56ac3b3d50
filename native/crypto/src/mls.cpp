// The voice group key agreement behind the mls_* entry points. See README.md for
// the protocol; it follows the shape of MLS but is not wire-compatible with RFC 9420.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "marlune/marlune_crypto.h"
#include "mls_wire.hpp"

using namespace marlune::crypto;
using namespace marlune::crypto::mls;

namespace {

// Keeps the members of a group on a shared secret that is replaced at every epoch. Proposals
// signed by an external sender collect in a party's pending list until a member turns them into a
// commit, which carries a fresh secret sealed to the members that stay, and into welcomes for
// those that join. Sender and receivers run apply_proposals over the same list, so their rosters
// agree. Changes are built in a separate Group and installed last, so a failed call leaves the
// current group as it was. Exported keys are derived from the epoch secret and therefore change
// with it.
constexpr uint32_t kMaxIdentity = 1024;

// Public data only, as it is written into rosters. sigPk checks the member's commits and welcomes;
// initPk is the key that epoch secrets are sealed to.
struct Member {
  Bytes identity;
  uint8_t sigPk[kSigPk];
  uint8_t initPk[kDhBytes];
};

// Has no leaf and receives no secrets; its key is used to check proposals, which name it by its
// index in Group::externals.
struct ExternalSender {
  Bytes name;
  uint8_t sigPk[kSigPk];
};

// Copied whole to prepare the next epoch. An empty entry in members is a removed leaf; it stays in
// place because myLeaf, seals and commits refer to members by index.
struct Group {
  Bytes groupId;
  uint64_t epoch = 0;
  SecretBytes epochSecret{32};
  std::vector<ExternalSender> externals;
  std::vector<std::optional<Member>> members;  // index = leaf
  uint32_t myLeaf = 0;
};

// Everything behind one opaque handle. pending holds the signed messages as received, not their
// parsed form, because a commit embeds them and receivers check the external sender's signature
// again. It is cleared whenever the group is replaced or dropped, as its entries are valid for one
// epoch only.
struct Party {
  Bytes identity;
  uint8_t sigPk[kSigPk];
  SecretBytes sigSk{kSigSk};
  uint8_t initPk[kDhBytes];
  SecretBytes initSk{kDhBytes};
  Bytes keyPackage;
  std::optional<Group> group;
  std::vector<Bytes> pending;  // verified proposals for the current epoch
};

Party* as_party(void* p) {
  return static_cast<Party*>(p);
}

// Goes through Writer so that numbers in key derivation and sealing contexts have the same
// encoding as on the wire.
Bytes u64be(uint64_t v) {
  Writer w;
  w.u64(v);
  return w.b;
}

struct ParsedKeyPackage {
  Member member;
};

// Reads identity, signing key, init key and signature, the order mls_party_new writes. The
// signature is checked with the key inside the package, so it shows that the holder of that key
// made it, and says nothing about who owns the identity.
std::optional<ParsedKeyPackage> parse_key_package(const Bytes& kp) {
  Reader r(kp.data(), kp.size());
  if (!r.magic(kMagicKeyPackage)) return std::nullopt;
  ParsedKeyPackage out;
  out.member.identity = r.bytes();
  const uint8_t* sigPk = r.raw(kSigPk);
  const uint8_t* initPk = r.raw(kDhBytes);
  const size_t signedLen = r.pos();
  const uint8_t* sig = r.raw(kSig);
  // One check covers all the reads above, so the raw pointers must not be used before it. Trailing
  // bytes and an empty identity are refused too.
  if (!r.at_end() || out.member.identity.empty()) return std::nullopt;
  if (!verify(kLabelKeyPackage, kp.data(), signedLen, sig, sigPk)) return std::nullopt;
  std::memcpy(out.member.sigPk, sigPk, kSigPk);
  std::memcpy(out.member.initPk, initPk, kDhBytes);
  return out;
}

struct ParsedProposal {
  ProposalType type;
  Bytes body;
};

// Checks group, epoch and the external sender's signature.
bool parse_proposal(const Group& g, const Bytes& msg, ParsedProposal& out) {
  Reader r(msg.data(), msg.size());
  if (!r.magic(kMagicProposal)) return fail("not a proposal");
  const uint8_t* gid = r.raw(kGroupIdBytes);
  const uint64_t epoch = r.u64();
  const uint32_t sender = r.u32();
  const uint8_t type = r.u8();
  Bytes body = r.bytes();
  // The signature covers everything from the magic to the body, including group, epoch and sender
  // index, so a proposal cannot be moved to another group or epoch.
  const size_t signedLen = r.pos();
  const uint8_t* sig = r.raw(kSig);
  if (!r.at_end()) return fail("malformed proposal");
  if (std::memcmp(gid, g.groupId.data(), kGroupIdBytes) != 0)
    return fail("proposal is for another group");
  if (epoch != g.epoch)
    return fail("proposal is for epoch " + std::to_string(epoch) + ", group is at " +
                std::to_string(g.epoch));
  if (sender >= g.externals.size()) return fail("proposal names an unknown external sender");
  if (!verify(kLabelProposal, msg.data(), signedLen, sig, g.externals[sender].sigPk))
    return fail("proposal signature does not verify against the external sender");
  if (type != uint8_t(ProposalType::add) && type != uint8_t(ProposalType::remove))
    return fail("unknown proposal type");
  // out is filled only once the signature holds, but the key package check below can still fail,
  // so callers must ignore out when the result is false.
  out.type = ProposalType(type);
  out.body = std::move(body);
  if (out.type == ProposalType::add && !parse_key_package(out.body))
    return fail("added key package is malformed or badly signed");
  return true;
}

// apply_proposals keeps at most one occupied leaf per identity, so the first match is the member.
std::optional<uint32_t> leaf_of(const Group& g, const Bytes& identity) {
  for (uint32_t i = 0; i < g.members.size(); ++i)
    if (g.members[i] && g.members[i]->identity == identity) return i;
  return std::nullopt;
}

// Applies proposals (already verified) to a roster; returns the leaves of added members.
std::vector<uint32_t> apply_proposals(Group& g, const std::vector<ParsedProposal>& props) {
  // Leaves are never reused: [A, B, C] with B removed and D added becomes [A, empty, C, D] and
  // returns {3}. The order of the proposals matters, and all members must apply them in the same
  // one.
  std::vector<uint32_t> added;
  for (const auto& p : props) {
    if (p.type == ProposalType::remove) {
      if (auto leaf = leaf_of(g, p.body)) {
        g.members[*leaf].reset();
        // Someone added and then removed in the same batch must not get a welcome, and their leaf
        // no longer holds a member to seal one to.
        added.erase(std::remove(added.begin(), added.end(), *leaf), added.end());
      }
    } else {
      // Dereferenced below without a check, so add proposals have to pass parse_proposal before
      // they come here.
      auto kp = parse_key_package(p.body);
      // A new key package for a present identity replaces that member's leaf.
      if (auto leaf = leaf_of(g, kp->member.identity)) {
        g.members[*leaf].reset();
        added.erase(std::remove(added.begin(), added.end(), *leaf), added.end());
      }
      g.members.push_back(kp->member);
      added.push_back(uint32_t(g.members.size() - 1));
    }
  }
  return added;
}

// Empty leaves are written as a single 0 byte, so that a joiner sees the same leaf numbers as
// everyone else. read_roster must mirror any change to this layout.
void write_roster(Writer& w, const Group& g) {
  w.u32(uint32_t(g.externals.size()));
  for (const auto& e : g.externals) {
    w.bytes(e.name);
    w.raw(e.sigPk, kSigPk);
  }
  w.u32(uint32_t(g.members.size()));
  for (const auto& m : g.members) {
    w.u8(m ? 1 : 0);
    if (!m) continue;
    w.bytes(m->identity);
    w.raw(m->sigPk, kSigPk);
    w.raw(m->initPk, kDhBytes);
  }
}

bool read_roster(Reader& r, Group& g) {
  const uint32_t ne = r.u32();
  // The counts come from the message, so they are bounded before they drive a loop that allocates.
  if (!r.ok() || ne > 64) return false;
  for (uint32_t i = 0; i < ne; ++i) {
    ExternalSender e;
    e.name = r.bytes();
    const uint8_t* pk = r.raw(kSigPk);
    if (!pk) return false;
    std::memcpy(e.sigPk, pk, kSigPk);
    g.externals.push_back(std::move(e));
  }
  const uint32_t nm = r.u32();
  if (!r.ok() || nm > 65536) return false;
  for (uint32_t i = 0; i < nm; ++i) {
    const uint8_t present = r.u8();
    if (!r.ok()) return false;
    if (!present) {
      // Adds an empty optional to hold the place of a removed leaf.
      g.members.emplace_back();
      continue;
    }
    Member m;
    m.identity = r.bytes();
    const uint8_t* s = r.raw(kSigPk);
    const uint8_t* d = r.raw(kDhBytes);
    if (!s || !d) return false;
    std::memcpy(m.sigPk, s, kSigPk);
    std::memcpy(m.initPk, d, kDhBytes);
    g.members.push_back(std::move(m));
  }
  return r.ok();
}

// Sealer and opener must build identical bytes or opening fails. The label separates commits from
// welcomes, the epoch is the new one, and extra names the recipient: the leaf for a commit, the
// key package hash for a welcome.
Bytes seal_context(std::string_view what, const Bytes& groupId, uint64_t epoch,
                   const Bytes& extra) {
  Bytes c;
  append(c, what);
  append(c, groupId);
  append(c, u64be(epoch));
  append(c, extra);
  return c;
}

// Next epoch secret from the commit secret, chained to the old epoch secret and
// bound to the whole signed commit.
bool next_epoch_secret(const Group& g, const SecretBytes& commitSecret, const Bytes& commit,
                       SecretBytes& out) {
  // The hash takes in the commit's signature as well, so the committer can derive the secret only
  // after signing, and receivers must pass the message exactly as it arrived.
  uint8_t h[32];
  sha256(commit.data(), commit.size(), h);
  Bytes info;
  append(info, "marlune-mls-epoch-v1");
  append(info, g.groupId);
  // Uses the epoch being entered, so g must still be the old group when this is called.
  append(info, u64be(g.epoch + 1));
  append(info, h, 32);
  out.resize(32);
  return hkdf_sha256(commitSecret.data(), 32, g.epochSecret.data(), 32, info.data(), info.size(),
                     out.data(), 32);
}

// Writes 32 bytes to out. Label, epoch and context all enter the derivation, so two labels, or two
// contexts under one label, give separate keys from the same epoch secret.
bool export_secret(const Group& g, std::string_view label, const uint8_t* ctx, size_t ctxLen,
                   uint8_t* out) {
  Bytes info;
  append(info, label);
  append(info, u64be(g.epoch));
  if (ctxLen) append(info, ctx, ctxLen);
  return hkdf_sha256(g.epochSecret.data(), 32, g.groupId.data(), g.groupId.size(), info.data(),
                     info.size(), out, 32);
}

// The member that commits the pending proposals: the lowest leaf that stays.
uint32_t designated_committer(const Group& g, const std::vector<Bytes>& pending) {
  // Only the roster is copied, because this is a trial run that needs neither the secret nor the
  // epoch.
  Group copy;
  copy.members = g.members;
  std::vector<ParsedProposal> props;
  for (const auto& msg : pending) {
    Reader r(msg.data(), msg.size());
    // Skips magic, group id, epoch and sender. The messages passed parse_proposal before they were
    // queued, so nothing is checked again.
    r.raw(4 + kGroupIdBytes + 8 + 4);
    ParsedProposal p{ProposalType(r.u8()), r.bytes()};
    props.push_back(std::move(p));
  }
  // Members added by these proposals sit at or beyond this index and are passed over, since they
  // have no group state to commit from. With leaves 0, 1 and 2 and a pending removal of leaf 0,
  // the answer is 1.
  const size_t before = copy.members.size();
  apply_proposals(copy, props);
  for (uint32_t i = 0; i < before; ++i)
    if (copy.members[i]) return i;
  // Nobody stays; the value matches no real leaf, so no party is told to commit.
  return UINT32_MAX;
}

bool need_party(void* p) {
  if (!p) return fail("party handle is null");
  return true;
}

// Dereferences p, so need_party has to come first.
bool need_group(Party* p) {
  if (!p->group) return fail("party is not in a group");
  return true;
}

// Applies a commit made by another member.
bool process_commit(Party* p, const Bytes& msg) {
  Group& g = *p->group;
  Reader r(msg.data(), msg.size());
  // The result can be ignored because the caller has already compared these four bytes; the call
  // moves the reader past them.
  r.magic(kMagicCommit);
  const uint8_t* gid = r.raw(kGroupIdBytes);
  const uint64_t epoch = r.u64();
  const uint32_t committer = r.u32();
  const uint32_t nProps = r.u32();
  if (!r.ok() || nProps > 4096) return fail("malformed commit");
  std::vector<Bytes> rawProps;
  for (uint32_t i = 0; i < nProps && r.ok(); ++i) rawProps.push_back(r.bytes());
  const uint32_t nSeals = r.u32();
  if (!r.ok() || nSeals > 65536) return fail("malformed commit");
  std::optional<Bytes> mySeal;
  for (uint32_t i = 0; i < nSeals && r.ok(); ++i) {
    // Every seal has to be read, even though just one is kept, to find where the signed part ends.
    const uint32_t leaf = r.u32();
    Bytes s = r.bytes();
    if (leaf == g.myLeaf) mySeal = std::move(s);
  }
  const size_t signedLen = r.pos();
  const uint8_t* sig = r.raw(kSig);
  if (!r.at_end()) return fail("malformed commit");
  if (std::memcmp(gid, g.groupId.data(), kGroupIdBytes) != 0)
    return fail("commit is for another group");
  if (epoch != g.epoch)
    return fail("commit is for epoch " + std::to_string(epoch) + ", group is at " +
                std::to_string(g.epoch));
  if (committer >= g.members.size() || !g.members[committer])
    return fail("commit from an unknown member");
  // mls_commit_pending advances the committer at once, so an echo of its own commit normally stops
  // at the epoch check above.
  if (committer == g.myLeaf) return fail("commit is this party's own");
  if (!verify(kLabelCommit, msg.data(), signedLen, sig, g.members[committer]->sigPk))
    return fail("commit signature does not verify");
  std::vector<ParsedProposal> props(rawProps.size());
  // The proposals are taken from the commit, not from this party's pending list, so a member that
  // missed one can still follow. Each must carry a valid external signature for the current epoch.
  for (size_t i = 0; i < rawProps.size(); ++i)
    if (!parse_proposal(g, rawProps[i], props[i])) return false;
  Group next = g;
  apply_proposals(next, props);
  // This is also the case when an add proposal replaced this party's own leaf. It then has to come
  // back through mls_join_group, which requires that no group is set.
  if (!next.members[g.myLeaf]) {
    // Removed: the new epoch's secret was not sealed to this party.
    p->group.reset();
    p->pending.clear();
    return true;
  }
  if (!mySeal) return fail("commit carries no epoch secret for this member");
  SecretBytes commitSecret;
  // Matches what the committer used when sealing: the new epoch and the recipient's leaf.
  const Bytes ctx = seal_context("commit", g.groupId, g.epoch + 1, u64be(g.myLeaf));
  if (!open(p->initPk, p->initSk.data(), *mySeal, ctx, commitSecret) || commitSecret.size() != 32)
    return fail("epoch secret does not open for this member");
  SecretBytes secret;
  if (!next_epoch_secret(g, commitSecret, msg, secret)) return fail("HKDF failed");
  next.epoch = g.epoch + 1;
  next.epochSecret = secret;
  // g refers to the group replaced here, so everything that needs the old epoch or secret has to
  // be done before this line.
  p->group = std::move(next);
  p->pending.clear();
  return true;
}

}  // namespace

extern "C" {

void* mls_party_new(const uint8_t* identity, uint32_t identityLen) {
  begin_call();
  if (!identity || identityLen == 0) {
    fail("identity must not be empty");
    return nullptr;
  }
  if (identityLen > kMaxIdentity) {
    fail("identity too long");
    return nullptr;
  }
  // The caller owns the handle and releases it with mls_party_free.
  auto* p = new Party;
  p->identity.assign(identity, identity + identityLen);
  crypto_sign_keypair(p->sigPk, p->sigSk.data());
  crypto_box_keypair(p->initPk, p->initSk.data());
  Writer w;
  w.raw(kMagicKeyPackage);
  w.bytes(p->identity);
  w.raw(p->sigPk, kSigPk);
  w.raw(p->initPk, kDhBytes);
  // The signature is computed over the buffer before it is appended to the same buffer, which is
  // the length parse_key_package verifies.
  Bytes sig = sign(kLabelKeyPackage, w.b.data(), w.b.size(), p->sigSk.data());
  w.raw(sig.data(), sig.size());
  p->keyPackage = std::move(w.b);
  return p;
}

void mls_party_free(void* party) {
  begin_call();
  delete as_party(party);  // secrets are wiped by their holders
}

bool mls_generate_key_package(void* party, uint8_t** out, uint32_t* outLen) {
  begin_call();
  if (!need_party(party)) return false;
  const Party* p = as_party(party);
  // Returns the same stored bytes on every call. mls_join_group hashes them to recognise a
  // welcome, so they must not change during the party's life.
  return hand_out(p->keyPackage.data(), p->keyPackage.size(), out, outLen);
}

bool mls_create_group_with_external_senders(void* party, const uint8_t* senderName,
                                            uint32_t senderNameLen,
                                            const uint8_t* senderSignatureKey,
                                            uint32_t senderSignatureKeyLen) {
  begin_call();
  if (!need_party(party)) return false;
  Party* p = as_party(party);
  if (p->group) return fail("party is already in a group");
  if (!input_ok(senderName, senderNameLen)) return fail("sender name pointer is null");
  if (!senderSignatureKey || senderSignatureKeyLen != kSigPk)
    return fail("external sender signature key must be a 32-byte Ed25519 public key, got " +
                std::to_string(senderSignatureKeyLen) + " bytes");
  // Checked here because every later proposal is verified against this key, and no function here
  // replaces it once the group exists.
  if (crypto_core_ed25519_is_valid_point(senderSignatureKey) != 1)
    return fail("external sender signature key is not a valid Ed25519 point");
  Group g;
  g.groupId.resize(kGroupIdBytes);
  randombytes_buf(g.groupId.data(), kGroupIdBytes);
  // The first epoch has no commit to derive from, so its secret is random; later ones are chained
  // to it.
  randombytes_buf(g.epochSecret.data(), 32);
  ExternalSender e;
  if (senderNameLen) e.name.assign(senderName, senderName + senderNameLen);
  std::memcpy(e.sigPk, senderSignatureKey, kSigPk);
  g.externals.push_back(std::move(e));
  Member self;
  self.identity = p->identity;
  std::memcpy(self.sigPk, p->sigPk, kSigPk);
  std::memcpy(self.initPk, p->initPk, kDhBytes);
  g.members.push_back(std::move(self));
  g.myLeaf = 0;
  p->group = std::move(g);
  p->pending.clear();
  return true;
}

bool mls_publish_group_info(void* party, uint8_t** out, uint32_t* outLen) {
  begin_call();
  if (!need_party(party)) return false;
  Party* p = as_party(party);
  if (!need_group(p)) return false;
  const Group& g = *p->group;
  // Holds only public data: group id, epoch, roster and the signer's leaf. The epoch secret is
  // left out.
  Writer w;
  w.raw(kMagicGroupInfo);
  w.raw(g.groupId.data(), kGroupIdBytes);
  w.u64(g.epoch);
  write_roster(w, g);
  w.u32(g.myLeaf);
  Bytes sig = sign(kLabelGroupInfo, w.b.data(), w.b.size(), p->sigSk.data());
  w.raw(sig.data(), sig.size());
  return hand_out(w.b.data(), w.b.size(), out, outLen);
}

bool mls_process_incoming_proposal(void* party, const uint8_t* message, uint32_t messageLen,
                                   uint8_t* flagOut) {
  begin_call();
  if (!need_party(party)) return false;
  Party* p = as_party(party);
  if (!flagOut) return fail("flagOut must not be null");
  *flagOut = 0;
  if (!need_group(p)) return false;
  if (!message || messageLen < 4) return fail("message too short");
  const Bytes msg(message, message + messageLen);
  // Commits share this entry point with proposals and leave the flag at 0. The copy in msg is
  // taken whole because the next epoch secret depends on the exact bytes.
  if (std::memcmp(message, kMagicCommit, 4) == 0) return process_commit(p, msg);
  if (std::memcmp(message, kMagicProposal, 4) != 0) return fail("not a proposal or commit");
  ParsedProposal prop;
  if (!parse_proposal(*p->group, msg, prop)) return false;
  // A repeated delivery is accepted but not queued twice; the flag is still worked out again from
  // the full list.
  if (std::find(p->pending.begin(), p->pending.end(), msg) == p->pending.end())
    p->pending.push_back(msg);
  *flagOut = designated_committer(*p->group, p->pending) == p->group->myLeaf ? 1 : 0;
  return true;
}

bool mls_commit_pending(void* party, uint8_t** commitOut, uint32_t* commitLen,
                        uint8_t** welcomesOut, uint32_t* welcomesLen) {
  begin_call();
  if (!need_party(party)) return false;
  Party* p = as_party(party);
  if (!need_group(p)) return false;
  if (!commitOut || !commitLen || !welcomesOut || !welcomesLen)
    return fail("output pointer cells must not be null");
  const Group& g = *p->group;
  std::vector<ParsedProposal> props(p->pending.size());
  // Gives the parsed form and checks the queue against the current epoch. An empty queue is
  // allowed and yields a commit that only renews the secret.
  for (size_t i = 0; i < p->pending.size(); ++i)
    if (!parse_proposal(g, p->pending[i], props[i])) return false;
  Group next = g;
  const std::vector<uint32_t> added = apply_proposals(next, props);
  if (!next.members[g.myLeaf])
    return fail("the pending proposals remove this party; it cannot commit them");
  next.epoch = g.epoch + 1;

  SecretBytes commitSecret(32);
  randombytes_buf(commitSecret.data(), 32);
  Writer w;
  w.raw(kMagicCommit);
  w.raw(g.groupId.data(), kGroupIdBytes);
  w.u64(g.epoch);
  w.u32(g.myLeaf);
  w.u32(uint32_t(p->pending.size()));
  for (const auto& m : p->pending) w.bytes(m);
  std::vector<std::pair<uint32_t, Bytes>> seals;
  for (uint32_t leaf = 0; leaf < next.members.size(); ++leaf) {
    if (!next.members[leaf] || leaf == g.myLeaf) continue;
    // Joiners have no old epoch secret to combine with the commit secret, so they get the finished
    // epoch secret in a welcome instead.
    if (std::find(added.begin(), added.end(), leaf) != added.end()) continue;
    Bytes s = seal(next.members[leaf]->initPk, commitSecret.data(), 32,
                   seal_context("commit", g.groupId, next.epoch, u64be(leaf)));
    if (s.empty()) return fail("a member's key is a low-order point");
    seals.emplace_back(leaf, std::move(s));
  }
  // Seals are collected first because their count has to precede them on the wire.
  w.u32(uint32_t(seals.size()));
  for (const auto& [leaf, s] : seals) {
    w.u32(leaf);
    w.bytes(s);
  }
  Bytes sig = sign(kLabelCommit, w.b.data(), w.b.size(), p->sigSk.data());
  w.raw(sig.data(), sig.size());
  const Bytes commit = std::move(w.b);

  SecretBytes secret;
  // Runs on the complete signed commit and on g, which still holds the old epoch and secret, just
  // as process_commit does on the other side.
  if (!next_epoch_secret(g, commitSecret, commit, secret)) return fail("HKDF failed");
  next.epochSecret = secret;

  // One welcome per added member, sealed to its key package's init key.
  Bytes bundle(4, 0);
  uint32_t count = 0;
  for (uint32_t leaf : added) {
    const Member& m = *next.members[leaf];
    // The joiner compares this with the hash of its own key package. Matching identity and init
    // key together picks the right proposal when one identity was added twice in the batch.
    Bytes kpHash(32);
    for (const auto& pp : props)
      if (pp.type == ProposalType::add) {
        auto kp = parse_key_package(pp.body);
        if (kp && kp->member.identity == m.identity &&
            std::memcmp(kp->member.initPk, m.initPk, 32) == 0)
          sha256(pp.body.data(), pp.body.size(), kpHash.data());
      }
    Writer roster;
    write_roster(roster, next);
    Writer st;
    // The sum is the leaf, the secret and the roster written below. A new field must be added here
    // too, or the buffer may grow and leave an unwiped copy.
    st.b.reserve(4 + 32 + roster.b.size());  // no reallocation leaves a copy of the secret behind
    st.u32(leaf);
    st.raw(next.epochSecret.data(), 32);
    st.raw(roster.b.data(), roster.b.size());
    const Bytes ctx = seal_context("welcome", g.groupId, next.epoch, kpHash);
    Bytes sealed = seal(m.initPk, st.b.data(), st.b.size(), ctx);
    sodium_memzero(st.b.data(), st.b.size());
    if (sealed.empty()) return fail("a joiner's key is a low-order point");
    Writer wl;
    wl.raw(kMagicWelcome);
    wl.raw(g.groupId.data(), kGroupIdBytes);
    wl.u64(next.epoch);
    wl.raw(kpHash.data(), 32);
    wl.u32(g.myLeaf);
    wl.bytes(sealed);
    Bytes wsig = sign(kLabelWelcome, wl.b.data(), wl.b.size(), p->sigSk.data());
    wl.raw(wsig.data(), wsig.size());
    // Lengths inside the bundle are little-endian: 300 is stored as 2c 01 00 00.
    for (int b = 0; b < 4; ++b) bundle.push_back(uint8_t(wl.b.size() >> (8 * b)));
    append(bundle, wl.b);
    ++count;
  }
  // Fills in the four bytes reserved at the front, now that the number of welcomes is known. With
  // no joiners the bundle is just a zero count.
  for (int b = 0; b < 4; ++b) bundle[b] = uint8_t(count >> (8 * b));

  uint8_t* c = nullptr;
  uint32_t cl = 0;
  // The commit goes to a local first, so that if the second buffer fails it can be freed and the
  // caller's commit pointer stays untouched.
  if (!hand_out(commit.data(), commit.size(), &c, &cl)) return false;
  if (!hand_out(bundle.data(), bundle.size(), welcomesOut, welcomesLen)) {
    crypto_free(c, cl);
    return false;
  }
  *commitOut = c;
  *commitLen = cl;
  // The party moves to the new epoch only after both outputs exist. From here g refers to the new
  // group.
  p->group = std::move(next);
  p->pending.clear();
  return true;
}

bool mls_join_group(void* party, const uint8_t* welcome, uint32_t welcomeLen) {
  begin_call();
  if (!need_party(party)) return false;
  Party* p = as_party(party);
  if (p->group) return fail("party is already in a group");
  if (!welcome) return fail("welcome is empty");
  Reader r(welcome, welcomeLen);
  if (!r.magic(kMagicWelcome)) return fail("not a welcome");
  const uint8_t* gid = r.raw(kGroupIdBytes);
  const uint64_t epoch = r.u64();
  const uint8_t* kpHash = r.raw(32);
  const uint32_t committer = r.u32();
  Bytes sealed = r.bytes();
  const size_t signedLen = r.pos();
  const uint8_t* sig = r.raw(kSig);
  if (!r.at_end()) return fail("malformed welcome");
  uint8_t myHash[32];
  sha256(p->keyPackage.data(), p->keyPackage.size(), myHash);
  // Comes before the decryption so that a welcome meant for someone else gets a clear error.
  if (sodium_memcmp(myHash, kpHash, 32) != 0) return fail("welcome is not addressed to this party");
  Bytes groupId(gid, gid + kGroupIdBytes);
  SecretBytes state;
  if (!open(p->initPk, p->initSk.data(), sealed,
            seal_context("welcome", groupId, epoch, Bytes(kpHash, kpHash + 32)), state))
    return fail("welcome does not open for this party");
  Group g;
  g.groupId = groupId;
  g.epoch = epoch;
  // Reads leaf, epoch secret and roster in the order mls_commit_pending wrote them, with nothing
  // allowed to follow.
  Reader sr(state.data(), state.size());
  g.myLeaf = sr.u32();
  const uint8_t* es = sr.raw(32);
  if (!es) return fail("malformed welcome state");
  std::memcpy(g.epochSecret.data(), es, 32);
  if (!read_roster(sr, g) || !sr.at_end()) return fail("malformed welcome state");
  // The leaf named in the state must hold this party's own identity and init key; otherwise later
  // commits would be opened under the wrong leaf number.
  if (g.myLeaf >= g.members.size() || !g.members[g.myLeaf] ||
      g.members[g.myLeaf]->identity != p->identity ||
      std::memcmp(g.members[g.myLeaf]->initPk, p->initPk, 32) != 0)
    return fail("welcome does not place this party in the group");
  if (committer >= g.members.size() || !g.members[committer])
    return fail("welcome names an unknown committer");
  // The committer's key is known only from the roster inside the sealed part, which is why the
  // signature is checked after opening.
  if (!verify(kLabelWelcome, welcome, signedLen, sig, g.members[committer]->sigPk))
    return fail("welcome signature does not verify");
  // Without an external sender, parse_proposal would refuse every proposal and the roster could
  // never change.
  if (g.externals.empty()) return fail("welcome has no external sender");
  p->group = std::move(g);
  p->pending.clear();
  return true;
}

bool mls_export_voice_key(void* party, uint8_t* keyOut) {
  begin_call();
  if (!need_party(party)) return false;
  Party* p = as_party(party);
  if (!keyOut) return fail("keyOut must not be null");
  if (!need_group(p)) return false;
  // keyOut must have room for 32 bytes. Members in the same epoch get the same key, and it has to
  // be fetched again after each commit.
  if (!export_secret(*p->group, "marlune-mls-voice-key-v1", nullptr, 0, keyOut))
    return fail("HKDF failed");
  return true;
}

bool mls_epoch(void* party, uint64_t* epochOut) {
  begin_call();
  if (!need_party(party)) return false;
  Party* p = as_party(party);
  if (!epochOut) return fail("epochOut must not be null");
  if (!need_group(p)) return false;
  *epochOut = p->group->epoch;
  return true;
}

bool mls_has_group(void* party) {
  begin_call();
  // A null handle simply gives false here, without an error being recorded as need_party would do.
  return party && as_party(party)->group.has_value();
}

bool mls_export_sender_base_secret(void* party, const uint8_t* senderId, uint8_t* secretOut) {
  begin_call();
  if (!need_party(party)) return false;
  Party* p = as_party(party);
  if (!senderId || !secretOut) return fail("sender id and output buffers must not be null");
  if (!need_group(p)) return false;
  // The sender id is the context, so each sender gets a separate secret that any member can derive
  // for the current epoch. secretOut receives 32 bytes.
  if (!export_secret(*p->group, "marlune-mls-sender-base-v1", senderId, MARLUNE_MLS_SENDER_ID_BYTES,
                     secretOut))
    return fail("HKDF failed");
  return true;
}

}  // extern "C"
