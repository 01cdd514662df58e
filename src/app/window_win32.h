// The program's top-level window on Windows.
#pragma once

#include <windows.h>

#include "base/result.h"

namespace pellix {

// Registers the window class and shows the window, centred on the monitor the start came from.
Result<HWND> create_main_window(HINSTANCE instance, int show);

}  // namespace pellix
