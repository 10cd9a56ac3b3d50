// version.json, version values and the JSON helpers they share: a record that
// reads renders back to itself, and quoting round-trips through a JSON parser.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "version.h"

using marlune::fuzz::require;
using namespace marlune::launcher;

// Decodes the input as a version record and requires that rendering and decoding it again give an
// equal one. The same bytes are then parsed as a version value, and valid UTF-8 is quoted and read
// back with nlohmann. Input that a parser refuses skips only its own checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto record = LocalVersion::decode(text);
  if (record) {
    const std::string rendered = record.value().render();
    auto again = LocalVersion::decode(rendered);
    require(static_cast<bool>(again), "a rendered record does not read back");
    require(again.value() == record.value(), "a rendered record reads back different");
  }

  if (auto v = SemVer::parse(text)) {
    // A '-' after a '+' is no pre-release mark: 1.0.0+a-b may leave pre empty, 1.0.0-b may not.
    require(!v->pre.empty() || text.find('-') == std::string_view::npos ||
                text.find('+') < text.find('-'),
            "a pre-release part was dropped");
  }
  (void)ranks_above_launcher(text);

  if (is_valid_utf8(text)) {
    const std::string quoted = json_quote(text);
    const auto parsed = nlohmann::json::parse(quoted, nullptr, false);
    require(!parsed.is_discarded() && parsed.is_string(), "a quoted text is not a JSON string");
    require(parsed.get<std::string>() == text, "a quoted text reads back different");
  }
  return 0;
}
