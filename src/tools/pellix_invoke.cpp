// pellix-invoke [--after-launch] COMMAND [JSON-ARGUMENTS]
//
// Runs one command of the table through the same dispatcher and state objects the window uses.
// Success: the answer as compact JSON on stdout, exit 0. Error: the sentence alone on stderr,
// exit 1. For `run_sidecar` every event is printed as one JSON line as it arrives, and the
// program exits 0 after "terminated". With --after-launch, launch-time maintenance runs to its
// end first, as it does when the window starts, and the command sees its report.

#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cli_install/launch_maintenance.h"
#include "cli_install/link_context.h"
#include "commands/command_table.h"
#include "state/json_file.h"

namespace {

constexpr const char* kUsage = "usage: pellix-invoke [--after-launch] COMMAND [JSON-ARGUMENTS]";

int report_error(const std::string& sentence) {
  std::cerr << sentence << '\n';
  return 1;
}

// Prints each event as one line and tells when the run is over.
class PrintingChannel : public pellix::EventChannel {
 public:
  bool send(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::cout << message << '\n' << std::flush;
    if (message.starts_with("{\"event\":\"terminated\"")) terminated_.set_value();
    return true;
  }
  void wait_for_end() { ended_.wait(); }

 private:
  std::mutex mutex_;
  std::promise<void> terminated_;
  std::shared_future<void> ended_ = terminated_.get_future().share();
};

}  // namespace

int main(int argc, char** argv) {
  using namespace pellix;

  int next = 1;
  bool after_launch = false;
  if (next < argc && std::string_view(argv[next]) == "--after-launch") {
    after_launch = true;
    ++next;
  }
  if (next >= argc || argc - next > 2) return report_error(kUsage);
  const std::string name = argv[next];
  nlohmann::json args = nlohmann::json::object();
  if (next + 1 < argc) {
    args = nlohmann::json::parse(argv[next + 1], nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return report_error("the JSON arguments are not valid JSON");
  }
  AppState state([](int) {});
  if (after_launch) launch_maintenance(state.install_state, state.activity, take_link_context());

  TaskPool tasks;
  auto channel = std::make_shared<PrintingChannel>();
  CommandContext context{state, tasks, [&channel](const nlohmann::json*) { return channel; }};
  std::promise<CommandAnswer> answered;
  dispatch(name, args, context,
           [&answered](CommandAnswer answer) { answered.set_value(std::move(answer)); });
  CommandAnswer answer = answered.get_future().get();
  if (!answer) return report_error(answer.error());
  if (name == "run_sidecar") {
    channel->wait_for_end();
    return 0;
  }
  std::cout << dump_compact(*answer) << '\n';
  return 0;
}
