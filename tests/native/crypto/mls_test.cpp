// The voice group key agreement: founder, joiners, removal, forged messages.
#include <gtest/gtest.h>

#include <memory>

#include "marlune/crypto_server.hpp"
#include "util.hpp"

using namespace crypto_test;
using marlune::crypto::server::MlsGateway;

namespace {

const Bytes kGatewayName{'v', 'o', 'i', 'c', 'e', '-', 'g', 'w'};

Bytes uuid(uint8_t tag) {
  Bytes id(16);
  for (int i = 0; i < 16; ++i) id[i] = uint8_t(tag * 16 + i);
  return id;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<Bytes> unpack(const Bytes& bundle) {
  std::vector<Bytes> out;
  if (bundle.size() < 4) return out;
  const uint32_t count = le32(bundle.data());
  size_t pos = 4;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_LE(pos + 4, bundle.size());
    const uint32_t len = le32(bundle.data() + pos);
    EXPECT_LE(pos + 4 + len, bundle.size());
    out.emplace_back(bundle.begin() + long(pos + 4), bundle.begin() + long(pos + 4 + len));
    pos += 4 + len;
  }
  return out;
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The leaves a commit seals the next epoch's secret to, read off its wire form:
// "MCM1", group id (16), epoch (u64), committer (u32), proposals (u32 count,
// each u32-length bytes), seals (u32 count, each u32 leaf and u32-length bytes).
std::vector<uint32_t> sealed_leaves(const Bytes& commit) {
  std::vector<uint32_t> leaves;
  size_t pos = 4 + 16 + 8 + 4;
  const auto u32 = [&]() -> uint32_t {
    if (pos + 4 > commit.size()) {
      ADD_FAILURE() << "commit cut short";
      pos = commit.size();
      return 0;
    }
    const uint32_t v = be32(commit.data() + pos);
    pos += 4;
    return v;
  };
  EXPECT_EQ(Bytes(commit.begin(), commit.begin() + 4), (Bytes{'M', 'C', 'M', '1'}));
  for (uint32_t n = u32(), i = 0; i < n && pos < commit.size(); ++i) pos += u32();
  for (uint32_t n = u32(), i = 0; i < n && pos < commit.size(); ++i) {
    leaves.push_back(u32());
    pos += u32();
  }
  EXPECT_EQ(pos + 64, commit.size()) << "a signature follows the seals";
  return leaves;
}

class Member {
 public:
  explicit Member(Bytes id)
      : id_(std::move(id)), party_(mls_party_new(id_.data(), uint32_t(id_.size()))) {}
  ~Member() { mls_party_free(party_); }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  const Bytes& id() const { return id_; }
  void* party() const { return party_; }
  Bytes key_package() const {
    Out o;
    EXPECT_TRUE(mls_generate_key_package(party_, &o.ptr, &o.len)) << last_error();
    return o.bytes();
  }
  bool found(const MlsGateway& gw) const {
    const Bytes& pk = gw.signature_public_key();
    return mls_create_group_with_external_senders(
        party_, kGatewayName.data(), uint32_t(kGatewayName.size()), pk.data(), uint32_t(pk.size()));
  }
  Bytes group_info() const {
    Out o;
    EXPECT_TRUE(mls_publish_group_info(party_, &o.ptr, &o.len)) << last_error();
    return o.bytes();
  }
  // Returns false on failure; flag receives the commit-now answer.
  bool process(const Bytes& msg, bool& flag) const {
    uint8_t f = 0xee;
    const bool ok = mls_process_incoming_proposal(party_, msg.data(), uint32_t(msg.size()), &f);
    flag = f != 0;
    return ok;
  }
  bool commit(Bytes& commitOut, std::vector<Bytes>& welcomes) const {
    Out c, w;
    if (!mls_commit_pending(party_, &c.ptr, &c.len, &w.ptr, &w.len)) return false;
    commitOut = c.bytes();
    welcomes = unpack(w.bytes());
    return true;
  }
  bool join(const Bytes& welcome) const {
    return mls_join_group(party_, welcome.data(), uint32_t(welcome.size()));
  }
  bool has_group() const { return mls_has_group(party_); }
  uint64_t epoch() const {
    uint64_t e = ~0ull;
    EXPECT_TRUE(mls_epoch(party_, &e)) << last_error();
    return e;
  }
  Bytes voice_key() const {
    Bytes k(32);
    EXPECT_TRUE(mls_export_voice_key(party_, k.data())) << last_error();
    return k;
  }
  Bytes sender_secret(const Bytes& sender) const {
    Bytes s(32);
    EXPECT_TRUE(mls_export_sender_base_secret(party_, sender.data(), s.data())) << last_error();
    return s;
  }

 private:
  Bytes id_;
  void* party_;
};

// Drives a group the way the voice server does: the gateway turns key packages
// and departures into signed proposals and fans commits and welcomes out.
class VoiceGroup : public ::testing::Test {
 protected:
  MlsGateway gateway;
  Bytes groupId;
  uint64_t epoch = 0;

  void found(Member& m) {
    ASSERT_TRUE(m.found(gateway)) << last_error();
    ASSERT_TRUE(MlsGateway::read_group_ref(m.group_info(), groupId, epoch));
  }

  // Sends a proposal to every member; the one whose flag is set commits and the
  // commit goes to the others. Returns the welcomes.
  std::vector<Bytes> propose(const Bytes& proposal, const std::vector<Member*>& members) {
    Member* committer = nullptr;
    for (Member* m : members) {
      bool flag = false;
      EXPECT_TRUE(m->process(proposal, flag)) << last_error();
      if (flag) {
        EXPECT_EQ(committer, nullptr) << "exactly one member commits";
        committer = m;
      }
    }
    EXPECT_NE(committer, nullptr);
    if (!committer) return {};
    Bytes commit;
    std::vector<Bytes> welcomes;
    EXPECT_TRUE(committer->commit(commit, welcomes)) << last_error();
    Bytes gid;
    EXPECT_TRUE(MlsGateway::read_group_ref(commit, gid, epoch));
    for (Member* m : members) {
      if (m == committer) continue;
      bool flag = true;
      EXPECT_TRUE(m->process(commit, flag)) << last_error();
      EXPECT_FALSE(flag);
    }
    // The committer's own commit echoed back is refused and changes nothing.
    const uint64_t before = committer->epoch();
    bool flag = false;
    EXPECT_FALSE(committer->process(commit, flag));
    EXPECT_EQ(committer->epoch(), before);
    return welcomes;
  }

  void add(Member& joiner, const std::vector<Member*>& members) {
    auto welcomes = propose(gateway.add_proposal(groupId, epoch, joiner.key_package()), members);
    ASSERT_EQ(welcomes.size(), 1u);
    ASSERT_TRUE(joiner.join(welcomes[0])) << last_error();
  }
};

}  // namespace

TEST_F(VoiceGroup, ThreeMembersShareEpochAndVoiceKey) {
  Member a(uuid(1)), b(uuid(2)), c(uuid(3));
  EXPECT_FALSE(a.has_group());
  found(a);
  EXPECT_TRUE(a.has_group());
  EXPECT_EQ(a.epoch(), 0u);
  const Bytes k0 = a.voice_key();

  add(b, {&a});
  EXPECT_EQ(a.epoch(), 1u);
  EXPECT_EQ(b.epoch(), 1u);
  EXPECT_EQ(a.voice_key(), b.voice_key());
  EXPECT_NE(a.voice_key(), k0);

  add(c, {&a, &b});
  for (Member* m : {&a, &b, &c}) EXPECT_EQ(m->epoch(), 2u);
  const Bytes k2 = a.voice_key();
  EXPECT_EQ(b.voice_key(), k2);
  EXPECT_EQ(c.voice_key(), k2);

  // Per-sender secrets: equal across members, different per sender and from the voice key.
  for (const Bytes& sender : {a.id(), b.id(), c.id()}) {
    EXPECT_EQ(a.sender_secret(sender), b.sender_secret(sender));
    EXPECT_EQ(a.sender_secret(sender), c.sender_secret(sender));
    EXPECT_NE(a.sender_secret(sender), k2);
  }
  EXPECT_NE(a.sender_secret(a.id()), a.sender_secret(b.id()));
  EXPECT_NE(a.sender_secret(b.id()), a.sender_secret(c.id()));
}

TEST_F(VoiceGroup, RemovedMemberCannotDeriveTheNextKey) {
  Member a(uuid(1)), b(uuid(2)), c(uuid(3));
  found(a);
  add(b, {&a});      // leaf 1
  add(c, {&a, &b});  // leaf 2
  const Bytes before = b.voice_key();
  // Everything of the current epoch the removed member holds.
  const std::vector<Bytes> heldByB = {before, b.sender_secret(a.id()), b.sender_secret(b.id()),
                                      b.sender_secret(c.id())};

  const Bytes removal = gateway.remove_proposal(groupId, epoch, b.id());
  bool flag = false;
  ASSERT_TRUE(a.process(removal, flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(c.process(removal, flag));
  EXPECT_FALSE(flag);
  Bytes commit;
  std::vector<Bytes> welcomes;
  ASSERT_TRUE(a.commit(commit, welcomes)) << last_error();
  EXPECT_TRUE(welcomes.empty());
  ASSERT_TRUE(c.process(commit, flag)) << last_error();
  EXPECT_EQ(a.epoch(), 3u);
  EXPECT_EQ(c.epoch(), 3u);
  EXPECT_EQ(a.voice_key(), c.voice_key());
  EXPECT_NE(a.voice_key(), before);

  // The next epoch's secret is sealed to the remaining member only: nothing in
  // the commit is addressed to the removed leaf, whatever its code does.
  EXPECT_EQ(sealed_leaves(commit), std::vector<uint32_t>{2});

  // Nothing the removed member held opens the next epoch: no key of it equals
  // a key of the epoch before.
  const std::vector<Bytes> next = {a.voice_key(), a.sender_secret(a.id()), a.sender_secret(c.id())};
  for (const Bytes& key : next) {
    for (const Bytes& held : heldByB) EXPECT_NE(key, held);
  }

  // The removed member leaves the group when it sees the commit and gets no key.
  b.process(commit, flag);
  EXPECT_FALSE(b.has_group());
  Bytes k(32);
  EXPECT_FALSE(mls_export_voice_key(b.party(), k.data()));
}

TEST_F(VoiceGroup, ForgedAndStaleProposalsAreRefused) {
  Member a(uuid(1)), b(uuid(2)), c(uuid(3));
  found(a);
  add(b, {&a});

  MlsGateway impostor;
  bool flag = true;
  const Bytes forged = impostor.add_proposal(groupId, epoch, c.key_package());
  EXPECT_FALSE(a.process(forged, flag));
  EXPECT_NE(last_error().find("signature"), std::string::npos) << last_error();
  EXPECT_FALSE(flag);

  Bytes tampered = gateway.add_proposal(groupId, epoch, c.key_package());
  tampered[tampered.size() - 100] ^= 1;
  EXPECT_FALSE(b.process(tampered, flag));

  const Bytes stale = gateway.add_proposal(groupId, epoch - 1, c.key_package());
  EXPECT_FALSE(a.process(stale, flag));
  EXPECT_NE(last_error().find("epoch"), std::string::npos);

  const Bytes otherGroup = gateway.add_proposal(Bytes(16, 0x77), epoch, c.key_package());
  EXPECT_FALSE(a.process(otherGroup, flag));

  // A key package whose own signature is broken is refused inside a valid proposal.
  Bytes badKp = c.key_package();
  badKp[6] ^= 1;
  EXPECT_FALSE(a.process(gateway.add_proposal(groupId, epoch, badKp), flag));

  // Nothing of that became pending: the group still moves only on a real proposal.
  EXPECT_EQ(a.epoch(), 1u);
  add(c, {&a, &b});
  EXPECT_EQ(c.voice_key(), a.voice_key());
}

TEST_F(VoiceGroup, TamperedCommitsAndMisaddressedWelcomesAreRefused) {
  Member a(uuid(1)), b(uuid(2)), c(uuid(3)), d(uuid(4));
  found(a);
  add(b, {&a});
  const Bytes proposal = gateway.add_proposal(groupId, epoch, c.key_package());
  bool flag = false;
  ASSERT_TRUE(a.process(proposal, flag));
  ASSERT_TRUE(b.process(proposal, flag));
  Bytes commit;
  std::vector<Bytes> welcomes;
  ASSERT_TRUE(a.commit(commit, welcomes));
  ASSERT_EQ(welcomes.size(), 1u);

  Bytes bad = commit;
  bad[bad.size() / 2] ^= 0x10;
  EXPECT_FALSE(b.process(bad, flag));
  EXPECT_EQ(b.epoch(), 1u);
  ASSERT_TRUE(b.process(commit, flag)) << last_error();
  EXPECT_FALSE(b.process(commit, flag)) << "a commit applies once";

  EXPECT_FALSE(d.join(welcomes[0]));
  EXPECT_NE(last_error().find("not addressed"), std::string::npos);
  EXPECT_FALSE(d.has_group());
  Bytes badWelcome = welcomes[0];
  badWelcome[badWelcome.size() - 70] ^= 1;
  EXPECT_FALSE(c.join(badWelcome));
  ASSERT_TRUE(c.join(welcomes[0])) << last_error();
  EXPECT_EQ(c.voice_key(), b.voice_key());
  EXPECT_FALSE(c.join(welcomes[0])) << "already in a group";
}

TEST_F(VoiceGroup, TwoJoinersInOneCommitGetOneWelcomeEach) {
  Member a(uuid(1)), b(uuid(2)), c(uuid(3));
  found(a);
  bool flag = false;
  ASSERT_TRUE(a.process(gateway.add_proposal(groupId, epoch, b.key_package()), flag));
  ASSERT_TRUE(a.process(gateway.add_proposal(groupId, epoch, c.key_package()), flag));
  EXPECT_TRUE(flag);
  Bytes commit;
  std::vector<Bytes> welcomes;
  ASSERT_TRUE(a.commit(commit, welcomes));
  ASSERT_EQ(welcomes.size(), 2u);
  // Each joiner tries every welcome, as it would from a broadcast.
  for (Member* m : {&b, &c}) {
    int joined = 0;
    for (const Bytes& w : welcomes) joined += m->join(w) ? 1 : 0;
    EXPECT_EQ(joined, 1);
    EXPECT_EQ(m->voice_key(), a.voice_key());
  }
}

TEST(MlsParty, RefusesBadArguments) {
  EXPECT_EQ(mls_party_new(nullptr, 0), nullptr);
  EXPECT_FALSE(last_error().empty());
  EXPECT_FALSE(mls_has_group(nullptr));
  mls_party_free(nullptr);
  Member a(uuid(1));
  EXPECT_FALSE(
      mls_create_group_with_external_senders(a.party(), nullptr, 0, kGatewayName.data(), 8));
  Bytes k(32);
  EXPECT_FALSE(mls_export_voice_key(a.party(), k.data()));
  EXPECT_NE(last_error().find("not in a group"), std::string::npos);
  uint64_t e = 0;
  EXPECT_FALSE(mls_epoch(a.party(), &e));
  uint8_t flag = 0;
  const Bytes junk{1, 2, 3, 4, 5};
  EXPECT_FALSE(mls_process_incoming_proposal(a.party(), junk.data(), 5, &flag));
  EXPECT_EQ(a.key_package(), a.key_package());
}
