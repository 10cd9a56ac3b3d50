/*
 * Swaps a staged client tree into app/ by renames and settles a swap that was cut short. The
 * former tree moves to app_old first, then the staged one takes its place; if that fails, the
 * former tree is moved back. A journal names the staged tree and holds the version record to write
 * afterwards. On the next start, finish_interrupted_update compares the journal with the
 * directories present to tell how far the swap got.
 */
#include "swap.h"

#include <thread>

#include "log.h"

namespace marlune::launcher {

// An archive may hold the client inside app/ or directly at its top. In the second case the
// staging directory itself is the tree to be moved.
Result<std::filesystem::path> staged_tree(const std::filesystem::path& staging) {
  std::error_code ec;
  if (std::filesystem::exists(staging / "app", ec)) return staging / "app";
  if (std::filesystem::exists(staging / "marlune_app", ec)) return staging;
  return Error("Extracted update does not contain an 'app' directory or 'marlune_app'");
}

Status atomic_swap(const std::filesystem::path& install_dir, const std::filesystem::path& staging,
                   const SwapOps& ops) {
  auto source = staged_tree(staging);
  if (!source) return source.error();
  return atomic_swap_inner(source.value(), install_dir / "app", install_dir / "app_old", ops);
}

Status atomic_swap_inner(const std::filesystem::path& source, const std::filesystem::path& target,
                         const std::filesystem::path& backup, const SwapOps& ops) {
  std::error_code ec;
  // A filled directory can't be renamed over, so a leftover backup has to go first.
  if (std::filesystem::exists(std::filesystem::symlink_status(backup, ec))) {
    std::filesystem::remove_all(backup, ec);
    if (ec) return Error(ec.message()).context("failed to remove old backup " + backup.string());
  }
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
    // The target may be in use for a moment, so the rename is tried up to RENAME_ATTEMPTS times.
    // The waits grow by half a second: 500 ms after the first failure, 1000 ms after the second.
    // The last failure returns without a wait.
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
  if (!ec) {
    if (target.has_parent_path()) sync_directory(target.parent_path());
    return {};
  }
  // The calls below overwrite ec, so the reason for the failure is kept for the message.
  const std::error_code cause = ec;
  // On a first installation there was no target to move away, so there may be no backup to put
  // back.
  if (std::filesystem::exists(backup, ec)) {
    std::error_code ignored;
    ops.rename(backup, target, ignored);
  }
  return Error(cause.message())
      .context("failed to install new version from " + source.string() + " → " + target.string());
}

// Acts only when app is missing altogether and app_old holds the client executable, so an
// incomplete backup is not put in place. True means that the tree was moved back.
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

Status SwapJournal::write(const std::filesystem::path& install_dir) const {
  // These keys must match the ones that read asks for, or the journal is refused at the next
  // start.
  const nlohmann::json doc = {{"source", source},
                              {"version", record.version},
                              {"channel", record.channel},
                              {"installed_at", record.installed_at},
                              {"sha256", record.sha256}};
  return replace_file(install_dir / FILE_NAME, doc.dump());
}

Result<std::optional<SwapJournal>> SwapJournal::read(const std::filesystem::path& install_dir) {
  const auto file = install_dir / FILE_NAME;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    // No journal is a success with an empty value, which callers must tell apart from an error for
    // an unreadable one.
    return std::optional<SwapJournal>();
  }
  auto text = read_small_file(file, MAX_DOCUMENT_BYTES);
  if (!text) return text.error();
  auto doc =
      parse_strict_object(text.value(), {"source", "version", "channel", "installed_at", "sha256"});
  if (!doc) return doc.error();
  SwapJournal journal;
  for (auto [key, field] :
       {std::pair{"source", &journal.source}, std::pair{"version", &journal.record.version},
        std::pair{"channel", &journal.record.channel},
        std::pair{"installed_at", &journal.record.installed_at},
        std::pair{"sha256", &journal.record.sha256}}) {
    auto value = required_string(doc.value(), key);
    if (!value) return value.error();
    *field = value.value();
  }
  // Only a tree below temp is ever staged.
  const std::filesystem::path source(journal.source);
  // The path gets joined to the installation directory and renamed, so it must stay below temp:
  // "temp/new/app" passes, while "/temp/new", "app" and "temp/../app" are refused.
  if (source.is_absolute() || source.empty() || *source.begin() != "temp") {
    return Error("staged tree outside temp: " + journal.source);
  }
  for (const auto& part : source) {
    if (part == "..") return Error("staged tree outside temp: " + journal.source);
  }
  return std::optional<SwapJournal>(std::move(journal));
}

void SwapJournal::remove(const std::filesystem::path& install_dir) {
  std::error_code ec;
  // remove returns false when there was no file, and the directory is then not synced.
  if (std::filesystem::remove(install_dir / FILE_NAME, ec)) sync_directory(install_dir);
}

// Call it before temp is deleted, since the staged tree lies there. True means that an interrupted
// update was dealt with, also when its version record could not be written.
bool finish_interrupted_update(const std::filesystem::path& install_dir) {
  auto read = SwapJournal::read(install_dir);
  if (!read) {
    log::error("Discarded an unreadable update journal: " + read.error().message());
    SwapJournal::remove(install_dir);
    return restore_interrupted_swap(install_dir);
  }
  if (!read.value()) return restore_interrupted_swap(install_dir);
  const SwapJournal& journal = *read.value();
  const auto app = install_dir / "app";
  const auto source = install_dir / journal.source;
  std::error_code ec;
  // The two flags give the point of interruption. Both present: nothing was moved. Only the staged
  // tree: the old one was moved away. Only app: both renames were done and just the version record
  // is left to write.
  const bool app_present = std::filesystem::exists(std::filesystem::symlink_status(app, ec));
  const bool staged_present = std::filesystem::is_directory(source, ec);
  const std::string version = journal.record.version;

  if (app_present && staged_present) {
    // The installed tree was never moved: drop the swap; the update starts over.
    SwapJournal::remove(install_dir);
    log::info("Rolled back the interrupted update to v" + version);
    return true;
  }
  if (!app_present) {
    if (!staged_present) {
      // With neither tree in place the journal is of no use, and app_old is the only source left.
      SwapJournal::remove(install_dir);
      return restore_interrupted_swap(install_dir);
    }
    // Killed between the swap's renames: the staged tree was synced before the
    // journal was written, so it goes in.
    std::filesystem::rename(source, app, ec);
    if (ec) {
      log::error("Could not finish the interrupted update: " + ec.message());
      return restore_interrupted_swap(install_dir);
    }
    sync_directory(install_dir);
  }
  // The record is written before the journal is removed. A kill between the two leaves app present
  // and the staged tree gone, so the next start comes here again and writes the same record. A
  // failed write keeps the journal for the same reason.
  if (auto st = journal.record.write(install_dir); !st) {
    log::error("Could not finish the interrupted update: " + st.error().message());
    return true;
  }
  SwapJournal::remove(install_dir);
  log::info("Finished the interrupted update to v" + version);
  return true;
}

}  // namespace marlune::launcher
