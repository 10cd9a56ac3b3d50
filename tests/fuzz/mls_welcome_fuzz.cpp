// Welcome bundles arriving at a party that published a key package.
#include "fuzz_support.h"
#include "mls_support.h"

using namespace marlune::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  GroupHandle joiner;
  newParty(joiner, "joiner");
  Owned kp;
  require(mls_generate_key_package(joiner.party, &kp.p, &kp.n), "key package");
  (void)mls_join_group(joiner.party, data, static_cast<uint32_t>(size));
  return 0;
}
