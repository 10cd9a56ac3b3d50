// Starting processes: the client, a re-executed launcher and xdg-open.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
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

// Gives `current` the second name `old` (a hard link, or a copy where the
// file system has none), leaving `current` in place. The error is the
// system's text.
Status keep_as_backup(const std::filesystem::path& current, const std::filesystem::path& old);

// Seams of the migration: file removal and the re-execution.
struct MigrationOps {
  std::function<void(const std::filesystem::path&, std::error_code&)> remove =
      [](const std::filesystem::path& p, std::error_code& ec) { std::filesystem::remove(p, ec); };
  std::function<Status(const std::filesystem::path&, const std::vector<std::string>&,
                       const std::filesystem::path&)>
      spawn = spawn_detached;
};

// Moves a launcher copy found in app/ into place as the launcher and starts it
// with `args`. True when it was started and this process is to exit with 0 at
// once; false when this process goes on (nothing to migrate, or a logged
// failure). The copy is synced under temp/ and renamed over marlune_launcher,
// whose previous file stays as marlune_launcher_old: a kill at any point
// leaves a whole launcher in place.
bool migrate_bundled_launcher(const std::filesystem::path& install_dir,
                              const std::vector<std::string>& args, const MigrationOps& ops = {});

}  // namespace marlune::launcher
