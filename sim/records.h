// The enrolment records as the stand-in tool reads and writes them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim_env.h"
#include "sim_json.h"
#include "sim_result.h"

namespace pellix::sim {

struct EnrolmentRecord {
  std::string name;
  std::filesystem::path dir;
  json object;
};

// Whether a record object is an enrolment in force: it has a `host_enrollment_id` (any value)
// and no string `revoked_at`.
bool is_active(const json& object);

// Every record folder that holds a host.json, usable or not (a damaged one has a null object):
// usable ones first, by `enrolled_at` text (a missing one sorts first), then by folder name.
std::vector<EnrolmentRecord> all_records(const SimPaths& paths);

// The first record in force, in the order above.
std::optional<EnrolmentRecord> active_record(const SimPaths& paths);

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
