// What a transport does for the page besides carrying its messages: the desktop's opener, the
// program's restart, the updater, and the channels a run's events go out on. The window does
// these for real; pellix-web records them.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "commands/command_table.h"
#include "page/permissions.h"
#include "sidecar/sidecar_event.h"
#include "update/updater_operations.h"

namespace pellix {

using StatusReply = std::function<void(const Status&)>;

class PageHost {
 public:
  virtual ~PageHost() = default;

  // Performs a granted operation whose argument has passed its checks. `done` runs once, on any
  // thread. For a restart it answers whether the program can start again; when it can, the
  // program ends after the answer and starts again.
  virtual void shell_operation(ShellOperation operation, const std::string& argument,
                               StatusReply done) = 0;

  // Runs a granted updater operation; called on a command worker, so it may block.
  virtual CommandAnswer updater_operation(UpdaterOperation operation, const nlohmann::json& args,
                                          std::shared_ptr<EventChannel> events) = 0;

  // The channel for the events of the page's token (never empty); null when none can be made.
  virtual std::shared_ptr<EventChannel> open_channel(const std::string& token) = 0;
};

}  // namespace pellix
