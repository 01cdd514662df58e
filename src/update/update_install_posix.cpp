#include "update/update_install.h"

namespace pellix {

// Only the Windows build runs Windows installers.
Status start_windows_installer(const UpdaterConfig&, const VerifiedPackage&) {
  return fail("cannot install the update: this build of Pellix cannot run a Windows installer");
}

}  // namespace pellix
