// pellix_x11_keys TITLE CHORD...: types each CHORD (key names joined by '+', such as
// "Control_L+plus") into the top-level window named TITLE through the XTEST extension, as a user
// would: the window gets the keyboard focus, the keys go down in order and up in reverse.
// Exit 1 when no such window exists, 2 on a bad argument.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "x11_window.h"

namespace {

// The key codes of a chord, or an empty list when a name is unknown.
std::vector<KeyCode> chord_codes(Display* display, const std::string& chord) {
  std::vector<KeyCode> codes;
  size_t start = 0;
  for (;;) {
    const size_t end = chord.find('+', start);
    const std::string name = chord.substr(start, end == std::string::npos ? end : end - start);
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) return {};
    codes.push_back(code);
    if (end == std::string::npos) return codes;
    start = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pellix_x11_keys TITLE CHORD...\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "pellix_x11_keys: no display\n");
    return 2;
  }
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window window = find_named(display, DefaultRootWindow(display), argv[1]);
  if (window == 0) {
    XCloseDisplay(display);
    return 1;
  }
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  for (int i = 2; i < argc; ++i) {
    const std::vector<KeyCode> codes = chord_codes(display, argv[i]);
    if (codes.empty()) {
      std::fprintf(stderr, "pellix_x11_keys: unknown key in %s\n", argv[i]);
      XCloseDisplay(display);
      return 2;
    }
    for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
      XTestFakeKeyEvent(display, *code, False, CurrentTime);
    }
    XSync(display, False);
  }
  XCloseDisplay(display);
  return 0;
}
