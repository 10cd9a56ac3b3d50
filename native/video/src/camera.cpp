/*
 * Captures RGBA pictures from V4L2 devices or a synthetic source, lists the devices and tells
 * whether they may be opened. Each camera object starts a thread at the end of its constructor,
 * and that thread hands pictures to the caller's sinks until stop() joins it. The V4L2 path first
 * agrees on RGB24 and mapped buffers, then passes the buffers back and forth between driver and
 * program. Listing and the permission check share videoNodes, so both start from the same device
 * nodes.
 */
#include "camera.h"

#include "marlune/video_synthetic.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

namespace marlune::video::engine {

std::uint64_t steadyMicros() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Keeps the full height and cuts the width to 9/16 of it, rounded down to an even number: 1280 x
// 720 gives 405, then 404, starting at column 438. A picture so low that the width would fall
// under 2 stays as it is.
void cropToPortrait(Picture& picture) {
  if (picture.height >= picture.width) return;
  int w = picture.height * 9 / 16;
  w -= w % 2;
  if (w < 2) return;
  const int x0 = (picture.width - w) / 2;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) *
                                static_cast<std::size_t>(picture.height) * 4);
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4,
                picture.rgba.data() +
                    (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                     static_cast<std::size_t>(x0)) *
                        4,
                static_cast<std::size_t>(w) * 4);
  }
  picture.width = w;
  picture.rgba = std::move(out);
}

namespace {

namespace fs = std::filesystem;

int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = v4l2_ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// The low byte holds the first character. Padding spaces at the end are dropped, so "Y16 " becomes
// "Y16".
std::string fourcc(std::uint32_t f) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((f >> (8 * i)) & 0xff);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> videoNodes(const std::string& dir) {
  std::vector<std::string> out;
  // With an error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("video", 0) == 0 && name.size() > 5 &&
        std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      out.push_back(e.path().string());
  }
  // Shorter names sort first, which puts video2 before video10; plain text order would swap them.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return out;
}

// Gives the highest whole frame rate for one format and size, or 0 if the driver lists none.
// Intervals are seconds per frame, so the rate is denominator over numerator: 1/30 gives 30, and
// 1001/30000 gives 29 because the division drops the fraction.
int bestFps(int fd, std::uint32_t pixelFormat, std::uint32_t w, std::uint32_t h) {
  v4l2_frmivalenum iv{};
  iv.pixel_format = pixelFormat;
  iv.width = w;
  iv.height = h;
  int best = 0;
  for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE && iv.discrete.numerator > 0) {
      best = std::max(best, static_cast<int>(iv.discrete.denominator / iv.discrete.numerator));
    } else {
      // A range is described by a single entry, and its shortest interval is the highest rate, so
      // the loop ends here.
      if (iv.stepwise.min.numerator > 0)
        best = std::max(best,
                        static_cast<int>(iv.stepwise.min.denominator / iv.stepwise.min.numerator));
      break;
    }
  }
  return best;
}

std::vector<CameraFormat> formatsOf(int fd) {
  std::vector<CameraFormat> out;
  v4l2_fmtdesc fd_desc{};
  fd_desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (fd_desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &fd_desc) == 0; ++fd_desc.index) {
    // Formats libv4l2 adds by conversion are not the camera's own.
    if (fd_desc.flags & V4L2_FMT_FLAG_EMULATED) continue;
    v4l2_frmsizeenum fs_enum{};
    fs_enum.pixel_format = fd_desc.pixelformat;
    for (fs_enum.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs_enum) == 0; ++fs_enum.index) {
      // For a range of sizes just the largest is listed; one entry describes the whole range.
      if (fs_enum.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
        const auto w = fs_enum.stepwise.max_width, h = fs_enum.stepwise.max_height;
        out.push_back({static_cast<int>(w), static_cast<int>(h),
                       bestFps(fd, fd_desc.pixelformat, w, h), fourcc(fd_desc.pixelformat)});
        break;
      }
      const auto w = fs_enum.discrete.width, h = fs_enum.discrete.height;
      out.push_back({static_cast<int>(w), static_cast<int>(h),
                     bestFps(fd, fd_desc.pixelformat, w, h), fourcc(fd_desc.pixelformat)});
    }
  }
  return out;
}

bool isCaptureDevice(int fd, std::string* name) {
  v4l2_capability cap{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return false;
  // capabilities covers the whole physical device, device_caps just the opened node. Using the
  // latter where present keeps out a camera's nodes that carry no pictures, such as metadata
  // nodes.
  const std::uint32_t caps =
      (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return false;
  if (name)
    name->assign(reinterpret_cast<const char*>(cap.card),
                 strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
  return true;
}

// Owns the device handle, the mapped buffers and the capture thread. The thread uses handle and
// buffers without a lock, which works because setUp ends before the thread starts and tearDown
// runs after it is joined.
class V4l2Camera : public CaptureSource {
 public:
  V4l2Camera(std::string id, const CaptureRequest& request, CaptureSinks sinks)
      : id_(std::move(id)), request_(request), sinks_(std::move(sinks)) {
    fd_ = v4l2_open(id_.c_str(), O_RDWR | O_NONBLOCK, 0);
    if (fd_ < 0) throw CaptureError(cameraOpenErrorText(id_, errno));
    try {
      setUp();
    } catch (...) {
      // The destructor does not run when a constructor throws, so whatever setUp got hold of is
      // given back here.
      tearDown();
      throw;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~V4l2Camera() override { stop(); }

  // May be called again: the join is skipped, and tearDown returns at once when the handle is
  // gone. The thread sees stop_ after at most one 100 ms poll and the picture in hand. A sink must
  // not call this, as it runs on the thread being joined.
  void stop() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    tearDown();
  }

 private:
  struct Buffer {
    void* start = MAP_FAILED;
    std::size_t length = 0;
  };

  void fail(const char* what) {
    // errno is saved first because building the text may change it.
    const int e = errno;
    if (e == EBUSY) throw CaptureError(cameraOpenErrorText(id_, e));
    throw CaptureError("camera " + id_ + ": " + what + " failed: " + std::strerror(e));
  }

  void setUp() {
    if (!isCaptureDevice(fd_, nullptr))
      throw CaptureError("camera " + id_ + " is not a video capture device");
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<std::uint32_t>(request_.width);
    fmt.fmt.pix.height = static_cast<std::uint32_t>(request_.height);
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;  // libv4lconvert turns YUYV and MJPEG into this
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) fail("setting the format");
    if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24)
      throw CaptureError("camera " + id_ + " gives no picture format that can be converted");
    // The driver may settle on another size than the one asked for, so the values it wrote back
    // are used from here on.
    width_ = static_cast<int>(fmt.fmt.pix.width);
    height_ = static_cast<int>(fmt.fmt.pix.height);
    // Rows may be padded, so the driver's row length counts. Without one they are taken as packed:
    // 640 pixels are 1920 bytes.
    stride_ = static_cast<int>(fmt.fmt.pix.bytesperline ? fmt.fmt.pix.bytesperline
                                                        : fmt.fmt.pix.width * 3);
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(request_.fps);
    xioctl(fd_, VIDIOC_S_PARM, &parm);  // a camera without a rate setting keeps its own
    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &req) != 0) fail("asking for buffers");
    // The driver may change the count, so its answer is used. Buffers are stored in index order,
    // because run() looks them up by the index of the dequeued buffer.
    for (std::uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (xioctl(fd_, VIDIOC_QUERYBUF, &b) != 0) fail("querying a buffer");
      Buffer buf;
      buf.length = b.length;
      buf.start = v4l2_mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
      if (buf.start == MAP_FAILED) fail("mapping a buffer");
      // Stored before it is queued, so that tearDown unmaps it if queueing fails.
      buffers_.push_back(buf);
      if (xioctl(fd_, VIDIOC_QBUF, &b) != 0) fail("queueing a buffer");
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) != 0) fail("starting the stream");
    streaming_ = true;
  }

  // Works from whatever stage setUp reached: fd_ tells whether there is anything to give back,
  // streaming_ whether the stream runs. The stream is stopped and the buffers are unmapped before
  // the handle is closed.
  void tearDown() {
    if (fd_ < 0) return;
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(fd_, VIDIOC_STREAMOFF, &type);
      streaming_ = false;
    }
    for (auto& b : buffers_)
      if (b.start != MAP_FAILED) v4l2_munmap(b.start, b.length);
    buffers_.clear();
    v4l2_close(fd_);
    fd_ = -1;
  }

  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, 100);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        if (sinks_.failed) sinks_.failed("camera " + id_ + " was unplugged");
        return;
      }
      if (r == 0) continue;
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (xioctl(fd_, VIDIOC_DQBUF, &b) != 0) {
        // The handle is non-blocking, so a wake-up without a finished buffer is no failure.
        if (errno == EAGAIN) continue;
        if (sinks_.failed)
          sinks_.failed(errno == ENODEV || errno == EIO
                            ? "camera " + id_ + " was unplugged"
                            : "camera " + id_ + ": " + std::strerror(errno));
        return;
      }
      Picture pic;
      pic.width = width_;
      pic.height = height_;
      pic.rgba.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
      const auto* src = static_cast<const std::uint8_t*>(buffers_[b.index].start);
      // A buffer with fewer bytes than a full picture is skipped, so the copy does not pass on
      // pixels that were not filled. It still goes back to the driver below.
      if (static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_) <= b.bytesused) {
        for (int y = 0; y < height_; ++y) {
          const std::uint8_t* row =
              src + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_);
          std::uint8_t* out =
              pic.rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 4;
          for (int x = 0; x < width_; ++x) {
            out[4 * x] = row[3 * x];
            out[4 * x + 1] = row[3 * x + 1];
            out[4 * x + 2] = row[3 * x + 2];
            out[4 * x + 3] = 255;
          }
        }
        if (request_.orientation == kOrientationPortraitOrSquare) cropToPortrait(pic);
        if (sinks_.picture) sinks_.picture(std::move(pic), steadyMicros());
      }
      // Without this the driver would run out of buffers after a few pictures. The pixels were
      // copied, so the picture given to the sink does not depend on the buffer.
      xioctl(fd_, VIDIOC_QBUF, &b);
    }
  }

  std::string id_;
  CaptureRequest request_;
  CaptureSinks sinks_;
  int fd_ = -1;
  bool streaming_ = false;
  int width_ = 0, height_ = 0, stride_ = 0;
  std::vector<Buffer> buffers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SyntheticCamera : public CaptureSource {
 public:
  SyntheticCamera(const CaptureRequest& request, CaptureSinks sinks) : sinks_(std::move(sinks)) {
    int w = request.width, h = request.height;
    // The requested size is landscape; for portrait, 1280 x 720 is drawn as 720 x 1280 instead of
    // being cropped.
    if (request.orientation == kOrientationPortraitOrSquare && w > h) std::swap(w, h);
    source_ = std::make_unique<SyntheticSource>(w, h);
    // The floor of 1 avoids a division by zero; 30 fps gives 33333 microseconds.
    interval_ = std::chrono::microseconds(1'000'000 / std::max(1, request.fps));
    thread_ = std::thread([this] { run(); });
  }
  ~SyntheticCamera() override { stop(); }
  void stop() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      Picture p = source_->next();
      if (sinks_.picture) sinks_.picture(std::move(p), steadyMicros());
      // The due time advances from the last due time and not from the present, so time spent
      // drawing does not add up to a slower rate.
      next += interval_;
      std::this_thread::sleep_until(next);
    }
  }
  CaptureSinks sinks_;
  std::unique_ptr<SyntheticSource> source_;
  std::chrono::microseconds interval_{33'333};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::vector<CameraInfo> listV4l2Cameras(const std::string& dir) {
  std::vector<CameraInfo> out;
  for (const auto& path : videoNodes(dir)) {
    // Listing asks the driver itself (libv4l2 would report every non-camera node).
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // A node that cannot be opened is left out, so the list may be shorter than the set of nodes
    // cameraPermission looks at.
    if (fd < 0) continue;
    CameraInfo info;
    info.id = path;
    if (isCaptureDevice(fd, &info.name)) {
      info.formats = formatsOf(fd);
      out.push_back(std::move(info));
    }
    ::close(fd);
  }
  return out;
}

std::string cameraOpenErrorText(const std::string& id, int error) {
  switch (error) {
    case EBUSY:
      return "camera " + id + " is busy: another program is using it";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "camera " + id + " is not connected";
    case ENOTTY:
    case EINVAL:
      return "camera " + id + " is not a video capture device";
    case EACCES:
    case EPERM:
      return "no permission to open camera " + id + " (is the user in the video group?)";
    default:
      return "cannot open camera " + id + ": " + std::strerror(error);
  }
}

std::unique_ptr<CaptureSource> openV4l2Camera(const std::string& id, const CaptureRequest& request,
                                              CaptureSinks sinks) {
  return std::make_unique<V4l2Camera>(id, request, std::move(sinks));
}

std::unique_ptr<CaptureSource> openSyntheticCamera(const CaptureRequest& request,
                                                   CaptureSinks sinks) {
  return std::make_unique<SyntheticCamera>(request, std::move(sinks));
}

PermissionProbe systemPermissionProbe() {
  PermissionProbe p;
  const char* flatpak = std::getenv("FLATPAK_ID");
  const char* snap = std::getenv("SNAP_NAME");
  p.sandboxed = (flatpak && *flatpak) || (snap && *snap) || ::access("/.flatpak-info", F_OK) == 0;
  p.mayOpen = [](const std::string& path) { return ::access(path.c_str(), R_OK | W_OK) == 0; };
  return p;
}

int cameraPermission(const PermissionProbe& probe) {
  const auto nodes = videoNodes(probe.dir);
  // Without nodes, a sandbox is told apart from a machine that has no camera, where the answer is
  // 0. With nodes, a single one that may be opened is enough for 0.
  if (nodes.empty()) return probe.sandboxed ? 2 : 0;
  for (const auto& n : nodes)
    if (!probe.mayOpen || probe.mayOpen(n)) return 0;
  return 1;
}

std::string camerasText(const std::vector<CameraInfo>& cameras) {
  // Starting from an array makes an empty list come out as [] and not as null. A format without a
  // name gets a null pixel_format.
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& c : cameras) {
    nlohmann::ordered_json caps = nlohmann::ordered_json::array();
    for (const auto& f : c.formats)
      caps.push_back(
          {{"width", f.width},
           {"height", f.height},
           {"fps", f.fps},
           {"pixel_format", f.pixelFormat.empty() ? nlohmann::ordered_json()
                                                  : nlohmann::ordered_json(f.pixelFormat)}});
    a.push_back({{"id", c.id}, {"name", c.name}, {"capabilities", caps}});
  }
  return a.dump();
}

}  // namespace marlune::video::engine
