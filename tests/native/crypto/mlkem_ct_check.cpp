// Runs ML-KEM-768 with its secret inputs marked undefined for valgrind's memcheck: a
// branch or a memory address that depends on a secret is then reported, and the
// test (run under valgrind --error-exitcode) fails. Each kernel set the machine (as
// valgrind presents it) has is checked; the vectors file gives fixed inputs.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "mlkem.hpp"

namespace mlkem = marlune::crypto::mlkem;
using Bytes = std::vector<uint8_t>;

namespace {

void secret(void* p, size_t n) {
  VALGRIND_MAKE_MEM_UNDEFINED(p, n);
}
void reveal(void* p, size_t n) {
  VALGRIND_MAKE_MEM_DEFINED(p, n);
}

// Key generation, encapsulation, decapsulation of the real and of a tampered
// ciphertext; false when a result is wrong (memcheck reports the rest).
bool run_once() {
  Bytes seed(mlkem::kSeedBytes), m(32), ek(mlkem::kPublicBytes), dk(mlkem::kSecretBytes);
  randombytes_buf(seed.data(), seed.size());
  randombytes_buf(m.data(), m.size());
  secret(seed.data(), seed.size());
  mlkem::keygen_internal(seed.data(), ek.data(), dk.data());
  reveal(ek.data(), ek.size());  // the public key, and its copy and hash in dk
  reveal(dk.data() + 1152, mlkem::kPublicBytes + 32);

  Bytes ct(mlkem::kCiphertextBytes), ss(32), back(32), rejected(32);
  secret(m.data(), m.size());
  mlkem::encaps_internal(ek.data(), m.data(), ct.data(), ss.data());
  reveal(ct.data(), ct.size());

  // dk_PKE and z stay secret; the ciphertexts are public.
  secret(dk.data(), 1152);
  secret(dk.data() + mlkem::kSecretBytes - 32, 32);
  if (!mlkem::decaps(dk.data(), ct.data(), back.data())) return false;
  ct[0] ^= 1;
  if (!mlkem::decaps(dk.data(), ct.data(), rejected.data())) return false;
  reveal(ss.data(), 32);
  reveal(back.data(), 32);
  reveal(rejected.data(), 32);
  return ss == back && rejected != ss;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 2;
  int checked = 0;
  for (mlkem::Path path : {mlkem::Path::Portable, mlkem::Path::Avx2, mlkem::Path::Avx512}) {
    if (!mlkem::select_path(path)) continue;
    for (int i = 0; i < 3; ++i)
      if (!run_once()) {
        std::fprintf(stderr, "wrong result on kernel set %d\n", int(path));
        return 1;
      }
    ++checked;
  }
  std::printf("checked %d kernel sets\n", checked);
  return checked > 0 ? 0 : 1;
}
