#include <unistd.h>

#include <string>

#include "platform/env.h"
#include "platform/private_dir.h"
#include "state/runtime_dir.h"

namespace pellix {

namespace fs = std::filesystem;

Result<fs::path> private_runtime_dir() {
  fs::path base;
  if (std::optional<std::string> runtime = env_text("XDG_RUNTIME_DIR");
      runtime && fs::path(*runtime).is_absolute()) {
    base = *runtime;
  } else {
    std::error_code error;
    base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
  }
  const fs::path dir = base / ("pellix-" + std::to_string(::getuid()));
  if (Status made = make_private_dir(dir); !made) {
    return fail("cannot use " + dir.string() + ": " + made.error());
  }
  return dir;
}

}  // namespace pellix
