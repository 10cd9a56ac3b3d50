#pragma once

// Key material made with the crypto library the way a client makes it: an
// account's identity, its SRP verifier and login wrap, channel-key copies
// and sealed payloads. Secrets are held in std::string buffers and
// zero-filled with wipe() once used.

#include "marlune/keys.pb.h"

#include <optional>
#include <string>

namespace marlune::local {

// What a registered client has published for its account.
struct AccountKeys {
  std::string publicKey;  // the 1216-byte hybrid identity public key
  std::string saltAuth;
  std::string saltEnc;
  std::string srpVerifier;
  std::string wrappedSkPw;  // the secret key under the login password
};

// A fresh identity and its SRP material for `email` (the SRP identity, in
// its normalised form) and `password`: two Argon2id runs at the client's
// costs. Throws std::runtime_error with the library's text on a failure.
AccountKeys makeAccountKeys(const std::string& email, const std::string& password);

// Opens a login wrap as the client does at sign-in: the 2432-byte secret key,
// or nothing for a wrong password or a damaged wrap.
std::optional<std::string> openLoginWrap(const std::string& password, const std::string& saltEnc,
                                         const std::string& wrappedSkPw);

std::string randomBytes(std::size_t count);
std::string newChannelKey();

// `key` wrapped to `publicKey` for `userId`; nothing when it cannot be.
std::optional<::marlune::WrappedKey> wrapChannelKey(const std::string& key,
                                                    const std::string& userId,
                                                    const std::string& publicKey);
// The channel key of a copy wrapped for the owner of `secretKey` (2432 bytes).
std::optional<std::string> unwrapChannelKey(const ::marlune::WrappedKey& copy,
                                            const std::string& secretKey);

struct Sealed {
  std::string ciphertext;
  std::string nonce;
};
// A message text sealed under a channel key, as the client seals it.
std::optional<Sealed> sealPayload(const std::string& key, const std::string& plain);
std::optional<std::string> openPayload(const std::string& key, const std::string& ciphertext,
                                       const std::string& nonce);

void wipe(std::string& secret);

}  // namespace marlune::local
