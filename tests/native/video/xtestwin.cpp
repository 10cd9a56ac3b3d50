// A test window painted in four known colours (red, green / blue, white
// quadrants), with its title and _NET_WM_PID set. Prints its window id, then
// repaints until its stdin closes.
//   xtestwin <title> <width> <height>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Fills the four quadrants of a window or a pixmap. At 320x240 the white one starts at (160, 120)
// and is 160x120. The colours are raw pixel values, which fits a TrueColor visual with eight bits
// a channel and red on top. The final XSync returns once the server has handled the drawing.
void paint(Display* dpy, Drawable w, GC gc, int width, int height) {
  const unsigned long colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
  for (int q = 0; q < 4; ++q) {
    XSetForeground(dpy, gc, colours[q]);
    XFillRectangle(dpy, w, gc, (q % 2) * width / 2, (q / 2) * height / 2,
                   static_cast<unsigned>(width / 2), static_cast<unsigned>(height / 2));
  }
  XSync(dpy, False);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: xtestwin <title> <width> <height>\n");
    return 2;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    // This goes to stdout, where the parent reads its first line, so the parent sees the reason.
    std::printf("error: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  const Window w =
      XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 100, 50, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, 0);
  XStoreName(dpy, w, argv[1]);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                  XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(argv[1]),
                  static_cast<int>(std::strlen(argv[1])));
  // Xlib takes format 32 property data as an array of longs, even where a long has 64 bits, so a
  // 32-bit variable would not do here.
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // The pattern is also the window's background, so the server keeps it drawn.
  const Pixmap pattern =
      XCreatePixmap(dpy, w, static_cast<unsigned>(width), static_cast<unsigned>(height),
                    static_cast<unsigned>(DefaultDepth(dpy, screen)));
  {
    const GC pgc = XCreateGC(dpy, pattern, 0, nullptr);
    paint(dpy, pattern, pgc, width, height);
    XFreeGC(dpy, pgc);
  }
  XSetWindowBackgroundPixmap(dpy, w, pattern);
  // Events are selected before the window is mapped, otherwise the first Expose could be missed
  // and the loop below would wait for ever.
  XSelectInput(dpy, w, ExposureMask | StructureNotifyMask);
  XMapWindow(dpy, w);
  const GC gc = XCreateGC(dpy, w, 0, nullptr);
  for (XEvent e;;) {
    XNextEvent(dpy, &e);
    if (e.type == Expose) break;
  }
  paint(dpy, w, gc, width, height);
  std::printf("window %lu\n", static_cast<unsigned long>(w));
  // stdout is fully buffered when it is a pipe, so without the flush the parent would not get the
  // id while this process runs.
  std::fflush(stdout);
  pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
  while (true) {
    // The queue is emptied before poll, since Xlib may already have read events off the socket,
    // and poll would then not report them.
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == Expose) paint(dpy, w, gc, width, height);
    }
    if (poll(fds, 2, -1) < 0) break;
    if (fds[0].revents) {
      char buf[64];
      // A closed stdin reads as 0 and ends the program; bytes that do arrive are thrown away.
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  XFreeGC(dpy, gc);
  XFreePixmap(dpy, pattern);
  XDestroyWindow(dpy, w);
  XCloseDisplay(dpy);
  return 0;
}
