#include "swap.h"

#include <thread>

#include "log.h"

namespace marlune::launcher {

Status atomic_swap(const std::filesystem::path& install_dir, const std::filesystem::path& staging,
                   const SwapOps& ops) {
  const auto target = install_dir / "app";
  const auto backup = install_dir / "app_old";
  std::error_code ec;
  std::filesystem::path source;
  if (std::filesystem::exists(staging / "app", ec)) {
    source = staging / "app";
  } else if (std::filesystem::exists(staging / "marlune_app", ec)) {
    source = staging;
  } else {
    return Error("Extracted update does not contain an 'app' directory or 'marlune_app'");
  }
  return atomic_swap_inner(source, target, backup, ops);
}

Status atomic_swap_inner(const std::filesystem::path& source, const std::filesystem::path& target,
                         const std::filesystem::path& backup, const SwapOps& ops) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(backup, ec))) {
    std::filesystem::remove_all(backup, ec);
    if (ec) return Error(ec.message()).context("failed to remove old backup " + backup.string());
  }
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
    for (int attempt = 1;; ++attempt) {
      ec.clear();
      ops.rename(target, backup, ec);
      if (!ec) break;
      if (attempt == RENAME_ATTEMPTS) {
        return Error(ec.message())
            .context("failed to rename " + target.string() + " → " + backup.string() + " after " +
                     std::to_string(RENAME_ATTEMPTS) + " attempts. Is the app still running?");
      }
      const auto wait = std::chrono::milliseconds(attempt * 500);
      log::info("Rename attempt " + std::to_string(attempt) + " failed, retrying in " +
                std::to_string(wait.count()) + "ms...");
      if (ops.sleep) {
        ops.sleep(wait);
      } else {
        std::this_thread::sleep_for(wait);
      }
    }
  }
  ec.clear();
  ops.rename(source, target, ec);
  if (!ec) return {};
  const std::error_code cause = ec;
  if (std::filesystem::exists(backup, ec)) {
    std::error_code ignored;
    ops.rename(backup, target, ignored);
  }
  return Error(cause.message())
      .context("failed to install new version from " + source.string() + " → " + target.string());
}

bool restore_interrupted_swap(const std::filesystem::path& install_dir) {
  const auto app = install_dir / "app";
  const auto old = install_dir / "app_old";
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(app, ec))) return false;
  if (!std::filesystem::is_regular_file(old / "marlune_app", ec)) return false;
  std::filesystem::rename(old, app, ec);
  if (ec) {
    log::error("Could not restore app from app_old: " + ec.message());
    return false;
  }
  log::info("Restored app from app_old after an interrupted update");
  return true;
}

}  // namespace marlune::launcher
