// Starting processes: the client, a re-executed launcher and xdg-open.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "result.h"

namespace marlune::launcher {

// Starts `program` with `args` after argument zero (the program's path) in `cwd`,
// inheriting standard streams and environment; does not wait for it.
// The error is the system's own text.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd);

// Starts a program looked up in PATH with `args`; does not wait for it.
Status spawn_from_path(const std::string& program, const std::vector<std::string>& args);

// Starts app_dir/marlune_app with `args`, in app_dir.
Status launch_app(const std::filesystem::path& app_dir, const std::vector<std::string>& args);

}  // namespace marlune::launcher
