// Wrapped keys: the hybrid unwrap for a fixed recipient, the password-wrap
// opening under a fixed key, and payload decryption.
#include "fuzz_support.h"
#include "mls_support.h"

using namespace marlune::fuzz;

namespace {

struct Recipient {
  // X25519 key, then the ML-KEM-768 key.
  uint8_t pub[MARLUNE_HYBRID_PUBLIC_BYTES];
  // The unwrap call takes the first 32 bytes and the rest as two separate pointers.
  uint8_t sec[MARLUNE_HYBRID_SECRET_BYTES];
  Recipient() {
    if (!crypto_generate_hybrid_keypair(pub, sec)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the key pair is generated on the first input only and later inputs in the process
  // meet the same recipient.
  static const Recipient recipient;
  static const uint8_t kek[32] = {7, 1, 4};
  Input in(data, size);
  // The first byte modulo 3 picks the path: 3 gives the hybrid unwrap, 4 the key-wrap opening, 5
  // payload decryption. Empty input reads as 0 and stops at the length check of case 0.
  switch (in.byte() % 3) {
    case 0: {
      const auto senderPublic = in.take(32);
      const auto pqCiphertext = in.take(1088);
      // take() may return less than asked, and the unwrap call gets both as bare pointers without
      // lengths, so short ones must stop here.
      if (senderPublic.size() < 32 || pqCiphertext.size() < 1088) return 0;
      const auto wrapped = in.rest();
      uint8_t key[32];
      (void)crypto_hybrid_unwrap_key(reinterpret_cast<const uint8_t*>(wrapped.data()),
                                     static_cast<uint32_t>(wrapped.size()),
                                     reinterpret_cast<const uint8_t*>(senderPublic.data()),
                                     reinterpret_cast<const uint8_t*>(pqCiphertext.data()),
                                     recipient.sec, recipient.sec + 32, key);
      break;
    }
    case 1: {
      const auto wrapped = in.rest();
      Owned out;
      (void)crypto_unwrap_with_kek(kek, reinterpret_cast<const uint8_t*>(wrapped.data()),
                                   static_cast<uint32_t>(wrapped.size()), &out.p, &out.n);
      break;
    }
    default: {
      const auto nonce = in.take(24);
      // The nonce also goes in without a length, so all 24 bytes must be present.
      if (nonce.size() < 24) return 0;
      const auto ciphertext = in.rest();
      Owned out;
      (void)crypto_decrypt_payload(kek, reinterpret_cast<const uint8_t*>(ciphertext.data()),
                                   static_cast<uint32_t>(ciphertext.size()),
                                   reinterpret_cast<const uint8_t*>(nonce.data()), &out.p, &out.n);
      break;
    }
  }
  return 0;
}
