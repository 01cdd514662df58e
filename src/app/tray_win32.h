// The tray icon on Windows and its two-item menu. The menu's items reach the window it belongs
// to as WM_COMMAND with the ids below, like any menu of its own.
#pragma once

#include <windows.h>

#include "base/result.h"

namespace pellix {

inline constexpr UINT kTrayOpenCommand = 1;  // "Open Pellix"
inline constexpr UINT kTrayQuitCommand = 2;  // "Quit Pellix"

class Tray {
 public:
  // Adds the icon for `window`, whose procedure passes its messages to handle(). A taskbar that
  // is not there yet gets the icon when it starts.
  Status add(HWND window, HINSTANCE instance);
  // Takes the icon away (before the window goes).
  void remove();
  // Handles the icon's own messages: a click opens the menu, and a restarted Explorer gets the
  // icon again. Answers whether the message was the tray's.
  bool handle(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void show_menu();
  Status notify(DWORD action);

  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  bool added_ = false;  // wanted on the taskbar
};

}  // namespace pellix
