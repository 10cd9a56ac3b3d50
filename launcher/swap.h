// The directory swap that puts a staged client tree in place of app.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

#include "result.h"

namespace marlune::launcher {

// Seams of the swap: the rename and the wait between attempts.
struct SwapOps {
  std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)>
      rename = [](const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& ec) { std::filesystem::rename(from, to, ec); };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: sleep the thread
};

inline constexpr int RENAME_ATTEMPTS = 10;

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

}  // namespace marlune::launcher
