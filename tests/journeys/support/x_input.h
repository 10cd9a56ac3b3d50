#pragma once

// Real input on the test X server through XTest: pointer moves and clicks,
// keys and typed text (US keyboard map of Xvfb), and the input focus a window
// manager would give a window it maps.
#include <QPoint>
#include <QString>

#include <initializer_list>
#include <iterator>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace marlune::journeys {

class XInput {
 public:
  explicit XInput(Display* display) : display_(display) {}

  void focus(Window window) {
    XRaiseWindow(display_, window);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  void moveTo(QPoint at) {
    XTestFakeMotionEvent(display_, -1, at.x(), at.y(), CurrentTime);
    XSync(display_, False);
  }
  void click(QPoint at, unsigned button = 1) {
    moveTo(at);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
  }
  // Mouse wheel: negative steps scroll up.
  void wheel(QPoint at, int steps) {
    moveTo(at);
    const unsigned button = steps < 0 ? 4 : 5;
    for (int i = 0; i < (steps < 0 ? -steps : steps); ++i) {
      XTestFakeButtonEvent(display_, button, True, CurrentTime);
      XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
    XSync(display_, False);
  }
  // One key, with the given modifier keys held (XK_Control_L, XK_Shift_L, …).
  void key(KeySym sym, std::initializer_list<KeySym> modifiers = {}) {
    for (const KeySym m : modifiers) press(m, true);
    press(sym, true);
    press(sym, false);
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) press(*it, false);
    XSync(display_, False);
  }
  // Types `text` key by key (characters of the keyboard map only).
  void type(const QString& text) {
    for (const QChar c : text) {
      const KeySym sym = c == QLatin1Char('\n') ? XK_Return : symOf(c);
      const KeyCode code = XKeysymToKeycode(display_, sym);
      if (code == 0) continue;
      const bool shifted = XkbKeycodeToKeysymCompat(code, 0) != sym;
      if (shifted) press(XK_Shift_L, true);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      if (shifted) press(XK_Shift_L, false);
    }
    XSync(display_, False);
  }

 private:
  static KeySym symOf(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 0x20 && u < 0x7f) return static_cast<KeySym>(u);  // Latin-1 keysyms are the code
    return static_cast<KeySym>(0x01000000 | u);
  }
  KeySym XkbKeycodeToKeysymCompat(KeyCode code, int index) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display_, code, 1, &per);
    const KeySym sym = syms != nullptr && index < per ? syms[index] : NoSymbol;
    if (syms != nullptr) XFree(syms);
    return sym;
  }
  void press(KeySym sym, bool down) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    if (code != 0) XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
  }

  Display* display_;
};

}  // namespace marlune::journeys
