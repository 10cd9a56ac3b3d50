/*
 * Loads the native crypto library at run time, binds its C functions into a table and wraps them
 * in calls that take byte views and return owned bytes. A wrapper first checks that its function
 * is bound, then copies the inputs into native buffers, makes the call, turns a reported failure
 * into an exception with the library's error text, and copies the outputs. Guard objects release
 * the native buffers on every path out. The required functions are bound first and decide whether
 * the library is usable; the optional groups may be absent one by one. VoiceMlsParty adds
 * ownership of a native party handle on top.
 */
#include "core/services/crypto/crypto_ffi.h"

#include <QDebug>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

namespace marlune {

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

}  // namespace

// The bound functions, one per symbol. Empty when not bound.
struct CryptoFFI::Functions {
  // Required.
  bool (*generateChannelKey)(u8*) = nullptr;
  void* encrypt = nullptr;
  void* decrypt = nullptr;
  // dlsym returns a bare address, so nothing checks these signatures against the library. A
  // parameter changed there must be changed here by hand, or the call passes wrong arguments.
  bool (*generateHybridKeypair)(u8*, u8*) = nullptr;
  bool (*hybridWrapKey)(const u8*, const u8*, u32, u8**, u32*, u8*, u8*) = nullptr;
  bool (*hybridUnwrapKey)(const u8*, u32, const u8*, const u8*, const u8*, const u8*,
                          u8*) = nullptr;
  // A u8** followed by a u32* is a buffer the library allocates, held here by NativeVariable. A
  // lone output u8* is memory of a fixed size that the wrapper provides through NativeFixed.
  bool (*encryptPayload)(const u8*, const u8*, u32, u8**, u32*, u8*) = nullptr;
  bool (*decryptPayload)(const u8*, const u8*, u32, const u8*, u8**, u32*) = nullptr;
  void* encryptFile = nullptr;
  void* decryptFile = nullptr;
  void* deriveVoiceNonce = nullptr;
  void* encryptKeyBackup = nullptr;
  bool (*decryptKeyBackup)(const u8*, u32, const u8*, u32, u8**, u32*) = nullptr;
  bool (*hybridKeypairFromSecret)(const u8*, u32, u8*, u8*) = nullptr;
  void (*free)(u8*, u32) = nullptr;
  const u8* (*getLastError)() = nullptr;
  u32 (*getLastErrorLen)() = nullptr;
  // MLS group.
  void* (*mlsPartyNew)(const u8*, u32) = nullptr;
  // The void* in this group is the opaque handle that mlsPartyNew returned; the wrappers pass it
  // on without looking inside.
  void (*mlsPartyFree)(void*) = nullptr;
  bool (*mlsGenerateKeyPackage)(void*, u8**, u32*) = nullptr;
  bool (*mlsCreateGroupWithExternalSenders)(void*, const u8*, u32, const u8*, u32) = nullptr;
  bool (*mlsPublishGroupInfo)(void*, u8**, u32*) = nullptr;
  bool (*mlsProcessIncomingProposal)(void*, const u8*, u32, u8*) = nullptr;
  bool (*mlsCommitPending)(void*, u8**, u32*, u8**, u32*) = nullptr;
  bool (*mlsJoinGroup)(void*, const u8*, u32) = nullptr;
  bool (*mlsExportVoiceKey)(void*, u8*) = nullptr;
  bool (*mlsEpoch)(void*, u64*) = nullptr;
  bool (*mlsHasGroup)(void*) = nullptr;
  // Per-sender secret.
  bool (*mlsExportSenderBaseSecret)(void*, const u8*, u8*) = nullptr;
  // SRP / single password.
  bool (*srpComputeVerifier)(const u8*, u32, const u8*, u32, const u8*, u32, u8**, u32*) = nullptr;
  bool (*srpGenerateAPriv)(u8*) = nullptr;
  bool (*srpComputeAPub)(const u8*, u8**, u32*) = nullptr;
  bool (*srpClientProcess)(const u8*, const u8*, u32, const u8*, u32, const u8*, u32, const u8*,
                           u32, u8**, u32*, u8**, u32*, u8**, u32*, u8**, u32*) = nullptr;
  bool (*srpVerifyServerProof)(const u8*, u32, const u8*, u32) = nullptr;
  bool (*recoveryPhraseGenerate)(u8**, u32*) = nullptr;
  bool (*recoveryPhraseCanonicalize)(const u8*, u32, u8**, u32*) = nullptr;
  bool (*recoveryPhraseDeriveKek)(const u8*, u32, const u8*, u32, u8*) = nullptr;
  bool (*deriveKek)(const u8*, u32, const u8*, u32, u32, u32, u32, u8*) = nullptr;
  bool (*wrapWithKek)(const u8*, const u8*, u32, u8**, u32*) = nullptr;
  bool (*unwrapWithKek)(const u8*, const u8*, u32, u8**, u32*) = nullptr;
};

namespace {

// Pairs an exported name with the table entry that receives its address, so a whole group can be
// bound or cleared in one loop.
struct SymbolSlot {
  const char* name;
  void** slot;
};

// Views a typed function pointer as a void* cell, so that one list can hold every signature. This
// relies on the POSIX rule that dlsym's result can be stored as a function pointer.
template <typename F>
void** slotOf(F*& fn) {
  return reinterpret_cast<void**>(&fn);
}
void** slotOf(void*& fn) {
  return &fn;
}

// A type of its own lets load() handle a missing symbol for each group separately, while other
// exceptions, such as a failed allocation, travel on to the constructor's handler.
class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Looks every symbol up in order; throws the loader's text at the first missing one.
void bindAll(void* handle, const std::vector<SymbolSlot>& symbols) {
  // Entries before the missing symbol are already filled when this throws, so load() follows a
  // failure with clearAll() on the same list.
  for (const auto& s : symbols) {
    // Clears an older loader error, so that the text read after a failed lookup belongs to this
    // symbol.
    dlerror();
    void* address = dlsym(handle, s.name);
    if (address == nullptr) {
      const char* why = dlerror();
      throw BindError(why != nullptr ? why : std::string("undefined symbol: ") + s.name);
    }
    *s.slot = address;
  }
}

// Makes a group all or nothing. The availability checks rely on this, because they look at a
// single pointer of their group.
void clearAll(const std::vector<SymbolSlot>& symbols) {
  for (const auto& s : symbols) {
    *s.slot = nullptr;
  }
}

// An input copied into a zero-initialised native buffer of exactly its length;
// empty input is a null pointer. Secret inputs are zero-filled before release.
class NativeInput {
 public:
  // The length is narrowed to 32 bits because that is what the C functions take, so an input has
  // to be shorter than 4 GiB.
  NativeInput(ByteView bytes, bool secret)
      : size_(static_cast<u32>(bytes.size())), secret_(secret) {
    if (!bytes.empty()) {
      data_ = static_cast<u8*>(std::calloc(bytes.size(), 1));
      if (data_ == nullptr) {
        throw std::bad_alloc();
      }
      std::memcpy(data_, bytes.data(), bytes.size());
    }
  }
  ~NativeInput() {
    if (data_ != nullptr) {
      if (secret_) {
        // explicit_bzero is used because a compiler may drop a plain memset on memory that is
        // freed right afterwards.
        explicit_bzero(data_, size_);
      }
      std::free(data_);
    }
  }
  // A copy would free the same memory twice, so copying is ruled out here and in the two output
  // guards.
  NativeInput(const NativeInput&) = delete;
  NativeInput& operator=(const NativeInput&) = delete;
  const u8* data() const { return data_; }
  u32 size() const { return size_; }

 private:
  u8* data_ = nullptr;
  u32 size_;
  bool secret_;
};

// A zero-initialised fixed-size output buffer.
class NativeFixed {
 public:
  // The size must not be zero: calloc may return null for it, which would be reported as a failed
  // allocation.
  NativeFixed(std::size_t size, bool secret) : size_(size), secret_(secret) {
    data_ = static_cast<u8*>(std::calloc(size, 1));
    if (data_ == nullptr) {
      throw std::bad_alloc();
    }
  }
  ~NativeFixed() {
    if (secret_) {
      explicit_bzero(data_, size_);
    }
    std::free(data_);
  }
  NativeFixed(const NativeFixed&) = delete;
  NativeFixed& operator=(const NativeFixed&) = delete;
  u8* data() { return data_; }
  // The caller picks the container: SecretBytes for key material, Bytes for the rest. A copy is
  // needed because the native buffer is released when the wrapper returns.
  template <typename Out>
  Out copy() const {
    return Out(data_, data_ + size_);
  }

 private:
  u8* data_;
  std::size_t size_;
  bool secret_;
};

// A pointer and length cell for a buffer the library allocates. Once the call
// succeeded, the buffer goes back through crypto_free (also when empty).
class NativeVariable {
 public:
  // The release function comes from the library itself, since memory from its allocator must not
  // go to this program's free().
  explicit NativeVariable(void (*libraryFree)(u8*, u32)) : free_(libraryFree) {}
  ~NativeVariable() {
    if (owned_) {
      free_(pointer_, length_);
    }
  }
  NativeVariable(const NativeVariable&) = delete;
  NativeVariable& operator=(const NativeVariable&) = delete;
  u8** pointerCell() { return &pointer_; }
  u32* lengthCell() { return &length_; }
  // Call this right after the success check and before copy(). If the copy then throws, the
  // destructor still gives the buffer back; after a failed call the cells are not passed to the
  // library's free function.
  void succeeded() { owned_ = true; }
  template <typename Out>
  Out copy() const {
    return pointer_ == nullptr || length_ == 0 ? Out() : Out(pointer_, pointer_ + length_);
  }

 private:
  void (*free_)(u8*, u32);
  u8* pointer_ = nullptr;
  u32 length_ = 0;
  bool owned_ = false;
};

// Used where the C function takes a pointer without a length and so cannot notice a short buffer
// itself. It throws invalid_argument, which separates a caller's mistake from a failure inside the
// library.
void requireSize(ByteView value, std::size_t size, const char* message) {
  if (value.size() != size) {
    throw std::invalid_argument(message);
  }
}

// One byte per character, the low 8 bits of each UTF-16 unit.
SecretBytes latin1Bytes(const QString& text) {
  // For example é (U+00E9) becomes the single byte E9, not the UTF-8 pair C3 A9. latin1Text() is
  // the reverse for characters up to U+00FF.
  SecretBytes out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (QChar c : text) {
    out.push_back(static_cast<u8>(c.unicode() & 0xFF));
  }
  return out;
}

QString latin1Text(const SecretBytes& bytes) {
  return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
}

std::string executableDirectory() {
  std::error_code ec;
  // Follows the link to the real file, so a start through a symlink still finds a library
  // installed beside the executable. The error_code form keeps filesystem exceptions out and lets
  // the message below name the purpose.
  const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) {
    throw std::runtime_error("cannot resolve the executable's path: " + ec.message());
  }
  return exe.parent_path().string();
}

}  // namespace

// Without a default label a compiler can warn about a status that has no text; the return at the
// end covers values outside the enum.
QString cryptoInitStatusText(CryptoInitStatus status) {
  switch (status) {
    case CryptoInitStatus::notInitialized:
      return QStringLiteral("CryptoInitStatus.notInitialized");
    case CryptoInitStatus::loading:
      return QStringLiteral("CryptoInitStatus.loading");
    case CryptoInitStatus::dllNotFound:
      return QStringLiteral("CryptoInitStatus.dllNotFound");
    case CryptoInitStatus::initFailed:
      return QStringLiteral("CryptoInitStatus.initFailed");
    case CryptoInitStatus::ready:
      return QStringLiteral("CryptoInitStatus.ready");
  }
  return QStringLiteral("CryptoInitStatus.notInitialized");
}

// An executable at /opt/app/client gives /opt/app first, then /opt/app/data. The last entry is the
// bare name; having no slash, it makes dlopen search the system's library paths.
std::vector<std::string> CryptoFFI::defaultSearchPaths() {
  const std::string dir = executableDirectory();
  return {dir + "/" + kLibraryName, dir + "/data/" + kLibraryName, kLibraryName};
}

// A failed load does not escape as an exception: it is kept in status_ and initError_, and the
// object exists with an empty table whose required functions throw when used. Finding the search
// paths is inside the try, so an unresolvable executable path ends as initFailed too.
CryptoFFI::CryptoFFI() : fn_(std::make_unique<Functions>()) {
  status_ = CryptoInitStatus::notInitialized;
  try {
    load(defaultSearchPaths());
  } catch (const std::exception& e) {
    status_ = CryptoInitStatus::initFailed;
    initError_ = QString::fromUtf8(e.what());
    qDebug().noquote() << QStringLiteral("[CryptoFFI] init failed: ") + *initError_;
  }
}

// Takes the places to look from the caller and tries them in the given order. An empty list ends
// as dllNotFound.
CryptoFFI::CryptoFFI(std::vector<std::string> candidates) : fn_(std::make_unique<Functions>()) {
  status_ = CryptoInitStatus::notInitialized;
  try {
    load(candidates);
  } catch (const std::exception& e) {
    status_ = CryptoInitStatus::initFailed;
    initError_ = QString::fromUtf8(e.what());
    qDebug().noquote() << QStringLiteral("[CryptoFFI] init failed: ") + *initError_;
  }
}

// The library stays open for the process: callers may still hold party handles.
CryptoFFI::~CryptoFFI() = default;

// Ends in one of three states: dllNotFound when no candidate opens, initFailed when a required
// symbol is missing, or ready. An exception other than a binding error is turned into initFailed
// by the constructors.
void CryptoFFI::load(const std::vector<std::string>& candidates) {
  status_ = CryptoInitStatus::loading;
  QStringList tried;
  for (const auto& candidate : candidates) {
    dlerror();
    // RTLD_NOW resolves the library's own references at once, so an unmet dependency shows up here
    // and not in a later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded
    // afterwards. The first candidate that opens is final, even if a symbol turns out to be
    // missing in it.
    handle_ = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) {
      break;
    }
    // Read before the next attempt, which clears the loader's error; one line per failed candidate
    // ends up in initError_.
    const char* why = dlerror();
    tried << QString::fromStdString(candidate) + QStringLiteral(" -> ") +
                 QString::fromLocal8Bit(why != nullptr ? why : "unknown error");
  }
  if (handle_ == nullptr) {
    status_ = CryptoInitStatus::dllNotFound;
    initError_ = QStringLiteral("Could not load ") + QString::fromLatin1(kLibraryName) +
                 QStringLiteral(". Tried:\n") + tried.join(QLatin1Char('\n'));
    qDebug().noquote() << QStringLiteral("[CryptoFFI] dlopen failed: ") + *initError_;
    return;
  }

  Functions& f = *fn_;
  // One missing name here makes the whole library unusable, so add a symbol to this list only if
  // each supported library exports it. Otherwise it belongs in an optional group.
  const std::vector<SymbolSlot> required = {
      {"crypto_generate_channel_key", slotOf(f.generateChannelKey)},
      {"crypto_encrypt", slotOf(f.encrypt)},
      {"crypto_decrypt", slotOf(f.decrypt)},
      {"crypto_generate_hybrid_keypair", slotOf(f.generateHybridKeypair)},
      {"crypto_hybrid_wrap_key", slotOf(f.hybridWrapKey)},
      {"crypto_hybrid_unwrap_key", slotOf(f.hybridUnwrapKey)},
      {"crypto_encrypt_payload", slotOf(f.encryptPayload)},
      {"crypto_decrypt_payload", slotOf(f.decryptPayload)},
      {"crypto_encrypt_file", slotOf(f.encryptFile)},
      {"crypto_decrypt_file", slotOf(f.decryptFile)},
      {"crypto_derive_voice_nonce", slotOf(f.deriveVoiceNonce)},
      {"crypto_encrypt_key_backup", slotOf(f.encryptKeyBackup)},
      {"crypto_decrypt_key_backup", slotOf(f.decryptKeyBackup)},
      {"crypto_hybrid_keypair_from_secret", slotOf(f.hybridKeypairFromSecret)},
      {"crypto_free", slotOf(f.free)},
      {"crypto_get_last_error", slotOf(f.getLastError)},
      {"crypto_get_last_error_len", slotOf(f.getLastErrorLen)},
  };
  const std::vector<SymbolSlot> mls = {
      {"mls_party_new", slotOf(f.mlsPartyNew)},
      {"mls_party_free", slotOf(f.mlsPartyFree)},
      {"mls_generate_key_package", slotOf(f.mlsGenerateKeyPackage)},
      {"mls_create_group_with_external_senders", slotOf(f.mlsCreateGroupWithExternalSenders)},
      {"mls_publish_group_info", slotOf(f.mlsPublishGroupInfo)},
      {"mls_process_incoming_proposal", slotOf(f.mlsProcessIncomingProposal)},
      {"mls_commit_pending", slotOf(f.mlsCommitPending)},
      {"mls_join_group", slotOf(f.mlsJoinGroup)},
      {"mls_export_voice_key", slotOf(f.mlsExportVoiceKey)},
      {"mls_epoch", slotOf(f.mlsEpoch)},
      {"mls_has_group", slotOf(f.mlsHasGroup)},
  };
  // Kept apart from the MLS group, so a library that lacks only this export keeps its other voice
  // functions.
  const std::vector<SymbolSlot> perSender = {
      {"mls_export_sender_base_secret", slotOf(f.mlsExportSenderBaseSecret)},
  };
  // SRP, recovery phrase and KEK functions stand or fall together: if one of them is missing, all
  // eleven are cleared.
  const std::vector<SymbolSlot> srp = {
      {"crypto_srp_compute_verifier", slotOf(f.srpComputeVerifier)},
      {"crypto_srp_generate_a_priv", slotOf(f.srpGenerateAPriv)},
      {"crypto_srp_compute_a_pub", slotOf(f.srpComputeAPub)},
      {"crypto_srp_client_process", slotOf(f.srpClientProcess)},
      {"crypto_srp_verify_server_proof", slotOf(f.srpVerifyServerProof)},
      {"crypto_recovery_phrase_generate", slotOf(f.recoveryPhraseGenerate)},
      {"crypto_recovery_phrase_canonicalize", slotOf(f.recoveryPhraseCanonicalize)},
      {"crypto_recovery_phrase_derive_kek", slotOf(f.recoveryPhraseDeriveKek)},
      {"crypto_derive_kek", slotOf(f.deriveKek)},
      {"crypto_wrap_with_kek", slotOf(f.wrapWithKek)},
      {"crypto_unwrap_with_kek", slotOf(f.unwrapWithKek)},
  };

  try {
    bindAll(handle_, required);
  } catch (const BindError& e) {
    // No optional group has been tried yet, so after this return the table is entirely empty.
    // handle_ stays set, which is why it alone does not show that the library is usable.
    clearAll(required);
    status_ = CryptoInitStatus::initFailed;
    initError_ = QStringLiteral("Symbol binding failed: ") + QString::fromLocal8Bit(e.what());
    qDebug().noquote() << QStringLiteral("[CryptoFFI] ") + *initError_;
    return;
  }
  try {
    bindAll(handle_, mls);
  } catch (const BindError& e) {
    // A missing optional group is not an error for the library as a whole; its wrappers throw
    // their group's message when called.
    clearAll(mls);
    qDebug().noquote() << QStringLiteral("[CryptoFFI] MLS symbols unavailable: ") +
                              QString::fromLocal8Bit(e.what());
  }
  try {
    bindAll(handle_, perSender);
  } catch (const BindError&) {
    clearAll(perSender);
  }
  try {
    bindAll(handle_, srp);
  } catch (const BindError& e) {
    clearAll(srp);
    qDebug().noquote() << QStringLiteral("[CryptoFFI] SRP/single-password symbols unavailable: ") +
                              QString::fromLocal8Bit(e.what());
  }
  // Ready vouches for the required functions alone. Before using an optional group, ask its
  // availability method.
  status_ = CryptoInitStatus::ready;
}

bool CryptoFFI::srpAvailable() const {
  // One pointer can speak for the group because clearAll() leaves no group half bound. The same
  // result covers the recovery phrase and KEK functions.
  return fn_->srpComputeVerifier != nullptr;
}
bool CryptoFFI::mlsAvailable() const {
  // Says nothing about the per-sender export, which has a check of its own.
  return fn_->mlsPartyNew != nullptr;
}
bool CryptoFFI::perSenderExportAvailable() const {
  return fn_->mlsExportSenderBaseSecret != nullptr;
}

QString CryptoFFI::lastError() const {
  // Needs a loaded library, as both functions are called unchecked. The wrappers meet this: they
  // get here after a bound function has failed, and optional groups are bound only after the
  // required one.
  const u8* bytes = fn_->getLastError();
  if (bytes == nullptr) {
    return QStringLiteral("unknown error");
  }
  const u32 length = fn_->getLastErrorLen();
  if (length == 0) {
    return QStringLiteral("unknown error");
  }
  // The length comes from the library, so the text needs no closing zero. It is copied here and
  // not handed to crypto_free.
  return QString::fromLatin1(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
}

namespace {

// Checks that a required function is bound.
template <typename F>
F* required(F* fn) {
  // Looking the function up comes first in the wrappers, so an unusable library is reported before
  // any secret is copied into native memory.
  if (fn == nullptr) {
    throw CryptoNotInitializedError("libmarlune_crypto.so is not loaded");
  }
  return fn;
}

// Checks that an optional function is bound; otherwise its group's message.
template <typename F>
F* optional(F* fn, const char* groupMessage) {
  // When no library was loaded at all, the optional pointers are empty too, so the caller then
  // sees the group's message and not the one about loading.
  if (fn == nullptr) {
    throw CryptoStateError(groupMessage);
  }
  return fn;
}

constexpr const char* kSrpMissing = "SRP not available in this DLL build";
constexpr const char* kKekMissing = "Single-password E2EE not available in this DLL build";
constexpr const char* kPhraseMissing = "Recovery phrase not available in this DLL build";
constexpr const char* kMlsMissing = "MLS symbols not available in this DLL build";
constexpr const char* kSenderMissing = "mls_export_sender_base_secret unavailable (old DLL)";

}  // namespace

// The operation must be a string literal, as it is joined to the text at compile time; wrapKey
// gives "wrapKey failed: " and then the library's reason. That reason is copied before the throw
// unwinds the native buffers.
#define MARLUNE_FAIL(op) \
  throw CryptoStateError(std::string(op " failed: ") + lastError().toStdString())

SecretBytes CryptoFFI::generateChannelKey() const {
  auto fn = required(fn_->generateChannelKey);
  NativeFixed key(kChannelKeySize, true);
  if (!fn(key.data())) {
    MARLUNE_FAIL("generateChannelKey");
  }
  return key.copy<SecretBytes>();
}

// The nonce is an output: the library fills it, and decryptPayload() needs it again together with
// the ciphertext, so the two have to be stored as a pair.
EncryptedBytes CryptoFFI::encryptPayload(ByteView key, ByteView plaintext) const {
  auto fn = required(fn_->encryptPayload);
  NativeInput k(key, true);
  // An empty plaintext reaches the library as a null pointer with length 0.
  NativeInput p(plaintext, false);
  NativeVariable ciphertext(required(fn_->free));
  NativeFixed nonce(kNonceSize, false);
  if (!fn(k.data(), p.data(), p.size(), ciphertext.pointerCell(), ciphertext.lengthCell(),
          nonce.data())) {
    MARLUNE_FAIL("encryptPayload");
  }
  ciphertext.succeeded();
  return {ciphertext.copy<Bytes>(), nonce.copy<Bytes>()};
}

Bytes CryptoFFI::decryptPayload(ByteView key, ByteView ciphertext, ByteView nonce) const {
  auto fn = required(fn_->decryptPayload);
  NativeInput k(key, true);
  NativeInput c(ciphertext, false);
  NativeInput n(nonce, false);
  NativeVariable plaintext(required(fn_->free));
  if (!fn(k.data(), c.data(), c.size(), n.data(), plaintext.pointerCell(),
          plaintext.lengthCell())) {
    MARLUNE_FAIL("decryptPayload");
  }
  plaintext.succeeded();
  return plaintext.copy<Bytes>();
}

HybridKeypair CryptoFFI::generateHybridKeypair() const {
  auto fn = required(fn_->generateHybridKeypair);
  NativeFixed pub(kHybridPublicSize, false);
  NativeFixed sec(kHybridSecretSize, true);
  if (!fn(pub.data(), sec.data())) {
    MARLUNE_FAIL("generateHybridKeypair");
  }
  return {pub.copy<Bytes>(), sec.copy<SecretBytes>()};
}

// Rebuilds both halves from a stored secret. The secret that is returned is the one the library
// wrote, not a copy of the argument.
HybridKeypair CryptoFFI::hybridKeypairFromSecret(ByteView secretKey) const {
  auto fn = required(fn_->hybridKeypairFromSecret);
  NativeInput s(secretKey, true);
  NativeFixed pub(kHybridPublicSize, false);
  NativeFixed sec(kHybridSecretSize, true);
  if (!fn(s.data(), s.size(), pub.data(), sec.data())) {
    MARLUNE_FAIL("hybridKeypairFromSecret");
  }
  return {pub.copy<Bytes>(), sec.copy<SecretBytes>()};
}

// Produces three parts, and unwrapKey() needs all of them: the wrapped key, the sender's public
// value and the post-quantum ciphertext. The recipient's public key goes in as one piece.
WrappedKeyParts CryptoFFI::wrapKey(ByteView channelKey, ByteView recipientPublic) const {
  auto fn = required(fn_->hybridWrapKey);
  NativeInput k(channelKey, true);
  NativeInput r(recipientPublic, false);
  NativeVariable wrapped(required(fn_->free));
  NativeFixed sender(kX25519Size, false);
  NativeFixed pq(kPqCiphertextSize, false);
  if (!fn(k.data(), r.data(), r.size(), wrapped.pointerCell(), wrapped.lengthCell(), sender.data(),
          pq.data())) {
    MARLUNE_FAIL("wrapKey");
  }
  wrapped.succeeded();
  return {wrapped.copy<Bytes>(), sender.copy<Bytes>(), pq.copy<Bytes>()};
}

// The reverse of wrapKey(), with the recipient's secret passed as two separate parts. All five
// arguments have the same type, so the compiler does not notice two that are swapped.
SecretBytes CryptoFFI::unwrapKey(ByteView wrapped, ByteView senderPublic, ByteView pqCiphertext,
                                 ByteView x25519Secret, ByteView mlkemSecret) const {
  auto fn = required(fn_->hybridUnwrapKey);
  NativeInput w(wrapped, false);
  NativeInput s(senderPublic, false);
  NativeInput c(pqCiphertext, false);
  NativeInput x(x25519Secret, true);
  NativeInput m(mlkemSecret, true);
  NativeFixed key(kChannelKeySize, true);
  if (!fn(w.data(), w.size(), s.data(), c.data(), x.data(), m.data(), key.data())) {
    MARLUNE_FAIL("unwrapKey");
  }
  return key.copy<SecretBytes>();
}

SecretBytes CryptoFFI::decryptKeyBackup(ByteView backup, ByteView passphrase) const {
  auto fn = required(fn_->decryptKeyBackup);
  NativeInput b(backup, false);
  NativeInput p(passphrase, true);
  NativeVariable out(required(fn_->free));
  if (!fn(b.data(), b.size(), p.data(), p.size(), out.pointerCell(), out.lengthCell())) {
    MARLUNE_FAIL("decryptKeyBackup");
  }
  out.succeeded();
  return out.copy<SecretBytes>();
}

// Getting the same key again takes the same password, salt and both costs, so salt and costs must
// be kept with whatever the key wraps. The value 4 in the call is fixed here and is just as much a
// part of the inputs.
SecretBytes CryptoFFI::deriveKek(ByteView password, ByteView salt, std::uint32_t cost1,
                                 std::uint32_t cost2) const {
  auto fn = optional(fn_->deriveKek, kKekMissing);
  NativeInput p(password, true);
  NativeInput s(salt, false);
  NativeFixed kek(kKekSize, true);
  if (!fn(p.data(), p.size(), s.data(), s.size(), cost1, cost2, 4, kek.data())) {
    MARLUNE_FAIL("deriveKek");
  }
  return kek.copy<SecretBytes>();
}

Bytes CryptoFFI::wrapWithKek(ByteView kek, ByteView data) const {
  auto fn = optional(fn_->wrapWithKek, kKekMissing);
  // The KEK is passed without a length, so its size has to be checked on this side.
  requireSize(kek, kKekSize, "kek must be 32 bytes");
  NativeInput k(kek, true);
  // Marked secret because what gets wrapped is meant to stay hidden; the wrapped result is
  // ordinary Bytes.
  NativeInput d(data, true);
  NativeVariable out(required(fn_->free));
  if (!fn(k.data(), d.data(), d.size(), out.pointerCell(), out.lengthCell())) {
    MARLUNE_FAIL("wrapWithKek");
  }
  out.succeeded();
  return out.copy<Bytes>();
}

// Undoes wrapWithKek() with the same KEK. The result comes back as SecretBytes, since it is the
// hidden data itself.
SecretBytes CryptoFFI::unwrapWithKek(ByteView kek, ByteView wrapped) const {
  auto fn = optional(fn_->unwrapWithKek, kKekMissing);
  requireSize(kek, kKekSize, "kek must be 32 bytes");
  NativeInput k(kek, true);
  NativeInput w(wrapped, false);
  NativeVariable out(required(fn_->free));
  if (!fn(k.data(), w.data(), w.size(), out.pointerCell(), out.lengthCell())) {
    MARLUNE_FAIL("unwrapWithKek");
  }
  out.succeeded();
  return out.copy<SecretBytes>();
}

Bytes CryptoFFI::srpComputeVerifier(ByteView identity, ByteView password, ByteView salt) const {
  auto fn = optional(fn_->srpComputeVerifier, kSrpMissing);
  NativeInput i(identity, false);
  NativeInput p(password, true);
  NativeInput s(salt, false);
  NativeVariable out(required(fn_->free));
  if (!fn(i.data(), i.size(), p.data(), p.size(), s.data(), s.size(), out.pointerCell(),
          out.lengthCell())) {
    MARLUNE_FAIL("srpComputeVerifier");
  }
  out.succeeded();
  return out.copy<Bytes>();
}

// First step of an SRP sign-in. The value goes to srpComputeAPub() for the public part sent to the
// server, and the same value must later go to srpClientProcess(), so keep it until then.
SecretBytes CryptoFFI::srpGenerateAPriv() const {
  auto fn = optional(fn_->srpGenerateAPriv, kSrpMissing);
  NativeFixed a(kSrpPrivateSize, true);
  if (!fn(a.data())) {
    MARLUNE_FAIL("srpGenerateAPriv");
  }
  return a.copy<SecretBytes>();
}

Bytes CryptoFFI::srpComputeAPub(ByteView aPriv) const {
  auto fn = optional(fn_->srpComputeAPub, kSrpMissing);
  requireSize(aPriv, kSrpPrivateSize, "aPriv must be 64 bytes");
  NativeInput a(aPriv, true);
  NativeVariable out(required(fn_->free));
  if (!fn(a.data(), out.pointerCell(), out.lengthCell())) {
    MARLUNE_FAIL("srpComputeAPub");
  }
  out.succeeded();
  return out.copy<Bytes>();
}

// The parameter order here differs from that of the C function, which wants the identity second
// and the server's public value last. As they are all byte views, a mix-up compiles and would only
// show as a failed sign-in.
SrpClientOutputs CryptoFFI::srpClientProcess(ByteView aPriv, ByteView serverPublic,
                                             ByteView password, ByteView salt,
                                             ByteView identity) const {
  auto fn = optional(fn_->srpClientProcess, kSrpMissing);
  requireSize(aPriv, kSrpPrivateSize, "aPriv must be 64 bytes");
  NativeInput a(aPriv, true);
  NativeInput i(identity, false);
  NativeInput p(password, true);
  NativeInput s(salt, false);
  NativeInput b(serverPublic, false);
  auto libraryFree = required(fn_->free);
  // One return value covers all four outputs, so they are marked as owned together after it. Each
  // guard then gives back its own buffer.
  NativeVariable o1(libraryFree), o2(libraryFree), o3(libraryFree), o4(libraryFree);
  if (!fn(a.data(), i.data(), i.size(), p.data(), p.size(), s.data(), s.size(), b.data(), b.size(),
          o1.pointerCell(), o1.lengthCell(), o2.pointerCell(), o2.lengthCell(), o3.pointerCell(),
          o3.lengthCell(), o4.pointerCell(), o4.lengthCell())) {
    MARLUNE_FAIL("srpClientProcess");
  }
  o1.succeeded();
  o2.succeeded();
  o3.succeeded();
  o4.succeeded();
  // The outputs fill the result by position, so their order must match the fields of
  // SrpClientOutputs. The third one is key material and is therefore kept as SecretBytes.
  return {o1.copy<Bytes>(), o2.copy<Bytes>(), o3.copy<SecretBytes>(), o4.copy<Bytes>()};
}

bool CryptoFFI::srpVerifyServerProof(ByteView expected, ByteView received) const {
  auto fn = optional(fn_->srpVerifyServerProof, kSrpMissing);
  NativeInput e(expected, false);
  NativeInput r(received, false);
  // False is an answer here and not an exception: the proofs do not match or could not be
  // compared. The caller must test it before going on with the session.
  return fn(e.data(), e.size(), r.data(), r.size());
}

QString CryptoFFI::recoveryPhraseGenerate() const {
  auto fn = optional(fn_->recoveryPhraseGenerate, kPhraseMissing);
  NativeVariable out(required(fn_->free));
  if (!fn(out.pointerCell(), out.lengthCell())) {
    MARLUNE_FAIL("recoveryPhraseGenerate");
  }
  out.succeeded();
  return latin1Text(out.copy<SecretBytes>());
}

// Sends the phrase through the library and returns the library's form of it. Both directions use
// one byte per character.
QString CryptoFFI::recoveryPhraseCanonicalize(const QString& phrase) const {
  auto fn = optional(fn_->recoveryPhraseCanonicalize, kPhraseMissing);
  const SecretBytes bytes = latin1Bytes(phrase);
  NativeInput p(bytes, true);
  NativeVariable out(required(fn_->free));
  if (!fn(p.data(), p.size(), out.pointerCell(), out.lengthCell())) {
    MARLUNE_FAIL("recoveryPhraseCanonicalize");
  }
  out.succeeded();
  return latin1Text(out.copy<SecretBytes>());
}

SecretBytes CryptoFFI::recoveryPhraseDeriveKek(const QString& phrase, ByteView salt) const {
  auto fn = optional(fn_->recoveryPhraseDeriveKek, kPhraseMissing);
  // The phrase is passed on as given; this wrapper does not call recoveryPhraseCanonicalize()
  // itself.
  const SecretBytes bytes = latin1Bytes(phrase);
  NativeInput p(bytes, true);
  NativeInput s(salt, false);
  NativeFixed kek(kKekSize, true);
  if (!fn(p.data(), p.size(), s.data(), s.size(), kek.data())) {
    MARLUNE_FAIL("recoveryPhraseDeriveKek");
  }
  return kek.copy<SecretBytes>();
}

// The caller owns the returned handle and must pass it to mlsPartyFree() exactly once.
// VoiceMlsParty does this for its users.
MlsPartyHandle CryptoFFI::mlsPartyNew(ByteView identity) const {
  auto fn = optional(fn_->mlsPartyNew, kMlsMissing);
  NativeInput i(identity, false);
  void* party = fn(i.data(), i.size());
  if (party == nullptr) {
    MARLUNE_FAIL("mlsPartyNew");
  }
  return party;
}

void CryptoFFI::mlsPartyFree(MlsPartyHandle party) const {
  // Returns quietly where the other party calls throw, because it runs from a destructor.
  if (party == nullptr || fn_->mlsPartyFree == nullptr) {
    return;
  }
  fn_->mlsPartyFree(party);
}

Bytes CryptoFFI::mlsGenerateKeyPackage(MlsPartyHandle party) const {
  auto fn = optional(fn_->mlsGenerateKeyPackage, kMlsMissing);
  NativeVariable out(required(fn_->free));
  if (!fn(party, out.pointerCell(), out.lengthCell())) {
    MARLUNE_FAIL("mlsGenerateKeyPackage");
  }
  out.succeeded();
  return out.copy<Bytes>();
}

void CryptoFFI::mlsCreateGroupWithExternalSenders(MlsPartyHandle party, ByteView senderName,
                                                  ByteView senderSignatureKey) const {
  auto fn = optional(fn_->mlsCreateGroupWithExternalSenders, kMlsMissing);
  NativeInput n(senderName, false);
  NativeInput k(senderSignatureKey, false);
  if (!fn(party, n.data(), n.size(), k.data(), k.size())) {
    MARLUNE_FAIL("mlsCreateGroupWithExternalSenders");
  }
}

Bytes CryptoFFI::mlsPublishGroupInfo(MlsPartyHandle party) const {
  auto fn = optional(fn_->mlsPublishGroupInfo, kMlsMissing);
  NativeVariable out(required(fn_->free));
  if (!fn(party, out.pointerCell(), out.lengthCell())) {
    MARLUNE_FAIL("mlsPublishGroupInfo");
  }
  out.succeeded();
  return out.copy<Bytes>();
}

bool CryptoFFI::mlsProcessIncomingProposal(MlsPartyHandle party, ByteView message) const {
  auto fn = optional(fn_->mlsProcessIncomingProposal, kMlsMissing);
  NativeInput m(message, false);
  // The return value says whether the message was processed, while this byte carries the answer
  // itself, so false is not confused with a failure.
  NativeFixed flag(1, false);
  if (!fn(party, m.data(), m.size(), flag.data())) {
    MARLUNE_FAIL("mlsProcessIncomingProposal");
  }
  return flag.data()[0] != 0;
}

MlsCommitResult CryptoFFI::mlsCommitPending(MlsPartyHandle party) const {
  auto fn = optional(fn_->mlsCommitPending, kMlsMissing);
  Bytes commit;
  Bytes bundle;
  {
    auto libraryFree = required(fn_->free);
    NativeVariable c(libraryFree), w(libraryFree);
    if (!fn(party, c.pointerCell(), c.lengthCell(), w.pointerCell(), w.lengthCell())) {
      MARLUNE_FAIL("mlsCommitPending");
    }
    c.succeeded();
    w.succeeded();
    commit = c.copy<Bytes>();
    bundle = w.copy<Bytes>();
  }  // both library buffers are back before the bundle is unpacked
  // Unpacking can throw on a malformed bundle.
  return {std::move(commit), unpackMlsWelcomes(bundle)};
}

void CryptoFFI::mlsJoinGroup(MlsPartyHandle party, ByteView welcome) const {
  auto fn = optional(fn_->mlsJoinGroup, kMlsMissing);
  NativeInput w(welcome, false);
  if (!fn(party, w.data(), w.size())) {
    MARLUNE_FAIL("mlsJoinGroup");
  }
}

SecretBytes CryptoFFI::mlsExportVoiceKey(MlsPartyHandle party) const {
  auto fn = optional(fn_->mlsExportVoiceKey, kMlsMissing);
  NativeFixed key(kVoiceKeySize, true);
  if (!fn(party, key.data())) {
    MARLUNE_FAIL("mlsExportVoiceKey");
  }
  return key.copy<SecretBytes>();
}

std::uint64_t CryptoFFI::mlsEpoch(MlsPartyHandle party) const {
  auto fn = optional(fn_->mlsEpoch, kMlsMissing);
  // Success is reported separately, so an epoch of 0 can be told from a failure.
  std::uint64_t epoch = 0;
  if (!fn(party, &epoch)) {
    MARLUNE_FAIL("mlsEpoch");
  }
  return epoch;
}

bool CryptoFFI::mlsHasGroup(MlsPartyHandle party) const {
  // A library without MLS cannot have a group, so the answer is false and not an exception.
  if (fn_->mlsHasGroup == nullptr) {
    return false;
  }
  return fn_->mlsHasGroup(party);
}

SecretBytes CryptoFFI::mlsExportSenderBaseSecret(MlsPartyHandle party, ByteView senderId) const {
  auto fn = optional(fn_->mlsExportSenderBaseSecret, kSenderMissing);
  // The id is passed without a length, so a shorter one would let the library read past its end.
  if (senderId.size() != kSenderIdSize) {
    throw std::invalid_argument("senderId must be 16 bytes, got " +
                                std::to_string(senderId.size()));
  }
  NativeInput id(senderId, false);
  NativeFixed secret(kSenderSecretSize, true);
  if (!fn(party, id.data(), secret.data())) {
    MARLUNE_FAIL("mlsExportSenderBaseSecret");
  }
  return secret.copy<SecretBytes>();
}

#undef MARLUNE_FAIL

// Splits a bundle made of a little-endian count followed by, for each welcome, a four-byte length
// and its bytes. For example 01 00 00 00, 02 00 00 00, AA BB has count 1 and length 2, ends at 4 +
// 4 + 2 = 10, and yields one welcome of two bytes. Bytes after the last counted welcome are
// ignored.
std::vector<Bytes> unpackMlsWelcomes(ByteView bundle) {
  std::vector<Bytes> welcomes;
  // Too short to hold a count, which is read as no welcomes; an empty bundle, as from a commit
  // that adds nobody, ends up here.
  if (bundle.size() < 4) {
    return welcomes;
  }
  // Does not check bounds itself; four bytes must be available at the given position. The bytes 10
  // 01 00 00 give 16 + 256 = 272.
  const auto readU32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bundle[at]) |
           (static_cast<std::uint32_t>(bundle[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bundle[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bundle[at + 3]) << 24);
  };
  const std::uint32_t count = readU32(0);
  std::size_t position = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Checked on each round, so a count larger than the data stops at the first missing header and
    // not after that many steps.
    if (position + 4 > bundle.size()) {
      throw CryptoStateError("truncated welcome length header");
    }
    // Widened to size_t before the addition, so on a 64-bit platform a length near the 32-bit
    // limit cannot wrap around and slip past the check below.
    const std::size_t length = readU32(position);
    const std::size_t end = position + 4 + length;
    if (end > bundle.size()) {
      throw CryptoStateError("truncated welcome payload");
    }
    welcomes.emplace_back(bundle.begin() + static_cast<std::ptrdiff_t>(position + 4),
                          bundle.begin() + static_cast<std::ptrdiff_t>(end));
    position = end;
  }
  return welcomes;
}

// Keeps a reference to the CryptoFFI, which must outlive the party. If the library refuses the
// identity, the constructor throws and there is no handle to release.
VoiceMlsParty::VoiceMlsParty(const CryptoFFI& ffi, ByteView identity)
    : ffi_(ffi), handle_(ffi.mlsPartyNew(identity)) {}

VoiceMlsParty::~VoiceMlsParty() {
  dispose();
}

// Gate for the calls that need a party: after dispose() they throw here and a freed handle does
// not reach the library.
MlsPartyHandle VoiceMlsParty::live() const {
  if (disposed_ || handle_ == nullptr) {
    throw CryptoStateError("MLS party already disposed");
  }
  return handle_;
}

Bytes VoiceMlsParty::generateKeyPackage() {
  return ffi_.mlsGenerateKeyPackage(live());
}
void VoiceMlsParty::createGroupWithExternalSenders(ByteView name, ByteView signaturePublicKey) {
  ffi_.mlsCreateGroupWithExternalSenders(live(), name, signaturePublicKey);
}
Bytes VoiceMlsParty::publishGroupInfo() {
  return ffi_.mlsPublishGroupInfo(live());
}
bool VoiceMlsParty::processIncomingMessage(ByteView message) {
  return ffi_.mlsProcessIncomingProposal(live(), message);
}
MlsCommitResult VoiceMlsParty::commitPending() {
  return ffi_.mlsCommitPending(live());
}
void VoiceMlsParty::joinGroup(ByteView welcome) {
  ffi_.mlsJoinGroup(live(), welcome);
}
SecretBytes VoiceMlsParty::exportVoiceKey() {
  return ffi_.mlsExportVoiceKey(live());
}
std::uint64_t VoiceMlsParty::epoch() {
  return ffi_.mlsEpoch(live());
}
// Can be asked at any time: after dispose() it answers false, where the other calls throw.
bool VoiceMlsParty::hasGroup() const {
  return !disposed_ && handle_ != nullptr && ffi_.mlsHasGroup(handle_);
}
SecretBytes VoiceMlsParty::exportSenderBaseSecret(ByteView senderId) {
  return ffi_.mlsExportSenderBaseSecret(live(), senderId);
}

// May be called early and more than once. The flag makes a later call, including the one from the
// destructor, do nothing, so the handle is freed a single time.
void VoiceMlsParty::dispose() {
  if (disposed_) {
    return;
  }
  disposed_ = true;
  ffi_.mlsPartyFree(handle_);
  handle_ = nullptr;
}

// A failed load still yields an object, so users of the provider must look at its status before
// they rely on it.
const state::Provider<CryptoFFI> cryptoFfiProvider(QStringLiteral("cryptoFfi"), [](state::Ref&) {
  return std::make_unique<CryptoFFI>();
});

}  // namespace marlune
