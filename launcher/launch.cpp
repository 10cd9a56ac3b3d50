/*
 * Starts programs with posix_spawn and replaces the launcher file with a copy found in app/. Both
 * spawn functions build their argument array with make_argv and return without waiting, handing a
 * failure back as a Status. The migration stages the copy in temp/, gives the current launcher a
 * backup name, renames the staged file into place and starts it. Until that rename, a failure
 * leaves the current launcher file as it was.
 */
#include "launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"
#include "version.h"

extern char** environ;

namespace marlune::launcher {
namespace {

// The returned pointers aim into arg0 and args, so both must outlive the result and stay
// unmodified. One argument gives three entries: the program, the argument and the null that ends
// the array.
std::vector<char*> make_argv(std::string& arg0, std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(arg0.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
  std::string arg0 = program.string();
  std::vector<std::string> rest = args;
  auto argv = make_argv(arg0, rest);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child changes directory, before the program is executed; the launcher keeps its own.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, arg0.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return Error(std::strerror(rc));
  return {};
}

Status spawn_from_path(const std::string& program, const std::vector<std::string>& args) {
  std::string arg0 = program;
  std::vector<std::string> rest = args;
  auto argv = make_argv(arg0, rest);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, arg0.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Error(std::strerror(rc));
  return {};
}

Status launch_app(const std::filesystem::path& app_dir, const std::vector<std::string>& args) {
  const auto exe = app_dir / "marlune_app";
  std::error_code ec;
  if (!std::filesystem::exists(exe, ec)) {
    return Error("App executable not found: " + exe.string() + ". Please reinstall Marlune.");
  }
  if (auto st = spawn_detached(exe, args, app_dir); !st) {
    // message() yields only this outer text; the system's reason stays further down the chain.
    return st.error().context("failed to launch " + exe.string());
  }
  return {};
}

Status keep_as_backup(const std::filesystem::path& current, const std::filesystem::path& old) {
  namespace fs = std::filesystem;
  // A second name for the running launcher, so marlune_launcher never goes missing.
  if (::link(current.c_str(), old.c_str()) == 0) return {};
  const int err = errno;
  // The listed codes mean that no hard link can be made here, so a copy takes its place. A taken
  // name gives EEXIST, which is an error, so callers remove the old file first.
  if (err != EPERM && err != EXDEV && err != ENOTSUP && err != EMLINK) {
    return Error(std::strerror(err));
  }
  std::error_code ec;
  fs::copy_file(current, old, fs::copy_options::overwrite_existing, ec);
  if (ec) return Error(ec.message());
  return {};
}

bool migrate_bundled_launcher(const std::filesystem::path& dir,
                              const std::vector<std::string>& args, const MigrationOps& ops) {
  namespace fs = std::filesystem;
  const auto current = dir / "marlune_launcher";
  const auto old = dir / "marlune_launcher_old";
  const auto bundled = dir / "app" / "marlune_launcher";
  const auto temp = dir / "temp";
  const auto staged = temp / "marlune_launcher";
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as found and is cleaned up
  // after the failed copy.
  if (!fs::exists(fs::symlink_status(bundled, ec))) return false;

  std::error_code ignored;
  log::info("Found bundled launcher in app/, migrating...");
  ops.remove(old, ignored);
  // Dropping the bundled copy as well keeps the next start from repeating a failed migration.
  const auto give_up = [&] {
    fs::remove_all(temp, ignored);
    ops.remove(bundled, ignored);
    return false;
  };

  // The copy is made under a temporary name and synced; one rename puts it in place.
  fs::create_directories(temp, ec);
  if (!ec) fs::copy_file(bundled, staged, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    // A launcher shipped inside a payload has lost its execute bit.
    fs::permissions(staged, fs::perms(0755), fs::perm_options::replace, ec);
  }
  if (!ec) {
    const int fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is read here because the close below may change it.
    if (fd < 0 || ::fsync(fd) != 0) ec = std::error_code(errno, std::generic_category());
    if (fd >= 0) ::close(fd);
  }
  if (ec) {
    log::error("Migration: failed to copy bundled launcher: " + ec.message());
    return give_up();
  }
  if (auto st = keep_as_backup(current, old); !st) {
    log::error("Migration: failed to rename current launcher: " + st.error().message());
    return give_up();
  }
  fs::rename(staged, current, ec);
  if (ec) {
    log::error("Migration: failed to copy bundled launcher: " + ec.message());
    // The current launcher was not replaced, so the backup name is not needed.
    ops.remove(old, ignored);
    return give_up();
  }
  sync_directory(dir);
  fs::remove_all(temp, ignored);
  ops.remove(bundled, ec);
  if (ec) {
    // Re-executing now would migrate again on every start.
    log::error("Migration: failed to remove bundled launcher from app/: " + ec.message() +
               "; continuing with the current launcher");
    return false;
  }
  log::info("Launcher migrated from bundled copy. Re-launching...");
  if (ops.spawn(current, args, dir)) return true;
  log::error("Migration: failed to re-exec new launcher, rolling back");
  // The new file sits at current by now. Renaming the backup over it restores the former launcher
  // and uses up the old name.
  fs::rename(old, current, ignored);
  return false;
}

}  // namespace marlune::launcher
