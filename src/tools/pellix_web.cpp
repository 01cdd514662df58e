// pellix-web: the page and the program behind it, served over HTTP on 127.0.0.1 so that browser
// tests can drive the real program. A test tool, never part of the product.
//
// Prints the page's address, token included, as the first line on standard output, then serves
// until SIGINT or SIGTERM, stops every tool run a page started and exits 0. Like the window it
// sets the tools' environment, notes whether ~/.config was there, and runs launch-time
// maintenance at start; like pellix-invoke its program folder is its own folder, so the tools
// beside it are the ones it runs. PELLIX_WEB_PORT picks the port (default: a free one). Shell
// and updater operations are checked and recorded, never performed (GET /api/recorded).

#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "base/task_pool.h"
#include "commands/app_state.h"
#include "page/assets.h"
#include "page/program_start.h"
#include "platform/env.h"
#include "web/web_calls.h"
#include "web/web_server.h"
#include "web/web_token.h"
#include "web/web_transport.h"

namespace {

using namespace pellix;

int stop_with(const std::string& sentence) {
  std::cerr << "pellix-web: " << sentence << '\n';
  return 1;
}

Result<int> chosen_port() {
  const std::optional<std::string> text = env_text("PELLIX_WEB_PORT");
  if (!text) return 0;
  int port = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
  if (error != std::errc() || end != text->data() + text->size() || port < 1 || port > 65535) {
    return fail("PELLIX_WEB_PORT is not a port number: \"" + *text + "\"");
  }
  return port;
}

}  // namespace

int main() {
  // Only the waiting thread below takes these; every thread started from here on inherits the
  // mask (tool runs get a clear one when they start).
  sigset_t leave;
  sigemptyset(&leave);
  sigaddset(&leave, SIGINT);
  sigaddset(&leave, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &leave, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Result<int> port = chosen_port();
  if (!port) return stop_with(port.error());
  Result<std::string> token = random_token();
  if (!token) return stop_with(token.error());

  if (Status set = set_child_environment(); !set) return stop_with(set.error());
  if (Status recorded = record_config_dir_presence(); !recorded) {
    std::cerr << "pellix-web: " << recorded.error() << '\n';
  }

  // Like the window's, these live as long as the process: work still going at the end is not
  // waited for. Nothing here asks to leave, so an exit request has nothing to do.
  static AppState* const state = new AppState([](int) {});
  static TaskPool* const tasks = new TaskPool();
  static WebCalls* const calls = new WebCalls(*state, *tasks);
  if (Status started = start_launch_maintenance(*state); !started) {
    std::cerr << "pellix-web: " << started.error() << '\n';
  }

  WebServer server(
      *calls, WebServerSetup{embedded_assets(), std::move(token).value(), kWebTransportScript});
  if (Result<int> bound = server.bind(*port); !bound) return stop_with(bound.error());
  std::atomic<bool> ended = false;
  std::thread serving([&server, &ended] {
    server.serve();
    ended = true;
  });
  while (!server.serving() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (ended) {
    serving.join();
    return stop_with("the server could not accept connections");
  }
  std::printf("%s\n", server.page_address().c_str());
  std::fflush(stdout);

  int signal_number = 0;
  while (sigwait(&leave, &signal_number) != 0) {
  }
  server.stop();
  serving.join();
  calls->stop_runs();
  return 0;
}
