#include <filesystem>

#include "platform/env.h"
#include "sidecar/service_restart.h"
#include "state/path_lookup.h"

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

}  // namespace

Result<RestartOutcome> restart_kesto_service(Activity& activity) {
  ActivityGuard guard(activity);
  std::optional<std::string> systemctl = find_on_path("systemctl");
  if (!systemctl || !has_user_bus()) return RestartOutcome::Unsupported;
  return restart_user_unit(*systemctl, kServiceCommandLimit);
}

}  // namespace pellix
