#include "page/program_start.h"

#include <filesystem>
#include <thread>

#include "base/thread_start.h"
#include "cli_install/launch_maintenance.h"
#include "cli_install/link_context.h"
#include "platform/env.h"
#include "sidecar/location.h"
#include "state/host_env.h"
#include "state/settings.h"
#include "state/settings_lock.h"

namespace pellix {

namespace {

// The program's start waits no longer than this for another Pellix process's settings change.
constexpr std::chrono::seconds kStartLockLimit{5};

}  // namespace

Status set_child_environment() {
  for (const auto& [name, value] : sidecar_environment()) {
    if (Status set = set_env(name.c_str(), value); !set) return set;
  }
  return ok_status();
}

Status record_config_dir_presence() {
  const HostEnv env = take_host_env();
  if (!dot_config_missing(env.home)) return ok_status();
  // Under the lock, as every write of the settings: an install of another Pellix process may
  // be writing its journal. Where the lock file lives in ~/.config, taking it notes the fact.
  Result<SettingsLock> lock = SettingsLock::acquire(env.home, kStartLockLimit);
  Status saved = lock ? ok_status() : Status(fail(lock.error()));
  if (saved && dot_config_missing(env.home))
    saved = save_settings(env.home, load_settings(env.home));
  if (!saved) {
    return fail("could not record whether ~/.config was there before Pellix: " + saved.error());
  }
  return ok_status();
}

Status start_launch_maintenance(AppState& state) {
  Result<std::thread> maintenance = start_thread(
      [&state] { launch_maintenance(state.install_state, state.activity, take_link_context()); });
  if (!maintenance) {
    return fail("cannot start a thread for launch-time maintenance: " + maintenance.error());
  }
  std::move(maintenance).value().detach();
  return ok_status();
}

}  // namespace pellix
