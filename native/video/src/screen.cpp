/*
 * Lists the monitors and windows of an X display and captures one of them as a stream of RGBA
 * pictures. openScreenCapture builds a ScreenCapture, whose constructor checks the handle,
 * prepares shared memory or window redirection and takes a first picture; its thread then hands
 * pictures to the sinks until stop is called or a grab fails. Each listing or capture opens its
 * own connection. X errors arrive late and through one handler for the process, so the code sends
 * requests and then calls failedSinceLastCheck on the same thread to learn how they went.
 */
#include "screen.h"

#include "processes.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

namespace marlune::video::engine {
namespace {

// Errors on the engine's own connections are recorded instead of ending the
// process (Xlib's default handler exits); others go to the handler before ours.
std::mutex gErrorMutex;
// Guarded by gErrorMutex, since connections open and close on different threads.
std::set<Display*> gOurDisplays;
XErrorHandler gPreviousHandler = nullptr;
// One value per thread, so a capture thread does not see errors raised on another. Connections
// used on the same thread share it, so a check belongs right after the requests it is about.
thread_local int tLastError = 0;

// Xlib calls this on the thread that reads the error from the connection, which is why a
// thread-local can carry the code back. The inner block releases the lock before the previous
// handler runs, as that handler may not return.
int onXError(Display* dpy, XErrorEvent* event) {
  {
    std::lock_guard lock(gErrorMutex);
    if (gOurDisplays.count(dpy)) {
      tLastError = event->error_code;
      return 0;
    }
  }
  return gPreviousHandler ? gPreviousHandler(dpy, event) : 0;
}

class XConnection {
 public:
  XConnection() {
    const char* name = std::getenv("DISPLAY");
    // dpy_ stays null without a display; users of the class test for that before they make
    // requests.
    if (!name || !*name) return;
    dpy_ = XOpenDisplay(name);
    if (!dpy_) return;
    std::lock_guard lock(gErrorMutex);
    // Installed once per process: a second XSetErrorHandler would return onXError itself as the
    // previous handler, and a foreign display's error would then recurse without end.
    static bool installed = false;
    if (!installed) {
      gPreviousHandler = XSetErrorHandler(onXError);
      installed = true;
    }
    gOurDisplays.insert(dpy_);
  }
  ~XConnection() {
    if (!dpy_) return;
    XCloseDisplay(dpy_);
    std::lock_guard lock(gErrorMutex);
    gOurDisplays.erase(dpy_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  Display* get() const { return dpy_; }
  explicit operator bool() const { return dpy_ != nullptr; }
  // Waits for the server and tells whether a request failed since the last check.
  bool failedSinceLastCheck() const {
    // Requests are only queued when made. XSync sends them and waits for the server, so an error
    // from an earlier request has reached onXError before the value is read.
    XSync(dpy_, False);
    const bool failed = tLastError != 0;
    tLastError = 0;
    return failed;
  }

 private:
  Display* dpy_ = nullptr;
};

std::string noDisplayText() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name)
    return "no X display (DISPLAY is not set); native Wayland windows cannot be shared";
  return std::string("cannot open the X display ") + name;
}

std::vector<Window> windowProperty(Display* dpy, Window w, const char* name) {
  std::vector<Window> out;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so up to 65536 ids are read. A missing property also returns
  // Success, with format 0, hence the further tests.
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1 << 16, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands out format 32 items as longs, even where a long has 64 bits; reading them as
    // 32-bit integers would split each id in two.
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    out.assign(ids, ids + count);
  }
  if (data) XFree(data);
  return out;
}

std::optional<unsigned long> cardinalProperty(Display* dpy, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 1)
    out = *reinterpret_cast<const unsigned long*>(data);
  if (data) XFree(data);
  return out;
}

std::string windowTitle(Display* dpy, Window w) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // 4096 units of 32 bits are at most 16384 bytes. A longer title is cut there, possibly inside a
  // UTF-8 character, which windowsText tolerates.
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 4096, False,
                         XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 8)
    title.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  // Older clients set only WM_NAME, which need not be UTF-8.
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) title = name;
    if (name) XFree(name);
  }
  return title;
}

// Takes the pid the client declared about itself, and otherwise asks the X server through the XRes
// extension. Zero means unknown; listWindows looks up a name only for a positive pid.
int windowPid(Display* dpy, Window w) {
  if (auto pid = cardinalProperty(dpy, w, "_NET_WM_PID")) return static_cast<int>(*pid);
  int ev, err;
  if (!XResQueryExtension(dpy, &ev, &err)) return 0;
  // XRes accepts the id of any resource to identify its client, so the window id stands for its
  // owner.
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  int pid = 0;
  if (XResQueryClientIds(dpy, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count; ++i)
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
        pid = static_cast<int>(XResGetClientPid(&values[i]));
        break;
      }
    XResClientIdsDestroy(count, values);
  }
  return pid;
}

// The top-level windows a user could share.
std::vector<Window> shareableWindows(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  // The window manager keeps this list. Without it, the root's children are used, less those that
  // are hidden, bypass the window manager (such as menus) or are input-only and have no pixels.
  std::vector<Window> list = windowProperty(dpy, root, "_NET_CLIENT_LIST");
  if (!list.empty()) return list;
  Window rootRet, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(dpy, root, &rootRet, &parent, &children, &n) && children) {
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
          !a.override_redirect && a.c_class == InputOutput)
        list.push_back(children[i]);
    }
    XFree(children);
  }
  return list;
}

// 32-bit pixels of an XImage into RGBA. Images of pixmaps come without colour
// masks: those of the visual are used then.
bool imageToRgba(const XImage* img, int width, int height, Picture& out,
                 const Visual* visual = nullptr) {
  if (img->bits_per_pixel != 32) return false;
  unsigned long red = img->red_mask, green = img->green_mask, blue = img->blue_mask;
  if ((!red || !green || !blue) && visual) {
    red = visual->red_mask;
    green = visual->green_mask;
    blue = visual->blue_mask;
  }
  if (!red || !green || !blue) return false;
  // Counts the zero bits below a mask: 0xff0000 gives 16, 0xff00 gives 8 and 0xff gives 0.
  auto shift = [](unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++s;
    }
    return s;
  };
  const int rs = shift(red), gs = shift(green), bs = shift(blue);
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    // Rows start bytes_per_line apart, which may be more than width * 4: the server can pad rows,
    // and a trimmed window picture is narrower than its image.
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line);
    std::uint8_t* o =
        out.rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      // The cast keeps the low eight bits after the shift. With the masks above, pixel 0x00336699
      // gives red 0x33, green 0x66 (from 0x3366) and blue 0x99.
      o[4 * x] = static_cast<std::uint8_t>(p >> rs);
      o[4 * x + 1] = static_cast<std::uint8_t>(p >> gs);
      o[4 * x + 2] = static_cast<std::uint8_t>(p >> bs);
      // Always opaque; the pixel's remaining bits are not read as alpha.
      o[4 * x + 3] = 255;
    }
  }
  return true;
}

// One running capture of a monitor (kind 0) or a window (kind 1). The connection needs no lock
// because its users take turns: the constructing thread until thread_ starts, then thread_ alone,
// then the stopping thread after the join.
class ScreenCapture : public CaptureSource {
 public:
  ScreenCapture(std::uint8_t kind, std::int64_t handle, int fps, CaptureSinks sinks)
      : kind_(kind), handle_(handle), sinks_(std::move(sinks)) {
    // A rate below 1 counts as 1, which avoids dividing by zero; 30 gives 33333 microseconds.
    interval_ = std::chrono::microseconds(1'000'000 / std::max(1, fps));
    if (!conn_) throw CaptureError(noDisplayText());
    Display* dpy = conn_.get();
    if (kind_ == 0) {
      bool found = false;
      for (const auto& m : listMonitorsOn(dpy))
        if (m.handle == handle_) {
          // The monitor's place and size are read once and hold for the whole capture, as the
          // shared image is made to this size.
          x_ = m.x, y_ = m.y, width_ = m.width, height_ = m.height;
          found = true;
        }
      if (!found) throw CaptureError("no monitor with handle " + std::to_string(handle_));
      setUpShm(dpy);
    } else if (kind_ == 1) {
      // Only windows that listWindows could offer are accepted, so another valid X id is refused
      // here.
      const auto windows = shareableWindows(dpy);
      if (std::find(windows.begin(), windows.end(), static_cast<Window>(handle_)) == windows.end())
        throw CaptureError("no window with handle " + std::to_string(handle_));
      int ev, err;
      if (!XCompositeQueryExtension(dpy, &ev, &err))
        throw CaptureError("the X server has no Composite extension; windows cannot be captured");
      // Redirection makes the server keep the window's content in its own pixmap, so parts covered
      // by other windows can be read too. Automatic mode still has the server draw the window on
      // screen.
      XCompositeRedirectWindow(dpy, static_cast<Window>(handle_), CompositeRedirectAutomatic);
      if (conn_.failedSinceLastCheck())
        throw CaptureError("window " + std::to_string(handle_) +
                           " cannot be redirected for capture");
      // Set only after the server accepted the request, so cleanUp undoes nothing that did not
      // happen.
      redirected_ = true;
    } else {
      throw CaptureError("unknown screen target kind " + std::to_string(kind_));
    }
    // The first picture is taken here, so a target that cannot be read fails the start.
    Picture first;
    std::string why;
    if (!grab(first, why)) {
      // A destructor does not run for an object whose constructor throws, so the segment and the
      // redirection are released here.
      cleanUp();
      throw CaptureError(why);
    }
    first_ = std::move(first);
    // Started last, since run uses the members set above, first_ among them.
    thread_ = std::thread([this] { run(); });
  }
  ~ScreenCapture() override { stop(); }
  // Waits for the thread to leave its sleep, grab or sink call, then releases the X resources,
  // which the thread might still be using before the join. May be called again, as the destructor
  // does. It must not be called from a sink: those run on the capture thread, which cannot join
  // itself.
  void stop() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    cleanUp();
  }

  static std::vector<MonitorInfo> listMonitorsOn(Display* dpy) {
    std::vector<MonitorInfo> out;
    int ev, err;
    const Window root = DefaultRootWindow(dpy);
    if (XRRQueryExtension(dpy, &ev, &err)) {
      // The "Current" call returns what the server already knows and does not probe the outputs
      // again, which can be slow.
      XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
      if (res) {
        const RROutput primary = XRRGetOutputPrimary(dpy, root);
        for (int i = 0; i < res->noutput; ++i) {
          XRROutputInfo* o = XRRGetOutputInfo(dpy, res, res->outputs[i]);
          if (!o) continue;
          // An output without a CRTC is plugged in but switched off, so it has no area to capture.
          if (o->connection == RR_Connected && o->crtc) {
            XRRCrtcInfo* c = XRRGetCrtcInfo(dpy, res, o->crtc);
            if (c && c->width > 0 && c->height > 0) {
              MonitorInfo m;
              // Counts the monitors kept, not the outputs: if only the first and third outputs are
              // on, they get 0 and 1.
              m.index = static_cast<int>(out.size());
              m.name.assign(o->name, static_cast<std::size_t>(o->nameLen));
              m.x = c->x, m.y = c->y;
              m.width = static_cast<int>(c->width), m.height = static_cast<int>(c->height);
              m.primary = res->outputs[i] == primary;
              // The RandR output id, which the constructor compares with the handle it is given.
              m.handle = static_cast<std::int64_t>(res->outputs[i]);
              out.push_back(m);
            }
            if (c) XRRFreeCrtcInfo(c);
          }
          XRRFreeOutputInfo(o);
        }
        XRRFreeScreenResources(res);
      }
    }
    // Without a primary output the first monitor counts as primary.
    if (!out.empty() &&
        std::none_of(out.begin(), out.end(), [](const MonitorInfo& m) { return m.primary; }))
      out.front().primary = true;
    return out;
  }

 private:
  // Tries to have monitor pictures written into memory shared with the server, instead of being
  // sent over the connection. Each early return leaves shmImage_ null, and grab then uses
  // XGetImage. Needs width_ and height_ to be set.
  void setUpShm(Display* dpy) {
    if (!XShmQueryExtension(dpy)) return;  // plain XGetImage then
    const int screen = DefaultScreen(dpy);
    shmImage_ = XShmCreateImage(
        dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)), ZPixmap,
        nullptr, &shmInfo_, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    if (!shmImage_) return;
    // The row length comes from the image, which knows the server's padding: 7680 bytes by 1080
    // rows make 8294400 bytes.
    shmInfo_.shmid = shmget(
        IPC_PRIVATE,
        static_cast<std::size_t>(shmImage_->bytes_per_line) * static_cast<std::size_t>(height_),
        IPC_CREAT | 0600);
    if (shmInfo_.shmid < 0) {
      XDestroyImage(shmImage_);
      shmImage_ = nullptr;
      return;
    }
    shmInfo_.shmaddr = shmImage_->data = static_cast<char*>(shmat(shmInfo_.shmid, nullptr, 0));
    shmInfo_.readOnly = False;
    XShmAttach(dpy, &shmInfo_);
    // The server may refuse the attach, for example when it runs on another machine. The wait also
    // ensures it has handled the attach before the segment is marked for removal.
    const bool failed = conn_.failedSinceLastCheck();
    shmctl(shmInfo_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    if (failed) {
      shmdt(shmInfo_.shmaddr);
      // The pixels belong to the segment, not to the image, so the pointer is cleared before the
      // image is destroyed.
      shmImage_->data = nullptr;
      XDestroyImage(shmImage_);
      shmImage_ = nullptr;
    } else {
      shmAttached_ = true;
    }
  }

  // Takes one picture: true with out filled, or false with the reason in why. The constructor
  // turns that reason into an exception, and run passes it to the failed sink.
  bool grab(Picture& out, std::string& why) {
    Display* dpy = conn_.get();
    if (kind_ == 0) {
      if (shmImage_) {
        // The server overwrites the same segment at each call, so imageToRgba copies the pixels
        // out before the next grab.
        if (!XShmGetImage(dpy, DefaultRootWindow(dpy), shmImage_, x_, y_, AllPlanes) ||
            conn_.failedSinceLastCheck()) {
          why = "cannot read monitor " + std::to_string(handle_);
          return false;
        }
        if (!imageToRgba(shmImage_, width_, height_, out)) {
          why = "the screen's pixel format is not 32-bit";
          return false;
        }
        return true;
      }
      XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x_, y_, static_cast<unsigned>(width_),
                              static_cast<unsigned>(height_), AllPlanes, ZPixmap);
      // The null image below already tells of a failure; this call only clears the recorded error.
      conn_.failedSinceLastCheck();
      if (!img) {
        why = "cannot read monitor " + std::to_string(handle_);
        return false;
      }
      const bool ok = imageToRgba(img, width_, height_, out);
      XDestroyImage(img);
      if (!ok) why = "the screen's pixel format is not 32-bit";
      return ok;
    }
    const auto w = static_cast<Window>(handle_);
    XWindowAttributes a;
    // Attributes are read at every grab, so a resized window is followed and a closed one is
    // noticed.
    if (!XGetWindowAttributes(dpy, w, &a) || conn_.failedSinceLastCheck()) {
      why = "the shared window was closed";
      return false;
    }
    // Only a viewable window has a pixmap to name. As run stops at the first failure, hiding the
    // window ends the capture.
    if (a.map_state != IsViewable) {
      why = "the shared window is not shown";
      return false;
    }
    // Named anew for each picture, because a resize gives the window a new pixmap while an old
    // name keeps showing the old one.
    const Pixmap pixmap = XCompositeNameWindowPixmap(dpy, w);
    XImage* img = XGetImage(dpy, pixmap, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    // Naming the pixmap returns an id without waiting, so its failure shows up only here.
    const bool failed = conn_.failedSinceLastCheck();
    XFreePixmap(dpy, pixmap);
    if (!img || failed) {
      if (img) XDestroyImage(img);
      why = "cannot read window " + std::to_string(handle_);
      return false;
    }
    // Odd sizes are trimmed to even ones for the encoder's 4:2:0 planes.
    const bool ok = imageToRgba(img, a.width & ~1, a.height & ~1, out, a.visual);
    XDestroyImage(img);
    if (!ok) why = "the window's pixel format is not 32-bit";
    return ok;
  }

  void run() {
    if (sinks_.picture) sinks_.picture(std::move(first_), steadyMicros());
    auto next = std::chrono::steady_clock::now() + interval_;
    while (!stop_) {
      std::this_thread::sleep_until(next);
      // Counted from the planned time, not from now, so small delays do not add up. After a grab
      // longer than the interval, the next sleeps return at once until the schedule is caught up.
      next += interval_;
      // stop may have been called during the sleep; this spares a last grab.
      if (stop_) break;
      Picture p;
      std::string why;
      if (!grab(p, why)) {
        if (sinks_.failed) sinks_.failed(why);
        // The thread ends but stays joinable, so stop is still needed to release the resources.
        return;
      }
      // Tiny pictures are skipped without ending the capture, so a window may shrink and grow
      // again. A width of 17 is trimmed to 16 and passes; 15 becomes 14 and is dropped.
      if (p.width >= 16 && p.height >= 16 && sinks_.picture)
        sinks_.picture(std::move(p), steadyMicros());
    }
  }

  // Undoes the constructor's set-up, and only while no capture thread runs. It clears redirected_
  // and shmImage_ as it goes, so a second call finds nothing left to release.
  void cleanUp() {
    Display* dpy = conn_.get();
    if (!dpy) return;
    if (redirected_) {
      XCompositeUnredirectWindow(dpy, static_cast<Window>(handle_), CompositeRedirectAutomatic);
      // The window may already be gone; reading the error here keeps it out of a later check on
      // this thread.
      conn_.failedSinceLastCheck();
      redirected_ = false;
    }
    if (shmImage_) {
      if (shmAttached_) {
        XShmDetach(dpy, &shmInfo_);
        // Lets the server finish its detach before this side gives up the memory.
        XSync(dpy, False);
        shmdt(shmInfo_.shmaddr);
      }
      shmImage_->data = nullptr;
      XDestroyImage(shmImage_);
      shmImage_ = nullptr;
    }
  }

  // Declared first, so it is destroyed last.
  XConnection conn_;
  std::uint8_t kind_;
  std::int64_t handle_;
  CaptureSinks sinks_;
  std::chrono::microseconds interval_{33'333};
  // Set for monitors only; a window's size comes from its attributes at each grab.
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  XImage* shmImage_ = nullptr;
  XShmSegmentInfo shmInfo_{};
  bool shmAttached_ = false;
  bool redirected_ = false;
  // Taken by the constructor and moved out by run, so even the first picture reaches the sink on
  // the capture thread.
  Picture first_;
  // Atomic because one thread sets it while the capture thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

// Gives an empty name when the file cannot be read, as when the process has ended.
std::string processName(int pid, const std::string& procDir) {
  std::ifstream in(procDir + "/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// No display gives an empty list, whereas starting a capture then throws.
std::vector<MonitorInfo> listMonitors() {
  XConnection conn;
  if (!conn) return {};
  return ScreenCapture::listMonitorsOn(conn.get());
}

std::vector<WindowInfo> listWindows() {
  XConnection conn;
  if (!conn) return {};
  Display* dpy = conn.get();
  std::vector<WindowInfo> out;
  for (Window w : shareableWindows(dpy)) {
    XWindowAttributes a;
    // A window can close between the listing and this query; it is then left out.
    if (!XGetWindowAttributes(dpy, w, &a) || conn.failedSinceLastCheck()) continue;
    WindowInfo info;
    info.index = static_cast<int>(out.size());
    info.title = windowTitle(dpy, w);
    const int pid = windowPid(dpy, w);
    // Drops errors from the title and pid lookups, which would otherwise count against the next
    // window.
    conn.failedSinceLastCheck();
    // The executable's file name, as the process list gives it (the kernel's
    // command name is cut to 15 bytes).
    if (pid > 0) info.processName = executableNameOf(pid).value_or(processName(pid));
    // The X window id, to be passed back to openScreenCapture with kind 1.
    info.handle = static_cast<std::int64_t>(w);
    info.width = a.width;
    info.height = a.height;
    out.push_back(std::move(info));
  }
  return out;
}

std::string monitorsText(const std::vector<MonitorInfo>& monitors) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& m : monitors)
    a.push_back({{"index", m.index},
                 {"name", m.name},
                 {"width", m.width},
                 {"height", m.height},
                 {"is_primary", m.primary},
                 {"handle", m.handle}});
  return a.dump();
}

std::string windowsText(const std::vector<WindowInfo>& windows) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& w : windows)
    a.push_back({{"index", w.index},
                 {"title", w.title},
                 {"process_name", w.processName},
                 {"handle", w.handle},
                 {"width", w.width},
                 {"height", w.height}});
  // Titles can hold bytes that are not UTF-8, on which a strict dump would throw; they are
  // replaced instead.
  return a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Throws CaptureError when the target cannot be captured. The sinks are called on the capture's
// own thread, possibly before this returns.
std::unique_ptr<CaptureSource> openScreenCapture(std::uint8_t kind, std::int64_t handle, int fps,
                                                 CaptureSinks sinks) {
  return std::make_unique<ScreenCapture>(kind, handle, fps, std::move(sinks));
}

}  // namespace marlune::video::engine
