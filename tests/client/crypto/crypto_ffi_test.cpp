/*
 * Checks the CryptoFFI binding at three levels: picking and binding a shared library, the calling
 * protocol against a scriptable fake, and round trips through the real library. The loading tests
 * build a binding of their own from library variants that lack certain symbols. The FakeLibrary
 * tests share one binding and steer the fake behind it through functions looked up with dlsym, so
 * its state has to be reset before each test. The tests on the real library share one binding made
 * on first use. A closing table covers the parsing of welcome bundles, which needs no binding.
 */
#include "core/services/crypto/crypto_ffi.h"
#include "marlune_crypto_variants.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <functional>

#include <string>

namespace marlune {
namespace {

Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Turns an exception into its text so that a test can compare the exact wording. A call that
// throws nothing yields "(no error)", which then fails the comparison instead of passing
// unnoticed.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

const CryptoFFI& realLibrary() {
  // Built on the first call and kept until the process ends, so the library is bound once for all
  // tests that use it. The status is not checked here; a failed load shows up as an exception in
  // the first operation.
  static CryptoFFI ffi(std::vector<std::string>{MARLUNE_CRYPTO_LIBRARY});
  return ffi;
}

// ----- loading -----

TEST(CryptoFfiLoading, NoCandidateOpens) {
  CryptoFFI ffi(std::vector<std::string>{"/nonexistent/one/libmarlune_crypto.so",
                                         "/nonexistent/two/libmarlune_crypto.so",
                                         "libmarlune_crypto_no_such_name.so"});
  EXPECT_EQ(ffi.status(), CryptoInitStatus::dllNotFound);
  ASSERT_TRUE(ffi.initError().has_value());
  const QStringList lines = ffi.initError()->split('\n');
  // One heading plus one line per candidate: three candidates give four lines. The assertion has
  // to be fatal because the lines are indexed next.
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], "Could not load libmarlune_crypto.so. Tried:");
  EXPECT_TRUE(lines[1].startsWith("/nonexistent/one/libmarlune_crypto.so -> "));
  EXPECT_TRUE(lines[2].startsWith("/nonexistent/two/libmarlune_crypto.so -> "));
  EXPECT_TRUE(lines[3].startsWith("libmarlune_crypto_no_such_name.so -> "));
  EXPECT_FALSE(ffi.srpAvailable());
  EXPECT_FALSE(ffi.mlsAvailable());
  // A binding that failed to load is still a usable object: the availability queries answer false,
  // and operations throw.
  EXPECT_THROW(ffi.generateChannelKey(), CryptoNotInitializedError);
}

TEST(CryptoFfiLoading, SearchListLeavesOutTheWorkingDirectory) {
  const auto paths = CryptoFFI::defaultSearchPaths();
  ASSERT_EQ(paths.size(), 3u);
  // /proc/self/exe is a symlink, so it is resolved first; the expected paths then follow the
  // binary itself, wherever the test was started from.
  const std::string exeDir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  EXPECT_EQ(paths[0], exeDir + "/libmarlune_crypto.so");
  EXPECT_EQ(paths[1], exeDir + "/data/libmarlune_crypto.so");
  // A name without a slash makes dlopen follow the dynamic linker's search rules instead of
  // opening a path relative to the working directory.
  EXPECT_EQ(paths[2], "libmarlune_crypto.so");
}

TEST(CryptoFfiLoading, FirstCandidateThatOpensWins) {
  CryptoFFI ffi(
      std::vector<std::string>{"/nonexistent/libmarlune_crypto.so", MARLUNE_CRYPTO_LIBRARY});
  EXPECT_EQ(ffi.status(), CryptoInitStatus::ready);
  // The first candidate did fail, but once a later one opens no trace of that failure may remain
  // as an error.
  EXPECT_FALSE(ffi.initError().has_value());
  EXPECT_TRUE(ffi.srpAvailable());
  EXPECT_TRUE(ffi.mlsAvailable());
  EXPECT_TRUE(ffi.perSenderExportAvailable());
}

TEST(CryptoFfiLoading, MissingRequiredSymbolFailsInit) {
  CryptoFFI ffi(std::vector<std::string>{MARLUNE_CRYPTO_VARIANT_NO_ENCRYPT_FILE});
  // The library opens here, so the status differs from the case where no candidate could be
  // loaded. A missing required symbol makes the whole binding unusable, and the message has to
  // name that symbol.
  EXPECT_EQ(ffi.status(), CryptoInitStatus::initFailed);
  ASSERT_TRUE(ffi.initError().has_value());
  EXPECT_TRUE(ffi.initError()->startsWith("Symbol binding failed: "))
      << ffi.initError()->toStdString();
  EXPECT_TRUE(ffi.initError()->contains("crypto_encrypt_file"));
  EXPECT_FALSE(ffi.mlsAvailable());
  EXPECT_FALSE(ffi.srpAvailable());
  EXPECT_THROW(ffi.generateChannelKey(), CryptoNotInitializedError);
}

TEST(CryptoFfiLoading, StatusText) {
  EXPECT_EQ(cryptoInitStatusText(CryptoInitStatus::dllNotFound), "CryptoInitStatus.dllNotFound");
  EXPECT_EQ(cryptoInitStatusText(CryptoInitStatus::initFailed), "CryptoInitStatus.initFailed");
  EXPECT_EQ(cryptoInitStatusText(CryptoInitStatus::ready), "CryptoInitStatus.ready");
}

// One library variant and the three availability flags the binding must report for it.
struct GroupCase {
  const char* library;
  bool srp;
  bool mls;
  bool perSender;
};

TEST(CryptoFfiLoading, OptionalGroupsAreAllOrNothing) {
  // The second and third rows expect the same flags: losing one MLS symbol switches the group off
  // just as losing all of it does. Per-sender export is judged separately, so it stays on without
  // MLS and can be off while MLS is on.
  const GroupCase cases[] = {
      {MARLUNE_CRYPTO_VARIANT_NO_SRP_GROUP, false, true, true},
      {MARLUNE_CRYPTO_VARIANT_NO_MLS_GROUP, true, false, true},
      {MARLUNE_CRYPTO_VARIANT_NO_MLS_PARTY_NEW, true, false, true},
      {MARLUNE_CRYPTO_VARIANT_NO_SENDER_BASE_SECRET, true, true, false},
  };
  for (const auto& c : cases) {
    CryptoFFI ffi(std::vector<std::string>{c.library});
    EXPECT_EQ(ffi.status(), CryptoInitStatus::ready) << c.library;
    EXPECT_EQ(ffi.srpAvailable(), c.srp) << c.library;
    EXPECT_EQ(ffi.mlsAvailable(), c.mls) << c.library;
    EXPECT_EQ(ffi.perSenderExportAvailable(), c.perSender) << c.library;
  }
}

TEST(CryptoFfiLoading, GroupMessagesComeBeforeSizeChecks) {
  CryptoFFI noSrp(std::vector<std::string>{MARLUNE_CRYPTO_VARIANT_NO_SRP_GROUP});
  // The right length is 64, and the kek below has 31 bytes instead of 32. Getting the availability
  // message for such input proves that the group is checked before the size.
  const Bytes wrongSize(63, 0);
  EXPECT_EQ(messageOf([&] { noSrp.srpComputeAPub(wrongSize); }),
            "SRP not available in this DLL build");
  EXPECT_EQ(messageOf([&] { noSrp.srpGenerateAPriv(); }), "SRP not available in this DLL build");
  EXPECT_EQ(messageOf([&] { noSrp.wrapWithKek(Bytes(31, 0), Bytes{1}); }),
            "Single-password E2EE not available in this DLL build");
  // The same variant answers with three different texts, depending on which feature the caller
  // asked for.
  EXPECT_EQ(messageOf([&] { noSrp.deriveKek(Bytes{1}, Bytes{2}, 8, 1); }),
            "Single-password E2EE not available in this DLL build");
  EXPECT_EQ(messageOf([&] { noSrp.recoveryPhraseGenerate(); }),
            "Recovery phrase not available in this DLL build");

  CryptoFFI noMls(std::vector<std::string>{MARLUNE_CRYPTO_VARIANT_NO_MLS_PARTY_NEW});
  EXPECT_EQ(messageOf([&] { noMls.mlsPartyNew(Bytes(16, 1)); }),
            "MLS symbols not available in this DLL build");
  // With the group missing and a null handle, these two calls must still return normally, so
  // cleanup code can run without a check of its own.
  EXPECT_FALSE(noMls.mlsHasGroup(nullptr));
  noMls.mlsPartyFree(nullptr);

  CryptoFFI noSender(std::vector<std::string>{MARLUNE_CRYPTO_VARIANT_NO_SENDER_BASE_SECRET});
  // Creating the party works in this variant because only the export is absent. The 15-byte id
  // would otherwise be refused with a size message.
  VoiceMlsParty party(noSender, Bytes(16, 4));
  EXPECT_EQ(messageOf([&] { party.exportSenderBaseSecret(Bytes(15, 0)); }),
            "mls_export_sender_base_secret unavailable (old DLL)");
}

// ----- calling protocol, against a scriptable stand-in -----

class FakeLibrary : public ::testing::Test {
 protected:
  // One binding serves the whole suite, which keeps the fake loaded between tests; SetUp depends
  // on that.
  static void SetUpTestSuite() {
    ffi_ =
        new CryptoFFI(std::vector<std::string>{::marlune::testing::builtFile(MARLUNE_FAKE_CRYPTO)});
  }
  static void TearDownTestSuite() {
    delete ffi_;
    ffi_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(ffi_->status(), CryptoInitStatus::ready);
    // RTLD_NOLOAD succeeds only if the library is already loaded. The handle therefore refers to
    // the very copy that ffi_ calls, and whatever a test scripts through it is seen by the
    // binding.
    handle_ = dlopen(::marlune::testing::builtFile(MARLUNE_FAKE_CRYPTO), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle_, nullptr);
    // The fake's counters and settings live in the library and outlast a test. Exact expectations
    // such as one free call hold only if each test starts from a reset.
    call<void()>("fake_reset")();
  }
  // Gives back the reference taken by dlopen in SetUp; the one held by the binding is separate.
  void TearDown() override { dlclose(handle_); }
  // F is a plain function type, so a use reads call<int()>("name")(): the first pair of
  // parentheses looks the symbol up, the second calls it. The cast is unchecked, so F must match
  // the signature in the fake exactly.
  template <typename F>
  F* call(const char* name) {
    return reinterpret_cast<F*>(dlsym(handle_, name));
  }
  static CryptoFFI* ffi_;
  void* handle_ = nullptr;
};
CryptoFFI* FakeLibrary::ffi_ = nullptr;

TEST_F(FakeLibrary, OnlyRequiredSymbolsMeansNoOptionalGroups) {
  EXPECT_FALSE(ffi_->srpAvailable());
  EXPECT_FALSE(ffi_->mlsAvailable());
  EXPECT_FALSE(ffi_->perSenderExportAvailable());
}

TEST_F(FakeLibrary, EmptyInputIsANullPointerWithLengthZero) {
  // The 17 set here must come back twice below: as the size of the ciphertext and as the length
  // given to the free function.
  call<void(std::uint32_t)>("fake_set_output_len")(17);
  const auto out = ffi_->encryptPayload(Bytes(32, 1), Bytes{});
  EXPECT_TRUE(call<bool()>("fake_last_input_null")());
  EXPECT_EQ(call<std::uint32_t()>("fake_last_input_len")(), 0u);
  EXPECT_EQ(out.ciphertext.size(), 17u);
  EXPECT_EQ(out.nonce, Bytes(24, 3));
  // The output buffer belongs to the library, so the binding has to copy it and hand it back
  // exactly once, with the length it was given.
  EXPECT_EQ(call<int()>("fake_free_calls")(), 1);
  EXPECT_EQ(call<std::uint32_t()>("fake_last_free_len")(), 17u);
}

TEST_F(FakeLibrary, EmptyVariableOutputIsStillHandedBack) {
  // An output of length 0 is still a buffer to release: the free function is expected once, with
  // length 0. Skipping it for empty results would leak.
  call<void(std::uint32_t)>("fake_set_output_len")(0);
  const Bytes plain = ffi_->decryptPayload(Bytes(32, 1), Bytes{5, 6}, Bytes(24, 0));
  EXPECT_TRUE(plain.empty());
  EXPECT_FALSE(call<bool()>("fake_last_input_null")());
  EXPECT_EQ(call<std::uint32_t()>("fake_last_input_len")(), 2u);
  EXPECT_EQ(call<int()>("fake_free_calls")(), 1);
  EXPECT_EQ(call<std::uint32_t()>("fake_last_free_len")(), 0u);
}

TEST_F(FakeLibrary, FalseWithoutAnErrorReadsUnknownError) {
  call<void(const std::uint8_t*, std::uint32_t)>("fake_fail_with")(nullptr, 0);
  EXPECT_EQ(messageOf([&] { ffi_->wrapKey(Bytes(32, 1), Bytes(1216, 2)); }),
            "wrapKey failed: unknown error");
  EXPECT_EQ(call<int()>("fake_free_calls")(), 0);  // nothing handed back after a failure
}

TEST_F(FakeLibrary, LastErrorBytesAreLatin1) {
  // 0xE9 and 0xFC are é and ü in Latin-1 but do not form valid UTF-8 here. The binding must
  // convert them, since what() is read as UTF-8 below.
  static const std::uint8_t error[] = {'b', 'a', 'd', ' ', 0xE9, 0xFC};
  call<void(const std::uint8_t*, std::uint32_t)>("fake_fail_with")(error, sizeof error);
  try {
    ffi_->decryptPayload(Bytes(32, 1), Bytes{1}, Bytes(24, 0));
    FAIL() << "no error";
  } catch (const CryptoStateError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8("decryptPayload failed: bad éü"));
  }
}

TEST_F(FakeLibrary, ZeroLengthLastErrorIsUnknown) {
  static const std::uint8_t error[] = {'x'};
  // The pointer is valid but the length is 0. The length decides, so the 'x' must not appear in
  // the message.
  call<void(const std::uint8_t*, std::uint32_t)>("fake_fail_with")(error, 0);
  EXPECT_EQ(messageOf([&] { ffi_->generateChannelKey(); }),
            "generateChannelKey failed: unknown error");
}

// Against the stand-in with every group, whose functions only count their
// calls: a wrong size is refused by the binding, never passed to the library.
TEST(CryptoFfiOperations, SizeChecksBeforeAnyNativeCall) {
  CryptoFFI ffi(std::vector<std::string>{::marlune::testing::builtFile(MARLUNE_FAKE_CRYPTO_FULL)});
  ASSERT_EQ(ffi.status(), CryptoInitStatus::ready);
  ASSERT_TRUE(ffi.srpAvailable() && ffi.mlsAvailable() && ffi.perSenderExportAvailable());
  void* handle =
      dlopen(::marlune::testing::builtFile(MARLUNE_FAKE_CRYPTO_FULL), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  const auto calls = reinterpret_cast<int (*)()>(dlsym(handle, "fake_optional_calls"));
  ASSERT_NE(calls, nullptr);
  {
    // The inner block ends the party's life before dlclose below. Its creation already calls the
    // library, which is why the baseline is read after it.
    VoiceMlsParty party(ffi, Bytes(16, 3));
    const int before = calls();  // the party's creation
    struct Case {
      const char* name;
      std::function<void()> run;
      const char* message;
    };
    const Case cases[] = {
        {"short aPriv", [&] { ffi.srpComputeAPub(Bytes(63, 1)); }, "aPriv must be 64 bytes"},
        {"long aPriv", [&] { ffi.srpComputeAPub(Bytes(65, 1)); }, "aPriv must be 64 bytes"},
        {"client process",
         [&] { ffi.srpClientProcess(Bytes(63, 1), Bytes{1}, Bytes{1}, Bytes{1}, Bytes{1}); },
         "aPriv must be 64 bytes"},
        {"wrap", [&] { ffi.wrapWithKek(Bytes(31, 1), Bytes{1}); }, "kek must be 32 bytes"},
        {"unwrap", [&] { ffi.unwrapWithKek(Bytes(33, 1), Bytes{1}); }, "kek must be 32 bytes"},
        {"short sender", [&] { party.exportSenderBaseSecret(Bytes(15, 0)); },
         "senderId must be 16 bytes, got 15"},
        {"long sender", [&] { party.exportSenderBaseSecret(Bytes(17, 0)); },
         "senderId must be 16 bytes, got 17"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(messageOf(c.run), c.message);
      // Checked after every row, so a call that slips through is reported under the name of its
      // own case.
      EXPECT_EQ(calls(), before) << "the library was called";
    }
    // A right size does reach the library (the counter counts).
    EXPECT_THROW(ffi.unwrapWithKek(Bytes(32, 1), Bytes{1}), std::exception);
    EXPECT_EQ(calls(), before + 1);
  }
  dlclose(handle);
}

// ----- the real library -----

TEST(CryptoFfiOperations, PayloadRoundTripAndTampering) {
  const CryptoFFI& ffi = realLibrary();
  const SecretBytes key = ffi.generateChannelKey();
  ASSERT_EQ(key.size(), 32u);
  const Bytes plain = bytesOf("hello, encrypted world");
  const auto sealed = ffi.encryptPayload(key, plain);
  EXPECT_EQ(sealed.nonce.size(), 24u);
  EXPECT_EQ(ffi.decryptPayload(key, sealed.ciphertext, sealed.nonce), plain);

  // Dropping the last byte must be detected as tampering. Only the start of the message is
  // compared, as the rest comes from the library: rfind with position 0 returns 0 exactly when the
  // text begins with the prefix.
  Bytes shortened(sealed.ciphertext.begin(), sealed.ciphertext.end() - 1);
  EXPECT_EQ(messageOf([&] {
              ffi.decryptPayload(key, shortened, sealed.nonce);
            }).rfind("decryptPayload failed: ", 0),
            0u);
  const SecretBytes otherKey = ffi.generateChannelKey();
  EXPECT_THROW(ffi.decryptPayload(otherKey, sealed.ciphertext, sealed.nonce), CryptoStateError);

  // Empty plaintext is legal and must survive the round trip as an empty result, not as an error.
  const auto empty = ffi.encryptPayload(key, Bytes{});
  EXPECT_TRUE(ffi.decryptPayload(key, empty.ciphertext, empty.nonce).empty());
}

TEST(CryptoFfiOperations, HybridKeysWrapAndUnwrap) {
  const CryptoFFI& ffi = realLibrary();
  const HybridKeypair alice = ffi.generateHybridKeypair();
  ASSERT_EQ(alice.publicKey.size(), 1216u);
  ASSERT_EQ(alice.secretKey.size(), 2432u);
  // The secret key alone is enough to rebuild the pair, so storing or backing up the secret
  // suffices.
  const HybridKeypair rebuilt = ffi.hybridKeypairFromSecret(alice.secretKey);
  EXPECT_EQ(rebuilt.publicKey, alice.publicKey);
  EXPECT_TRUE(rebuilt.secretKey == alice.secretKey);

  const SecretBytes channelKey = ffi.generateChannelKey();
  const WrappedKeyParts wrapped = ffi.wrapKey(channelKey, alice.publicKey);
  EXPECT_EQ(wrapped.senderPublic.size(), 32u);
  EXPECT_EQ(wrapped.pqCiphertext.size(), 1088u);
  // unwrapKey takes the secret in two parts: the first 32 bytes and the remaining 2432 - 32 =
  // 2400.
  const ByteView secret(alice.secretKey);
  const SecretBytes opened =
      ffi.unwrapKey(wrapped.wrapped, wrapped.senderPublic, wrapped.pqCiphertext, secret.first(32),
                    secret.subspan(32));
  EXPECT_TRUE(opened == channelKey);

  // Bob's key has the right sizes, so the refusal comes from the key not matching rather than from
  // a length check.
  const HybridKeypair bob = ffi.generateHybridKeypair();
  const ByteView bobSecret(bob.secretKey);
  EXPECT_EQ(messageOf([&] {
              ffi.unwrapKey(wrapped.wrapped, wrapped.senderPublic, wrapped.pqCiphertext,
                            bobSecret.first(32), bobSecret.subspan(32));
            }).rfind("unwrapKey failed: ", 0),
            0u);
}

TEST(CryptoFfiOperations, KekWrapAndPhrases) {
  const CryptoFFI& ffi = realLibrary();
  const Bytes salt = bytesOf("0123456789abcdef");
  const SecretBytes kek = ffi.deriveKek(bytesOf("correct horse"), salt, 64, 1);
  // Derivation must be repeatable: the same password, salt and numbers give the same key, or a
  // stored wrap could never be opened again.
  EXPECT_TRUE(ffi.deriveKek(bytesOf("correct horse"), salt, 64, 1) == kek);
  const SecretBytes otherKek = ffi.deriveKek(bytesOf("wrong horse"), salt, 64, 1);
  const Bytes secret = bytesOf("identity secret key bytes");
  const Bytes wrapped = ffi.wrapWithKek(kek, secret);
  const SecretBytes unwrapped = ffi.unwrapWithKek(kek, wrapped);
  EXPECT_EQ(Bytes(unwrapped.begin(), unwrapped.end()), secret);
  EXPECT_EQ(
      messageOf([&] { ffi.unwrapWithKek(otherKek, wrapped); }).rfind("unwrapWithKek failed: ", 0),
      0u);

  const QString phrase = ffi.recoveryPhraseGenerate();
  EXPECT_EQ(phrase.split(' ').size(), 12);
  EXPECT_EQ(ffi.recoveryPhraseCanonicalize(phrase), phrase);
  // Imitates careless typing: "able zoo" would become "  ABLE   ZOO ". Canonicalizing has to undo
  // the case and the spacing, because the key is derived from the canonical text.
  const QString typed = "  " + phrase.toUpper().replace(' ', "   ") + " ";
  const QString canonical = ffi.recoveryPhraseCanonicalize(typed);
  EXPECT_EQ(canonical, phrase);
  EXPECT_TRUE(ffi.recoveryPhraseDeriveKek(canonical, salt) ==
              ffi.recoveryPhraseDeriveKek(phrase, salt));
  EXPECT_EQ(messageOf([&] {
              ffi.recoveryPhraseCanonicalize("abandon abandon");
            }).rfind("recoveryPhraseCanonicalize failed: ", 0),
            0u);
}

TEST(CryptoFfiOperations, SrpProofComparison) {
  const CryptoFFI& ffi = realLibrary();
  const SecretBytes a = ffi.srpGenerateAPriv();
  ASSERT_EQ(a.size(), 64u);
  EXPECT_FALSE(ffi.srpComputeAPub(a).empty());
  const Bytes proof = bytesOf("expected-proof-bytes");
  Bytes changed = proof;
  // Flips the lowest bit of one character, turning "exp-e" into "exp-d". The length stays equal,
  // so the comparison must look at the content.
  changed[3] ^= 1;
  EXPECT_TRUE(ffi.srpVerifyServerProof(proof, proof));
  EXPECT_FALSE(ffi.srpVerifyServerProof(proof, changed));
}

TEST(CryptoFfiOperations, VoiceMlsPartyLifecycle) {
  const CryptoFFI& ffi = realLibrary();
  VoiceMlsParty party(ffi, Bytes(16, 5));
  EXPECT_FALSE(party.generateKeyPackage().empty());
  EXPECT_FALSE(party.hasGroup());
  EXPECT_TRUE(party.perSenderExportAvailable());
  party.dispose();
  // Disposing twice must be harmless, and the destructor still runs later. Afterwards queries keep
  // answering while operations throw.
  party.dispose();
  EXPECT_TRUE(party.disposed());
  EXPECT_FALSE(party.hasGroup());
  EXPECT_THROW(party.generateKeyPackage(), CryptoStateError);
}

// ----- welcome bundles -----

Bytes u32le(std::uint32_t v) {
  // Lowest byte first, so 5 becomes {5, 0, 0, 0} and 258 becomes {2, 1, 0, 0}.
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

TEST(UnpackMlsWelcomes, Table) {
  // A bundle is a count followed by a length and payload per welcome, so the two-welcome row reads
  // 2, then 2 and {7, 8}, then 1 and {9}. Fewer than four bytes mean no welcomes rather than an
  // error. The truncated rows break off later: two bytes where a four-byte length is due, and two
  // payload bytes where five were announced.
  const struct {
    const char* name;
    Bytes bundle;
    std::vector<Bytes> expected;
    const char* error;
  } cases[] = {
      {"shorter than a count", Bytes{1, 0, 0}, {}, nullptr},
      {"zero welcomes", u32le(0), {}, nullptr},
      {"two welcomes",
       concat({u32le(2), u32le(2), Bytes{7, 8}, u32le(1), Bytes{9}}),
       {Bytes{7, 8}, Bytes{9}},
       nullptr},
      {"empty welcome", concat({u32le(1), u32le(0)}), {Bytes{}}, nullptr},
      {"trailing bytes ignored",
       concat({u32le(1), u32le(1), Bytes{4}, Bytes{0xFF, 0xFF}}),
       {Bytes{4}},
       nullptr},
      {"truncated header",
       concat({u32le(2), u32le(1), Bytes{4}, Bytes{0, 0}}),
       {},
       "truncated welcome length header"},
      {"truncated payload",
       concat({u32le(1), u32le(5), Bytes{1, 2}}),
       {},
       "truncated welcome payload"},
  };
  for (const auto& c : cases) {
    // A row with an error text ignores its expected list; a null error means the parsed list is
    // compared.
    if (c.error != nullptr) {
      EXPECT_EQ(messageOf([&] { unpackMlsWelcomes(c.bundle); }), c.error) << c.name;
    } else {
      EXPECT_EQ(unpackMlsWelcomes(c.bundle), c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace marlune
