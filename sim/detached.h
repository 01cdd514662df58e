// Starting the stand-in's long-lived processes so that nothing ties them to the caller, and
// finding a free port for them on the loopback address.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sim_result.h"

namespace pellix::sim {

// Starts `program` with `args` in a session of its own, as a grandchild that nobody waits for:
// its standard streams read and write the null device, it holds no other descriptor of ours
// (so a parent reading our output through pipes sees their end when we exit), and its working
// folder is "/". Whether the program came up is for the caller to check.
Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// A port on 127.0.0.1 that was free a moment ago.
Result<int> free_loopback_port();

// Calls `ready` every 50 ms until it answers true or `limit` has passed.
bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& ready);

// Sends SIGTERM and waits up to `limit` for the process to go, then SIGKILL. True when it went.
bool stop_process(int pid, std::chrono::milliseconds limit,
                  const std::function<bool()>& still_there);

}  // namespace pellix::sim
