#include "platform/path_text.h"
#include "platform/private_dir.h"
#include "state/runtime_dir.h"

namespace pellix {

namespace fs = std::filesystem;

Result<fs::path> private_runtime_dir(const fs::path&) {
  std::error_code error;
  const fs::path dir = fs::temp_directory_path(error) / "pellix";
  if (error) return fail("cannot find the temporary folder: " + error.message());
  if (Status made = make_private_dir(dir); !made) {
    return fail("cannot use " + display_path(dir) + ": " + made.error());
  }
  return dir;
}

}  // namespace pellix
