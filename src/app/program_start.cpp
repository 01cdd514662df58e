/*
 * Start-up steps for the desktop shells: export the sidecar environment for child processes,
 * record whether ~/.config existed before Pellix, and run launch maintenance on a detached thread.
 */
#include "app/program_start.h"

#include <filesystem>
#include <thread>

#include "cli_install/launch_maintenance.h"
#include "cli_install/link_context.h"
#include "platform/env.h"
#include "sidecar/location.h"
#include "state/host_env.h"
#include "state/settings.h"

namespace pellix {

Status set_child_environment() {
  // Stops at the first variable that cannot be set; the ones before it stay set.
  for (const auto& [name, value] : sidecar_environment()) {
    if (Status set = set_env(name.c_str(), value); !set) return set;
  }
  return ok_status();
}

Status record_config_dir_presence() {
  const HostEnv env = take_host_env();
  // Settings are written only when ~/.config is missing; otherwise nothing is saved.
  if (!dot_config_missing(env.home)) return ok_status();
  if (Status saved = save_settings(env.home, load_settings(env.home)); !saved) {
    return fail("could not record whether ~/.config was there before Pellix: " + saved.error());
  }
  return ok_status();
}

void start_launch_maintenance(AppState& state) {
  // The state is captured by reference and the thread is detached, so the state must live as long
  // as the process.
  std::thread([&state] {
    launch_maintenance(state.install_state, state.activity, take_link_context());
  }).detach();
}

}  // namespace pellix
