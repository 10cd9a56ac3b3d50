// Frames for pop-out windows. A pop-out window is a child process of the
// client whose engine is never initialised; its decode reads the parent's
// frames from shared memory private to the user:
//
// - the parent's engine creates "/marlune-video-<uid>-<pid>" (mode 0600) with a
//   table of kSlots sender slots, each with its own frame object
//   "/marlune-video-<uid>-<pid>-<slot>";
// - a child asks for a sender by claiming a slot and naming the user id, and
//   bumps the slot's read count at every decode;
// - the parent fills a slot only while its read count moves (the child took
//   the previous frame or asked again), and removes every object when it ends.
//
// A reader checks that the objects belong to its user with mode 0600, and
// follows its parent only: once the parent exits it sees no frames.
#pragma once

#include "marlune/video_coding.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marlune::video::engine {

inline constexpr int kSlots = 16;
inline constexpr std::size_t kUserIdBytes = 128;

std::string slotTableName(uid_t uid, pid_t pid);
std::string slotFrameName(uid_t uid, pid_t pid, int slot);

// The parent's side.
class SlotPublisher {
 public:
  // Asks for the newest picture of a sender not yet published (with its generation).
  using Source = std::function<std::optional<std::pair<std::uint64_t, Picture>>(
      const std::string& userId, std::uint64_t after)>;
  // Creates the table for this process; throws std::runtime_error when it cannot.
  explicit SlotPublisher(Source source);
  ~SlotPublisher();  // removes the objects
  SlotPublisher(const SlotPublisher&) = delete;
  SlotPublisher& operator=(const SlotPublisher&) = delete;

  // Fills the slots whose reader asked since the last fill; returns how many were filled.
  int publishOnce();
  // The user ids of slots that readers claimed.
  std::vector<std::string> requested() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The child's side: reads the frames of the process's parent.
class SlotReader {
 public:
  explicit SlotReader(pid_t parent);
  ~SlotReader();
  SlotReader(const SlotReader&) = delete;
  SlotReader& operator=(const SlotReader&) = delete;
  pid_t parent() const;
  // The sender's newest frame not yet read, or none.
  std::optional<Picture> take(const std::string& userId);
  // Gives the sender's slot back.
  void release(const std::string& userId);
  void releaseAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marlune::video::engine
