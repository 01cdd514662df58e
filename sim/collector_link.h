// The tool's side of the collector stand-in of one enrolment record: asking its status, handing
// it events, and starting and stopping it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "sim_json.h"
#include "sim_result.h"

namespace pellix::sim {

// GET /status with the record's token; the parsed answer, or why there is none.
Result<json> probe_collector(int port, const std::string& token);

// POST /events with the record's token.
Result<json> send_events(int port, const std::string& token, const json& events);

// The running collector of the record folder, from its pid file, when it is really ours.
std::optional<int> running_collector(const std::filesystem::path& record_dir);

// Stops the record's collector and waits until it has gone. True when none is left.
bool stop_collector(const std::filesystem::path& record_dir);

// The program a collector starts from: the tool in KESTO_BIN_DIR when it is there, else the
// running tool.
std::filesystem::path collector_program();

// The command line the record shows for its collector.
std::string collector_command(const std::filesystem::path& program,
                              const std::filesystem::path& record_dir);

// Stops the record's collector if one runs, starts a new one detached from `program` and waits
// until it answers on the record's port. Answers its process id.
Result<int> start_collector(const std::filesystem::path& program,
                            const std::filesystem::path& record_dir, const json& record);

}  // namespace pellix::sim
