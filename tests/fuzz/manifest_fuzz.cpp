// The release manifest reader and the launcher-version predicates.
#include "fuzz_support.h"
#include "manifest.h"

// The whole input is decoded as one text; only a manifest that decodes reaches the two predicates,
// whose answers are dropped, not checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = marlune::launcher::Manifest::decode(text);
  if (manifest) {
    const auto& m = manifest.value();
    (void)m.has_launcher_update();
    (void)m.requires_newer_launcher();
  }
  return 0;
}
