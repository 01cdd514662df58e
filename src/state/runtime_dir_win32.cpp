#include "platform/env.h"
#include "platform/path_text.h"
#include "platform/private_dir.h"
#include "state/runtime_dir.h"

namespace pellix {

namespace fs = std::filesystem;

// Under the user's own local application data, never the temporary folder: TEMP may be
// C:\Windows\Temp, which every account shares.
Result<fs::path> private_runtime_dir(const fs::path& home) {
  const fs::path local = local_data_folder(home).value_or(home / "AppData" / "Local");
  const fs::path dir = local / "Pellix" / "run";
  if (Status made = make_private_dir(dir); !made) {
    return fail("cannot use " + display_path(dir) + ": " + made.error());
  }
  return dir;
}

}  // namespace pellix
