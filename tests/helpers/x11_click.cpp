// pellix_x11_click TITLE BUTTON: presses and releases mouse BUTTON (1 left, 3 right) in the
// middle of the top-level window named TITLE, through the XTEST extension, as a user would.
// Exit 1 when no such window exists.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>

#include "x11_window.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pellix_x11_click TITLE BUTTON\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "pellix_x11_click: no display\n");
    return 2;
  }
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window root = DefaultRootWindow(display);
  const Window window = find_named(display, root, argv[1]);
  XWindowAttributes attributes{};
  if (window == 0 || !XGetWindowAttributes(display, window, &attributes)) {
    XCloseDisplay(display);
    return 1;
  }
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, root, attributes.width / 2, attributes.height / 2, &x, &y,
                        &child);
  const unsigned button = static_cast<unsigned>(std::atoi(argv[2]));
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
