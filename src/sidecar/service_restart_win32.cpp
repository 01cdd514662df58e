#include "sidecar/service_restart.h"

namespace pellix {

// Windows offers the program no way to restart the collector's service.
Result<RestartOutcome> restart_kesto_service(Activity& activity) {
  ActivityGuard guard(activity);
  return RestartOutcome::Unsupported;
}

}  // namespace pellix
