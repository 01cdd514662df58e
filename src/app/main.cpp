// pellix-desktop: the Pellix window and tray icon.

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/shell.h"
#include "platform/env.h"
#include "state/host_env.h"
#include "state/settings.h"

namespace {

using namespace pellix;

// Every child the program starts (the tools above all) inherits these.
void set_child_environment() {
  const HostEnv env = take_host_env();
  for (const auto& [name, value] :
       {std::pair<const char*, std::string>{"KESTO_BIN_DIR", display_path(version_bin_dir(env))},
        {"PELLIX_DESKTOP_SIDECAR", "1"}}) {
    if (Status set = set_env(name, value); !set) {
      std::cerr << "pellix: " << set.error() << '\n';
      std::abort();
    }
  }
  // The DMA-BUF renderer leaves blank windows on some stacks and costs start-up time on
  // software rendering; an explicit choice of the user wins.
  if (!env_is_set("WEBKIT_DISABLE_DMABUF_RENDERER"))
    (void)set_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

// Removal later takes ~/.config away only if Pellix made it, so note whether it was there.
void record_config_dir_presence() {
  const HostEnv env = take_host_env();
  std::error_code error;
  if (std::filesystem::exists(env.home / ".config", error)) return;
  if (Status saved = save_settings(env.home, load_settings(env.home)); !saved) {
    std::cerr << "pellix: could not record whether ~/.config was there before Pellix: "
              << saved.error() << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  set_child_environment();
  record_config_dir_presence();
  return pellix::run_shell(argc, argv);
}
