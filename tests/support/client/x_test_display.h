// The test X server of scripts/test-session (named by MARLUNE_TEST_X_DISPLAY)
// as the desktop sees it: top-level windows by process, what a window
// manager's close button sends, a window painted in four known colours, and a
// window's pixels. The target links x11.
#pragma once

#include "spin_until.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <optional>
#include <vector>

namespace marlune::testing {

// A top-level window of the test X server as the desktop sees it.
struct XWindowSeen {
  Window id = 0;
  QString title;
  QRect frame;
  bool mapped = false;
};

// Windows come and go between two requests: their errors are not fatal here.
inline int ignoreXError(Display*, XErrorEvent*) {
  return 0;
}

class TestDisplay {
 public:
  // The quadrants of paintQuadrants: red, green over blue, white.
  static inline const std::array<QColor, 4> kQuadrants = {QColor(255, 0, 0), QColor(0, 255, 0),
                                                          QColor(0, 0, 255), QColor(255, 255, 255)};

  // The server may refuse a connection for a moment while windows of an
  // earlier case go away: asked again until it answers.
  explicit TestDisplay(const QString& name) {
    XSetErrorHandler(&ignoreXError);
    const QByteArray display = name.toLocal8Bit();
    spinUntil([&] {
      display_ = XOpenDisplay(display.constData());
      return display_ != nullptr;
    });
  }
  ~TestDisplay() {
    if (display_) {
      for (const Pixmap p : pixmaps_) XFreePixmap(display_, p);
      XCloseDisplay(display_);
    }
  }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The top-level window whose _NET_WM_PID is `pid`, once it is mapped.
  std::optional<XWindowSeen> windowOf(qint64 pid) {
    const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) {
      return std::nullopt;
    }
    std::optional<XWindowSeen> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &after, &data) == Success &&
          data != nullptr) {
        const long windowPid = *reinterpret_cast<long*>(data);
        XFree(data);
        if (windowPid != pid) {
          continue;
        }
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, children[i], &attributes)) {
          continue;
        }
        XWindowSeen seen;
        seen.id = children[i];
        seen.mapped = attributes.map_state == IsViewable;
        seen.frame = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
        XTextProperty name;
        if (XGetWMName(display_, children[i], &name) && name.value != nullptr) {
          seen.title = QString::fromUtf8(reinterpret_cast<const char*>(name.value));
          XFree(name.value);
        }
        if (seen.mapped) {
          found = seen;
        }
      } else if (data != nullptr) {
        XFree(data);
      }
    }
    if (children) {
      XFree(children);
    }
    return found;
  }

  // What a window manager's close button sends.
  void requestClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

  // A mapped top-level window at `frame` in the four quadrant colours. Its
  // background is the pattern, so the server keeps it drawn without this
  // connection answering exposures. It lasts as long as the connection.
  Window paintQuadrants(const QString& title, const QRect& frame) {
    const int screen = DefaultScreen(display_);
    const Window w = XCreateSimpleWindow(display_, RootWindow(display_, screen), frame.x(),
                                         frame.y(), static_cast<unsigned>(frame.width()),
                                         static_cast<unsigned>(frame.height()), 0, 0, 0);
    const QByteArray name = title.toUtf8();
    XStoreName(display_, w, name.constData());
    const Pixmap pattern = XCreatePixmap(display_, w, static_cast<unsigned>(frame.width()),
                                         static_cast<unsigned>(frame.height()),
                                         static_cast<unsigned>(DefaultDepth(display_, screen)));
    pixmaps_.push_back(pattern);
    const GC gc = XCreateGC(display_, pattern, 0, nullptr);
    for (int q = 0; q < 4; ++q) {
      XSetForeground(display_, gc, kQuadrants[static_cast<std::size_t>(q)].rgb() & 0xffffff);
      XFillRectangle(display_, pattern, gc, (q % 2) * frame.width() / 2,
                     (q / 2) * frame.height() / 2, static_cast<unsigned>(frame.width() / 2),
                     static_cast<unsigned>(frame.height() / 2));
    }
    XFreeGC(display_, gc);
    XSetWindowBackgroundPixmap(display_, w, pattern);
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  }

  // What the server shows of `window` now (a null image when it cannot be read).
  QImage grab(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes) ||
        attributes.map_state != IsViewable) {
      return {};
    }
    XImage* shot = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (shot == nullptr) {
      return {};
    }
    QImage out(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
      auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
      for (int x = 0; x < attributes.width; ++x) {
        const unsigned long p = XGetPixel(shot, x, y);
        row[x] = qRgb(static_cast<int>((p & shot->red_mask) >> 16),
                      static_cast<int>((p & shot->green_mask) >> 8),
                      static_cast<int>(p & shot->blue_mask));
      }
    }
    XDestroyImage(shot);
    return out;
  }

 private:
  Display* display_ = nullptr;
  std::vector<Pixmap> pixmaps_;
};

}  // namespace marlune::testing
