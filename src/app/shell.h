// The desktop shell: one GtkApplication with one window showing the embedded page in a web
// view, a tray icon, the page's bridge to the command table, and the deferred exit.
#pragma once

#include <string>

namespace pellix {

// The reverse-domain application identifier, set by the build.
inline constexpr const char* kApplicationId = PELLIX_APP_ID;

// Exit code the shell uses for a restart request: never held back by work in flight.
inline constexpr int kRestartExitCode = 2147483647;

// Builds and runs the application until it exits; answers the process exit code. A restart
// request makes it answer after relaunching the program.
int run_shell(int argc, char** argv);

}  // namespace pellix
