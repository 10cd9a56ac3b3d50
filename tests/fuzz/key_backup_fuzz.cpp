// Key backups from anywhere, opened with a fixed passphrase: the header, the
// derivation costs it asks for and the sealed body.
#include "fuzz_support.h"
#include "mls_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char passphrase[] = "correct horse battery staple";
  marlune::fuzz::Owned out;
  (void)crypto_decrypt_key_backup(data, static_cast<uint32_t>(size),
                                  reinterpret_cast<const uint8_t*>(passphrase),
                                  sizeof passphrase - 1, &out.p, &out.n);
  return 0;
}
