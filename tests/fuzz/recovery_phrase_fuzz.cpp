// Recovery phrases as typed: a phrase that canonicalises canonicalises to itself.
#include <string>

#include "fuzz_support.h"
#include "mls_support.h"

using namespace marlune::fuzz;

// A refused phrase ends the run without a failure. Once a phrase is accepted, its output goes
// through the same call again and must come back byte for byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Owned first;
  if (!crypto_recovery_phrase_canonicalize(data, static_cast<uint32_t>(size), &first.p, &first.n))
    return 0;
  Owned second;
  require(crypto_recovery_phrase_canonicalize(first.p, first.n, &second.p, &second.n),
          "a canonical phrase is refused");
  require(first.bytes() == second.bytes(), "canonicalising is not stable");
  return 0;
}
