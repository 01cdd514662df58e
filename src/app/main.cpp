// pellix-desktop: the Pellix window and tray icon.

#include <cstdlib>
#include <iostream>

#include "app/program_start.h"
#include "app/shell.h"
#include "platform/env.h"

namespace {

using namespace pellix;

void set_window_environment() {
  if (Status set = set_child_environment(); !set) {
    std::cerr << "pellix: " << set.error() << '\n';
    std::abort();
  }
  // The DMA-BUF renderer leaves blank windows on some stacks and costs start-up time on
  // software rendering; an explicit choice of the user wins.
  if (!env_is_set("WEBKIT_DISABLE_DMABUF_RENDERER"))
    (void)set_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

}  // namespace

int main(int argc, char** argv) {
  set_window_environment();
  if (Status recorded = record_config_dir_presence(); !recorded) {
    std::cerr << "pellix: " << recorded.error() << '\n';
  }
  return pellix::run_shell(argc, argv);
}
