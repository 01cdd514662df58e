// The shared state objects every command can reach; they live as long as the program.
#pragma once

#include <functional>

#include "activity/activity.h"
#include "cli_install/install_report.h"
#include "sidecar/running.h"

namespace pellix {

struct AppState {
  // `request_exit` asks the application to exit with a code (the window, or a test).
  explicit AppState(std::function<void(int)> request_exit) : activity(std::move(request_exit)) {}

  CliInstallState install_state;
  Activity activity;
  Running running;
};

}  // namespace pellix
