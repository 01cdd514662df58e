// The enrolment records as the stand-in tool reads and writes them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sim_env.h"
#include "state/json_file.h"

namespace pellix::sim {

struct EnrolmentRecord {
  std::string name;
  std::filesystem::path dir;
  json object;
};

// The record the program shows as active, chosen by the program's own rules.
std::optional<EnrolmentRecord> active_record(const SimPaths& paths);

// Every record folder that holds a host.json, usable or not (a damaged one has a null object).
std::vector<EnrolmentRecord> all_records(const SimPaths& paths);

// Writes dir/host.json, creating the folder.
Status save_record(const EnrolmentRecord& record);

std::vector<std::string> record_harnesses(const json& record);

// The device key of this machine, made on first use; kept across reassignments.
Result<std::string> device_key(const SimPaths& paths);

// "{user}@{host}" for this machine.
std::string machine_agent_key();
std::string os_user();
std::string host_name();

}  // namespace pellix::sim
