// The desktop shell on Windows: one window showing the embedded page in WebView2, a tray icon,
// the page's bridge to the shared page calls, and the deferred exit.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/webview2_loader_win32.h"

namespace pellix {

// Builds the window and runs its message loop until the program leaves; answers the exit code.
// `args` are the program's arguments, for a restart. A restart request starts the program again
// once this process has ended.
int run_window_shell(HINSTANCE instance, int show, const WebView2Loader& loader,
                     const std::vector<std::string>& args);

}  // namespace pellix
