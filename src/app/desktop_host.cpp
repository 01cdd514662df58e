/*
 * Carries out the page's requests. Shell operations go to the opener functions, and updater
 * operations go to run_updater_operation with the shared Updater. Restart checks, restarts and
 * channels are left to the window's hooks.
 */
#include "app/desktop_host.h"

#include <utility>

#include "app/main_thread.h"
#include "app/opener.h"
#include "update/updater_operations.h"

namespace pellix {

DesktopHost::DesktopHost(Updater& updater, DesktopWindowHooks hooks)
    : updater_(updater), hooks_(std::move(hooks)) {}

void DesktopHost::shell_operation(ShellOperation operation, const std::string& argument,
                                  StatusReply done) {
  switch (operation) {
    case ShellOperation::OpenUrl:
      open_url(argument, std::move(done));
      return;
    case ShellOperation::OpenPath:
      open_path(argument, std::move(done));
      return;
    case ShellOperation::Reveal:
      reveal_path(argument, std::move(done));
      return;
    case ShellOperation::Restart: {
      // The page hears first whether the program can start again; when it cannot, the program
      // goes on.
      const Status startable = hooks_.check_restart();
      done(startable);
      if (startable) run_on_main_thread(hooks_.restart);
      return;
    }
  }
}

CommandAnswer DesktopHost::updater_operation(UpdaterOperation operation, const nlohmann::json& args,
                                             std::shared_ptr<EventChannel> events) {
  return run_updater_operation(updater_, operation, args, std::move(events));
}

std::shared_ptr<EventChannel> DesktopHost::open_channel(const std::string& token) {
  return hooks_.open_channel(token);
}

}  // namespace pellix
