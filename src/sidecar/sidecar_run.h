// Starting and stopping runs of the `pellix` tool for the page, with their output streamed back
// as events on the page's channel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "activity/activity.h"
#include "base/result.h"
#include "base/task_pool.h"
#include "sidecar/running.h"
#include "sidecar/sidecar_event.h"

namespace pellix {

struct SidecarRunContext {
  Running& running;
  Activity& activity;
  TaskPool& tasks;
};

// The tool file in the program folder; "current executable path has no parent" without one.
Result<std::filesystem::path> resolve_sidecar_tool();

// Checks the arguments, starts the bundled tool and answers the run id (the child's process id).
// Events flow on `channel` until "terminated", which is always the last one.
Result<std::uint32_t> run_sidecar(const std::vector<std::string>& args,
                                  std::shared_ptr<EventChannel> channel, SidecarRunContext context);

// `run_sidecar` with the tool file given, for callers that carry their own.
Result<std::uint32_t> run_sidecar_from(const std::filesystem::path& tool,
                                       const std::vector<std::string>& args,
                                       std::shared_ptr<EventChannel> channel,
                                       SidecarRunContext context);

// Stops a run; an id that is not (or no longer) running is no error.
Status kill_sidecar(std::uint32_t id, Running& running);

}  // namespace pellix
