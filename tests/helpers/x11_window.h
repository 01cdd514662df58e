// The top-level window the X11 test helpers act on, found by its title.
#pragma once

#include <X11/Xlib.h>

#include <cstring>

// The first window below `window` (itself included) titled `title`, or 0.
inline Window find_named(Display* display, Window window, const char* title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return window;
  }
  Window root = 0, parent = 0, found = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && found == 0; ++i) {
      found = find_named(display, children[i], title);
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}
