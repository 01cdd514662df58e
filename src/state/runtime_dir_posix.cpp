#include <unistd.h>

#include <string>

#include "platform/env.h"
#include "platform/private_dir.h"
#include "state/runtime_dir.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env_path(const char* name) {
  std::optional<std::string> value = env_text(name);
  if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

}  // namespace

Result<fs::path> private_runtime_dir(const fs::path& home) {
  fs::path dir;
  if (std::optional<fs::path> runtime = absolute_env_path("XDG_RUNTIME_DIR")) {
    dir = *runtime / ("pellix-" + std::to_string(::getuid()));
  } else {
    // A name in a shared folder such as /tmp can be taken first by another account; the
    // home's cache folder is the user's alone.
    const fs::path cache = absolute_env_path("XDG_CACHE_HOME").value_or(home / ".cache");
    dir = cache / "pellix" / "run";
  }
  if (Status made = make_private_dir(dir); !made) {
    return fail("cannot use " + dir.string() + ": " + made.error());
  }
  return dir;
}

}  // namespace pellix
