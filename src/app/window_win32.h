// The program's top-level window on Windows.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>

#include "base/result.h"

namespace pellix {

// The program's handling of the window's messages: an answer when it handled one; the window
// does the rest (its size limits, a change of monitor scale).
using WindowMessages = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

// Registers the window class and makes the window, centred on the monitor the start came from,
// not yet shown. `messages` lives as long as the window.
Result<HWND> create_main_window(HINSTANCE instance, WindowMessages messages);

}  // namespace pellix
