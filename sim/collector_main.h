// The collector stand-in (kestod) of one enrolment record: GET /status and POST /events on
// 127.0.0.1 at the record's port, for callers holding the record's local token, with simulated
// delivery of the events to the service and a log in kestod.log.
#pragma once

#include <filesystem>

namespace pellix::sim {

// Serves until the record is removed, revoked or handed to another port, token or collector, or
// until SIGTERM. Answers the exit code.
int run_collector(const std::filesystem::path& record_dir);

}  // namespace pellix::sim
