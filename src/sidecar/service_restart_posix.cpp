#include <unistd.h>

#include <filesystem>

#include "platform/env.h"
#include "sidecar/service_restart.h"

namespace pellix {

namespace {

bool has_user_bus() {
  if (std::optional<std::string> address = env_text("DBUS_SESSION_BUS_ADDRESS");
      address && !address->empty()) {
    return true;
  }
  std::optional<std::string> runtime = env_text("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && !runtime->empty() &&
         std::filesystem::exists(std::filesystem::path(*runtime) / "bus", error);
}

// systemd's own places, never PATH: a `systemctl` earlier on the user's PATH (a cloned
// repository's bin folder, say) is not what restarts the collector.
constexpr const char* kSystemctlPaths[] = {"/usr/bin/systemctl", "/bin/systemctl"};

std::optional<std::filesystem::path> system_systemctl() {
  for (const char* path : kSystemctlPaths) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) && ::access(path, X_OK) == 0) return path;
  }
  return std::nullopt;
}

}  // namespace

Result<RestartOutcome> restart_kesto_service(Activity& activity) {
  ActivityGuard guard(activity);
  std::optional<std::filesystem::path> systemctl = system_systemctl();
  if (!systemctl || !has_user_bus()) return RestartOutcome::Unsupported;
  return restart_user_unit(*systemctl, kServiceCommandLimit);
}

}  // namespace pellix
