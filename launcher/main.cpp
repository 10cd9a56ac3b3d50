// marlune_launcher: tidies up, migrates and updates itself, installs client
// payloads and starts the client with its own arguments.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "download.h"
#include "launch.h"
#include "log.h"
#include "manifest.h"
#include "settings.h"
#include "swap.h"
#include "version.h"

namespace fs = std::filesystem;
using namespace marlune::launcher;

namespace {

// Added to the arguments when an updated launcher is started, so that it does not try to update
// itself again. It is not filtered out later, so the client receives it too.
constexpr const char* SKIP_FLAG = "--skip-launcher-update";

// For failures that leave nothing to fall back on: no usable launcher path, or no worker thread.
[[noreturn]] void stop_101(const std::string& text) {
  std::cerr << text << std::endl;
  std::exit(101);
}

// Returns once the client has been started, so callers still have to end the process themselves.
// Only a failed start exits here, with code 1.
void launch_and_exit(const fs::path& app_dir, const std::vector<std::string>& args) {
  const auto st = launch_app(app_dir, args);
  if (st) return;
  log::error("Failed to launch app: " + st.error().message());
  std::cerr << "Failed to launch Marlune:\n"
            << st.error().message() << "\n\nPlease reinstall the application.\n";
  std::cerr.flush();
  std::exit(1);
}

// The launcher's self-update; returns the failure, or exits after re-executing.
Status self_update(const fs::path& dir, const Manifest& manifest,
                   const std::vector<std::string>& args) {
  log::info(std::string("Launcher update available: ") + LAUNCHER_VERSION + " → " +
            manifest.launcher_version);
  const auto temp = dir / "temp";
  std::error_code ec;
  // A failure to clear the old work area is forgotten; only the creation below decides whether the
  // update can go on.
  fs::remove_all(temp, ec);
  ec.clear();
  fs::create_directories(temp, ec);
  if (ec) return Error(ec.message());

  log::info("Downloading launcher v" + manifest.launcher_version + "...");
  const auto fresh = temp / "marlune_launcher";
  // Up to the rename further down, every failure returns with the running launcher's file still in
  // place.
  if (auto st = download_and_verify(manifest.launcher_url, fresh, manifest.launcher_sha256); !st)
    return st;
  fs::permissions(fresh, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return Error(ec.message());

  // The running launcher keeps a second name as the old one, then the synced
  // download is renamed over it: marlune_launcher is never missing.
  const auto current = dir / "marlune_launcher";
  const auto old = dir / "marlune_launcher_old";
  std::error_code ignored;
  // The backup is made as a hard link first, which needs the name to be free.
  fs::remove(old, ignored);
  if (auto st = keep_as_backup(current, old); !st) {
    return st.error().context("failed to rename running launcher " + current.string() + " → " +
                              old.string());
  }
  fs::rename(fresh, current, ec);
  if (ec) {
    fs::remove(old, ignored);
    return Error(ec.message()).context("failed to install new launcher");
  }
  sync_directory(dir);
  fs::remove_all(temp, ec);
  log::info("Launcher self-updated to v" + manifest.launcher_version + ". Re-launching...");

  std::vector<std::string> next = args;
  // The flag is added once: "--a" becomes "--a --skip-launcher-update", and a list that already
  // holds it is passed on unchanged.
  if (std::find(next.begin(), next.end(), SKIP_FLAG) == next.end()) next.emplace_back(SKIP_FLAG);
  if (auto st = spawn_detached(current, next, dir); !st) {
    return st.error().context("failed to re-exec new launcher " + current.string());
  }
  std::exit(0);
}

// The work area and the temporary files of an earlier run killed before its clean-up.
void remove_leftovers(const fs::path& dir) {
  std::error_code ec;
  for (const char* name : {"version.json.tmp", "update.journal.tmp"}) {
    if (fs::exists(fs::symlink_status(dir / name, ec))) fs::remove(dir / name, ec);
  }
  // An interrupted swap may still need its staged tree below temp, so this must run after
  // finish_interrupted_update.
  const auto temp = dir / "temp";
  if (!fs::exists(fs::symlink_status(temp, ec))) return;
  fs::remove_all(temp, ec);
  if (ec) {
    log::info("Could not remove temp: " + ec.message());
  } else {
    log::info("Cleaned up temp");
  }
}

// True means that the new payload was installed and the client started. False means that nothing
// was installed and the caller has to start the client. An error also leaves the start to the
// caller, with the installed version.
Result<bool> check_and_update(const fs::path& dir, const LocalVersion& local,
                              const fs::path& app_dir, const std::vector<std::string>& args) {
  const bool skip = std::find(args.begin(), args.end(), SKIP_FLAG) != args.end();
  auto fetched = Manifest::fetch();
  if (!fetched) return fetched.error();
  const Manifest& manifest = fetched.value();
  log::info("Remote version: " + manifest.version);

  // Without a published hash the launcher does not replace itself. A successful self_update never
  // comes back, so the code below runs only when it was skipped or failed; a failure does not stop
  // the payload update.
  if (!skip && manifest.has_launcher_update() && !manifest.launcher_sha256.empty()) {
    if (auto st = self_update(dir, manifest, args); !st) {
      log::error("Launcher self-update failed: " + st.error().message());
    }
  }

  // Checked after the self-update, which may have been the way to meet this requirement. The
  // result is false, so the installed client still starts.
  if (manifest.requires_newer_launcher()) {
    log::error("Launcher too old (need >= " + manifest.min_launcher_version +
               "). Please reinstall Marlune.");
    std::cerr << "This launcher is too old to install the latest update.\n"
              << "Please download the latest version from:\n"
              << DOWNLOAD_PAGE_URL << "\n\n"
              << "Required launcher: v" << manifest.min_launcher_version << "\n"
              << "Installed: v" << LAUNCHER_VERSION << "\n";
    std::cerr.flush();
    (void)spawn_from_path("xdg-open", {DOWNLOAD_PAGE_URL});
    return false;
  }
  if (manifest.sha256.empty()) {
    log::error("Manifest has no sha256; skipping update");
    return false;
  }
  // With no hash to compare, the published one is recorded as installed and nothing is downloaded.
  // Later starts then update when the manifest's hash differs from it. If the record can't be
  // written, the next start adopts again.
  if (local.sha256.empty()) {
    log::info("No installed hash recorded; adopting current payload hash");
    const LocalVersion adopted{manifest.version, RELEASE_CHANNEL, "adopted", manifest.sha256};
    (void)adopted.write(dir);
    return false;
  }
  // Compares hashes without regard to letter case, so "ab12" equals "AB12". The casts are needed
  // because tolower is undefined for negative char values.
  const auto same = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  };
  // The hash alone decides. A changed hash is installed even under the same version, and a new
  // version with the same hash is not.
  if (same(local.sha256, manifest.sha256)) return false;

  log::info("Update available: " + local.version + " → " + manifest.version +
            " (payload hash changed)");
  // Both are written by the worker and read only after join, so they need no lock. An outcome
  // still empty after join counts as a fault.
  std::optional<Status> outcome;
  bool faulted = false;
  try {
    std::thread worker([&, dir, manifest, app_dir, args] {
      try {
        outcome = perform_update(dir, manifest, app_dir, args);
      } catch (...) {
        // An exception that left the thread function would terminate the whole process.
        faulted = true;
      }
    });
    worker.join();
  } catch (const std::system_error& e) {
    // Reached when the thread can't be created; exceptions from the update itself are caught
    // inside the worker.
    stop_101(std::string("failed to spawn thread: ") + e.what());
  }
  if (faulted || !outcome) return Error("worker thread panicked");
  if (outcome->ok()) return true;
  std::cerr << "Failed to update to v" << manifest.version << ":\n"
            << outcome->error().message() << "\n\nLaunching the current version instead.\n";
  std::cerr.flush();
  return outcome->error();
}

}  // namespace

// The order of the steps matters: the log is set up first, an interrupted swap is settled before
// its work area is deleted, and the launcher is migrated before the client is looked at. From
// there on, each failure still ends in an attempt to start the installed client.
int main(int argc, char** argv) {
  std::error_code ec;
  // The link gives the absolute path of the running file, whatever the working directory or
  // argument zero.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) stop_101("failed to get launcher path: " + ec.message());
  // The root directory is its own parent, which the second test catches.
  if (!exe.has_parent_path() || exe.parent_path() == exe)
    stop_101("launcher has no parent directory");
  const fs::path dir = exe.parent_path();
  fs::current_path(dir, ec);

  // An argc of 0 gives an empty list instead of a range that starts past its end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  log::init(dir);
  log::info(std::string("Launcher v") + LAUNCHER_VERSION + " [" + RELEASE_CHANNEL + "] starting");

  // A payload swap cut short by a kill is finished or undone first; then the
  // scratch a killed run left is dropped.
  finish_interrupted_update(dir);
  remove_leftovers(dir);

  // The backup of an earlier launcher update lasts until the next start. A failed removal is only
  // logged.
  const auto old = dir / "marlune_launcher_old";
  if (fs::exists(fs::symlink_status(old, ec))) {
    fs::remove(old, ec);
    if (ec) {
      log::info("Could not remove old launcher: " + ec.message());
    } else {
      log::info("Cleaned up old launcher");
    }
  }

  // The migrated launcher runs the whole start again: this one ends at once.
  if (migrate_bundled_launcher(dir, args)) std::exit(0);

  const fs::path app_dir = dir / "app";
  auto local = LocalVersion::read(dir);
  if (!local) {
    log::error("Failed to read version: " + local.error().message());
    // Without a readable version record there is nothing to compare, so the update check is
    // skipped.
    launch_and_exit(app_dir, args);
    return 0;
  }
  log::info("Local version: " + local.value().version);

  auto updated = check_and_update(dir, local.value(), app_dir, args);
  if (!updated) {
    log::error("Update failed: " + updated.error().message());
    launch_and_exit(app_dir, args);
  } else if (updated.value()) {
    // The update has already started the client; launching here would start a second one.
    log::info("Update installed and app launched");
  } else {
    log::info("No update needed");
    launch_and_exit(app_dir, args);
  }
  return 0;
}
