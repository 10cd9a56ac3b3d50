// The directory swap that puts a staged client tree in place of app.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "result.h"
#include "version.h"

namespace marlune::launcher {

// Seams of the swap: the rename and the wait between attempts.
struct SwapOps {
  std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)>
      rename = [](const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& ec) { std::filesystem::rename(from, to, ec); };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: sleep the thread
};

inline constexpr int RENAME_ATTEMPTS = 10;

// The staged tree of `staging`: staging/app, or staging itself when it holds
// marlune_app.
Result<std::filesystem::path> staged_tree(const std::filesystem::path& staging);

// Chooses the staged tree (staging/app, or staging itself when it holds
// marlune_app) and swaps it in as install_dir/app, keeping app_old.
Status atomic_swap(const std::filesystem::path& install_dir, const std::filesystem::path& staging,
                   const SwapOps& ops = {});

// target -> backup (with retries), then source -> target; rolls back on failure.
Status atomic_swap_inner(const std::filesystem::path& source, const std::filesystem::path& target,
                         const std::filesystem::path& backup, const SwapOps& ops = {});

// After an interruption between the swap's two renames app is missing and the
// working tree sits in app_old: moves it back. Returns true when it did.
bool restore_interrupted_swap(const std::filesystem::path& install_dir);

// The payload swap in progress, update.journal in the installation directory:
// written (synced) before the installed tree is touched and removed once the
// new version is recorded, so the next start can finish or undo the swap.
struct SwapJournal {
  static constexpr const char* FILE_NAME = "update.journal";

  std::string source;   // the staged tree, relative to the installation directory
  LocalVersion record;  // version.json once the staged tree is app

  Status write(const std::filesystem::path& install_dir) const;
  // Nothing when there is no journal; an error when it cannot be read.
  static Result<std::optional<SwapJournal>> read(const std::filesystem::path& install_dir);
  static void remove(const std::filesystem::path& install_dir);
};

// After a kill during a payload update: finishes the swap the journal names
// when the staged tree is complete or already in place (recording its
// version), or undoes it when app still holds the installed tree. Without a
// journal it repairs an interrupted swap of an older run. True when it acted.
bool finish_interrupted_update(const std::filesystem::path& install_dir);

}  // namespace marlune::launcher
