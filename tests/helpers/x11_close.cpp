// pellix_x11_close TITLE: asks every top-level window named TITLE to close, the way a window
// manager's close button does (a WM_DELETE_WINDOW message). Exit 1 when no such window exists.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

namespace {

int close_matching(Display* display, Window window, const char* title) {
  int closed = 0;
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    if (std::strcmp(name, title) == 0) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, window, False, NoEventMask, &event);
      ++closed;
    }
    XFree(name);
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) closed += close_matching(display, children[i], title);
    if (children != nullptr) XFree(children);
  }
  return closed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pellix_x11_close TITLE\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "pellix_x11_close: no display\n");
    return 2;
  }
  // Windows may vanish while the tree is walked (menus, tooltips); that is no failure.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const int closed = close_matching(display, DefaultRootWindow(display), argv[1]);
  XFlush(display);
  XCloseDisplay(display);
  return closed > 0 ? 0 : 1;
}
