/*
 * Passes video frames from a parent process to its pop-out children through POSIX shared memory:
 * one table of slots, plus one frame object per slot, created at its first frame. A child claims a
 * slot for a user id in SlotReader::take() and bumps its read counter; the parent's publishOnce()
 * sees the new count, asks its source for a newer picture and writes it. The child therefore
 * usually receives a frame on a later take() than the one that asked for it. Slot states guard who
 * owns a slot, and a sequence number lets the child detect a frame that changed during its copy.
 * Each side's mutex covers only its own threads; between processes only the atomics give order.
 */
#include "popout_slots.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace marlune::video::engine {
namespace {

constexpr std::uint32_t kMagic = 0x4d4c5646;  // "MLVF"
constexpr std::uint32_t kVersion = 1;

// A slot goes from free to claiming to claimed by the reader's hand, and back to free by the
// reader or, when that process is gone, by the parent. Free must be 0, since the parent prepares
// the table by zeroing it.
enum : std::uint32_t { kFree = 0, kClaiming = 1, kClaimed = 2 };

// Both processes map this layout, so a change to it needs a new kVersion. The user id is plain
// memory: it is written only in the claiming state and read by others only once the state is
// claimed.
struct Slot {
  std::atomic<std::uint32_t> state;
  std::atomic<std::int32_t> readerPid;
  char userId[kUserIdBytes];
  std::atomic<std::uint64_t> reads;     // bumped by the reader at every decode
  std::atomic<std::uint64_t> sequence;  // odd while the parent writes the frame
  std::atomic<std::uint64_t> generation;
  std::atomic<std::uint32_t> width;
  std::atomic<std::uint32_t> height;
};

struct Table {
  std::uint32_t magic;
  std::uint32_t version;
  std::int32_t owner;
  std::uint32_t slotCount;
  Slot slots[kSlots];
};

// An atomic that is not lock-free may rely on a lock private to one process, which would give no
// protection between parent and child.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "slots need address-free atomics");

// Opens an existing object only when it is the user's own and private.
int openPrivate(const std::string& name) {
  const int fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW, 0);
  if (fd < 0) return -1;
  struct stat st {};
  // The mask 077 covers all group and other bits: mode 0600 gives 0 and passes, while 0640 leaves
  // 040 and is refused.
  if (fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Has no destructor, so the owner must call reset() to unmap and close. After a failed remap() the
// descriptor stays open with size 0, and a later call can try again.
struct Mapping {
  int fd = -1;
  void* data = MAP_FAILED;
  std::size_t size = 0;

  void reset() {
    if (data != MAP_FAILED) munmap(data, size);
    if (fd >= 0) close(fd);
    fd = -1;
    data = MAP_FAILED;
    size = 0;
  }
  // Maps the whole object as it is now.
  bool remap() {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    const auto want = static_cast<std::size_t>(st.st_size);
    // An unchanged size keeps the current mapping and its address; any other size moves it, so
    // pointers into data must not be kept across this call.
    if (want == size && data != MAP_FAILED) return true;
    if (data != MAP_FAILED) munmap(data, size);
    data = MAP_FAILED;
    size = 0;
    if (want == 0) return false;
    data = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return false;
    size = want;
    return true;
  }
};

}  // namespace

std::string slotTableName(uid_t uid, pid_t pid) {
  return "/marlune-video-" + std::to_string(uid) + "-" + std::to_string(pid);
}

std::string slotFrameName(uid_t uid, pid_t pid, int slot) {
  return slotTableName(uid, pid) + "-" + std::to_string(slot);
}

// ---- the parent

struct SlotPublisher::Impl {
  Source source;
  uid_t uid = getuid();
  pid_t pid = getpid();
  Mapping table;
  Mapping frames[kSlots];
  std::uint64_t lastReads[kSlots] = {};
  std::uint64_t lastGeneration[kSlots] = {};
  mutable std::mutex mutex;

  Table* t() const { return static_cast<Table*>(table.data); }

  bool write(int i, const Picture& picture) {
    Mapping& m = frames[i];
    if (m.fd < 0) {
      const std::string name = slotFrameName(uid, pid, i);
      // Clears a leftover of the same name, without which O_EXCL would make the creation fail.
      shm_unlink(name.c_str());
      m.fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (m.fd < 0) return false;
      fchmod(m.fd, 0600);
    }
    const std::size_t bytes = picture.rgba.size();
    if (m.size < bytes) {
      // Only ever grows, so a reader's older mapping stays readable.
      if (ftruncate(m.fd, static_cast<off_t>(bytes)) != 0 || !m.remap()) return false;
    }
    Slot& s = t()->slots[i];
    // The sequence turns odd before the first byte changes and even again after the last, for
    // example 4, 5, 6. A reader that sees 5, or sees 4 before its copy and 6 after it, drops the
    // frame. Growing the object is done earlier, so a failure there leaves the sequence even.
    s.sequence.fetch_add(1, std::memory_order_acq_rel);
    std::memcpy(m.data, picture.rgba.data(), bytes);
    s.width.store(static_cast<std::uint32_t>(picture.width), std::memory_order_relaxed);
    s.height.store(static_cast<std::uint32_t>(picture.height), std::memory_order_relaxed);
    s.generation.fetch_add(1, std::memory_order_relaxed);
    s.sequence.fetch_add(1, std::memory_order_release);
    return true;
  }
};

SlotPublisher::SlotPublisher(Source source) : impl_(std::make_unique<Impl>()) {
  impl_->source = std::move(source);
  const std::string name = slotTableName(impl_->uid, impl_->pid);
  shm_unlink(name.c_str());  // a table left by an earlier process of this pid
  impl_->table.fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (impl_->table.fd < 0)
    throw std::runtime_error("cannot create " + name + ": " + std::strerror(errno));
  fchmod(impl_->table.fd, 0600);
  if (ftruncate(impl_->table.fd, sizeof(Table)) != 0 || !impl_->table.remap()) {
    // Saved first, because the cleanup calls below may overwrite errno.
    const int e = errno;
    impl_->table.reset();
    shm_unlink(name.c_str());
    throw std::runtime_error("cannot size " + name + ": " + std::strerror(e));
  }
  Table* t = impl_->t();
  std::memset(static_cast<void*>(t), 0, sizeof(Table));
  t->version = kVersion;
  t->owner = impl_->pid;
  t->slotCount = kSlots;
  // The magic is written last, behind the fence, so that a child opening the table early finds no
  // valid magic until the other fields are set.
  std::atomic_thread_fence(std::memory_order_release);
  t->magic = kMagic;
}

SlotPublisher::~SlotPublisher() {
  std::lock_guard lock(impl_->mutex);
  // Unlinking removes only the names; a child that still has an object mapped can go on reading it
  // until it unmaps.
  for (int i = 0; i < kSlots; ++i) {
    if (impl_->frames[i].fd >= 0) shm_unlink(slotFrameName(impl_->uid, impl_->pid, i).c_str());
    impl_->frames[i].reset();
  }
  impl_->table.reset();
  shm_unlink(slotTableName(impl_->uid, impl_->pid).c_str());
}

int SlotPublisher::publishOnce() {
  std::lock_guard lock(impl_->mutex);
  int filled = 0;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = impl_->t()->slots[i];
    if (s.state.load(std::memory_order_acquire) != kClaimed) continue;
    const pid_t reader = s.readerPid.load(std::memory_order_relaxed);
    // Signal 0 sends nothing and only tests whether the process exists. Only ESRCH frees the slot,
    // since a failure such as EPERM means the process is still there. The check for a positive pid
    // matters because kill() treats 0 and negative values as process groups.
    if (reader > 0 && kill(reader, 0) != 0 && errno == ESRCH) {
      // The reader is gone: the slot is free again.
      s.state.store(kFree, std::memory_order_release);
      impl_->lastReads[i] = 0;
      continue;
    }
    const std::uint64_t reads = s.reads.load(std::memory_order_acquire);
    // An equal count means no take() since the last frame, so nothing is fetched or copied for a
    // child that is not asking.
    if (reads == impl_->lastReads[i]) continue;
    const std::string user(s.userId, strnlen(s.userId, kUserIdBytes));
    auto next = impl_->source(user, impl_->lastGeneration[i]);
    if (!next || !next->second.wellFormed()) continue;
    if (impl_->write(i, next->second)) {
      // Noted only after a successful write, so a request that found no new picture stays open for
      // the next round. The generation kept here is the source's own number, apart from the slot's
      // counter, which write() raises by one per frame.
      impl_->lastReads[i] = reads;
      impl_->lastGeneration[i] = next->first;
      ++filled;
    }
  }
  return filled;
}

std::vector<std::string> SlotPublisher::requested() const {
  // Only the shared table's atomics are read (publishOnce's source calls this).
  std::vector<std::string> out;
  for (const Slot& s : impl_->t()->slots)
    if (s.state.load(std::memory_order_acquire) == kClaimed)
      out.emplace_back(s.userId, strnlen(s.userId, kUserIdBytes));
  return out;
}

// ---- the child

struct SlotReader::Impl {
  pid_t parent;
  uid_t uid = getuid();
  Mapping table;
  Mapping frames[kSlots];
  std::uint64_t seen[kSlots] = {};
  std::mutex mutex;

  Table* t() const { return static_cast<Table*>(table.data); }

  bool openTable() {
    if (table.data != MAP_FAILED) return true;
    table.fd = openPrivate(slotTableName(uid, parent));
    if (table.fd < 0) return false;
    // The size is compared before any field is read, as reading past the end of a shorter object
    // would raise SIGBUS.
    if (!table.remap() || table.size != sizeof(Table) || t()->magic != kMagic ||
        t()->version != kVersion || t()->owner != parent || t()->slotCount != kSlots) {
      table.reset();
      return false;
    }
    return true;
  }

  int slotFor(const std::string& userId) {
    for (int i = 0; i < kSlots; ++i) {
      Slot& s = t()->slots[i];
      if (s.state.load(std::memory_order_acquire) == kClaimed &&
          s.readerPid.load(std::memory_order_relaxed) == getpid() &&
          userId == std::string(s.userId, strnlen(s.userId, kUserIdBytes)))
        return i;
    }
    for (int i = 0; i < kSlots; ++i) {
      Slot& s = t()->slots[i];
      std::uint32_t expected = kFree;
      // Only one process can win the exchange from free to claiming. The parent skips a slot in
      // that state, so it never reads a half-written user id.
      if (!s.state.compare_exchange_strong(expected, kClaiming, std::memory_order_acq_rel))
        continue;
      std::memset(s.userId, 0, kUserIdBytes);
      // Fits with a zero byte to spare, because take() refuses ids of kUserIdBytes or more.
      std::memcpy(s.userId, userId.data(), userId.size());
      s.readerPid.store(getpid(), std::memory_order_relaxed);
      s.reads.store(0, std::memory_order_relaxed);
      frames[i].reset();
      // Whatever frame the slot still holds belongs to its previous use; counting it as seen keeps
      // it from being shown for the new user.
      seen[i] = s.generation.load(std::memory_order_acquire);
      s.state.store(kClaimed, std::memory_order_release);
      return i;
    }
    return -1;
  }
};

SlotReader::SlotReader(pid_t parent) : impl_(std::make_unique<Impl>()) {
  impl_->parent = parent;
}

SlotReader::~SlotReader() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->table.data != MAP_FAILED) {
    for (Slot& s : impl_->t()->slots)
      if (s.readerPid.load() == getpid()) s.state.store(kFree, std::memory_order_release);
  }
  for (auto& f : impl_->frames) f.reset();
  impl_->table.reset();
}

void SlotReader::release(const std::string& userId) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->table.data == MAP_FAILED) return;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = impl_->t()->slots[i];
    if (s.state.load(std::memory_order_acquire) == kClaimed && s.readerPid.load() == getpid() &&
        userId == std::string(s.userId, strnlen(s.userId, kUserIdBytes))) {
      impl_->frames[i].reset();
      s.state.store(kFree, std::memory_order_release);
    }
  }
}

void SlotReader::releaseAll() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->table.data == MAP_FAILED) return;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = impl_->t()->slots[i];
    if (s.readerPid.load() == getpid()) {
      impl_->frames[i].reset();
      s.state.store(kFree, std::memory_order_release);
    }
  }
}

pid_t SlotReader::parent() const {
  return impl_->parent;
}

std::optional<Picture> SlotReader::take(const std::string& userId) {
  if (userId.empty() || userId.size() >= kUserIdBytes) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  if (!impl_->openTable()) return std::nullopt;
  const int i = impl_->slotFor(userId);
  if (i < 0) return std::nullopt;
  Slot& s = impl_->t()->slots[i];
  // Raised even if this call returns nothing, since this is what makes the parent deliver the next
  // frame.
  s.reads.fetch_add(1, std::memory_order_acq_rel);
  const std::uint64_t before = s.sequence.load(std::memory_order_acquire);
  if (before & 1) return std::nullopt;
  const std::uint64_t generation = s.generation.load(std::memory_order_relaxed);
  if (generation == impl_->seen[i]) return std::nullopt;
  const int w = static_cast<int>(s.width.load(std::memory_order_relaxed));
  const int h = static_cast<int>(s.height.load(std::memory_order_relaxed));
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  Mapping& m = impl_->frames[i];
  if (m.fd < 0) m.fd = openPrivate(slotFrameName(impl_->uid, impl_->parent, i));
  if (m.fd < 0 || bytes == 0) return std::nullopt;
  // The parent enlarges the object for bigger pictures, so a mapping that has become too small is
  // renewed. A larger one is kept, and only the first bytes of it are used.
  if (m.size < bytes && !m.remap()) return std::nullopt;
  if (m.size < bytes) return std::nullopt;
  Picture p;
  p.width = w;
  p.height = h;
  p.rgba.resize(bytes);
  std::memcpy(p.rgba.data(), m.data, bytes);
  // Keeps the copy above from being ordered after the second read of the sequence, which would
  // make the comparison worthless.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (s.sequence.load(std::memory_order_acquire) != before)
    return std::nullopt;  // written meanwhile: next time
  // Set only after a complete copy, so a dropped frame is still new to the next call.
  impl_->seen[i] = generation;
  return p;
}

}  // namespace marlune::video::engine
