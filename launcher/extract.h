// Unpacking of payload archives (zip).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace marlune::launcher {

// Turns a raw entry name into a path below the destination, or nothing when
// the entry is to be skipped (a NUL in the name, a ".." climbing out).
std::optional<std::filesystem::path> entry_path(std::string_view raw_name);

// True for names ending in "/" or "\".
bool is_directory_name(std::string_view raw_name);

// Unpacks every entry of `archive` below `dest`; only marlune_app and
// app/marlune_app are made executable.
Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace marlune::launcher
