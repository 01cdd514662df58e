// What the page may ask of the desktop, done for real, in either window: the opener, the restart,
// the updater and the channels of the runs. The window supplies what differs: how it checks and
// makes a restart, and how a channel reaches its page.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "page/page_host.h"
#include "update/updater.h"

namespace pellix {

struct DesktopWindowHooks {
  // Whether the program can start again, as a sentence naming the file when it cannot.
  std::function<Status()> check_restart;
  // Leaves, to start again; queued on the main loop.
  std::function<void()> restart;
  std::function<std::shared_ptr<EventChannel>(const std::string& token)> open_channel;
};

class DesktopHost : public PageHost {
 public:
  // `updater` outlives the host.
  DesktopHost(Updater& updater, DesktopWindowHooks hooks);

  void shell_operation(ShellOperation operation, const std::string& argument,
                       StatusReply done) override;
  CommandAnswer updater_operation(UpdaterOperation operation, const nlohmann::json& args,
                                  std::shared_ptr<EventChannel> events) override;
  std::shared_ptr<EventChannel> open_channel(const std::string& token) override;

 private:
  Updater& updater_;
  DesktopWindowHooks hooks_;
};

}  // namespace pellix
