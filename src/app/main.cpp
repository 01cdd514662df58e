// pellix-desktop: the Pellix window and tray icon.

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/shell.h"
#include "page/program_start.h"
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
  // The page is small and mostly waits, so JavaScriptCore's interpreter runs it without the JIT:
  // the web process holds 7 to 10 MB less (the compilers' code and their executable memory), and
  // nothing in the process that draws the tools' and the service's text writes machine code.
  // Its busiest work is a talkative tool's output: the window hands it over in bounded batches
  // and the page lays out a share of new lines a frame, so each turn stays short without the JIT.
  // bench/page_output.mjs measures that here and in Chromium side by side, for a tool printing
  // 100,000 lines: the lines a second drawn, the longest stall of the page's main thread (how
  // long a click waits), and how long after the tool's end its last line is on screen.
  if (!env_is_set("JSC_useJIT")) (void)set_env("JSC_useJIT", "0");
}

}  // namespace

int main(int argc, char** argv) {
  set_window_environment();
  if (Status recorded = record_config_dir_presence(); !recorded) {
    std::cerr << "pellix: " << recorded.error() << '\n';
  }
  const int code = pellix::run_shell(argc, argv);
  // Work may still run on other threads when the program ends (a tool run the user quit
  // during, a download): nothing it uses may be destroyed under it, so the process ends here,
  // with its output written out and no destructor run.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
