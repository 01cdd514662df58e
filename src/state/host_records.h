// The enrolment records the command line tool leaves in `kesto_home`/agents/*/host.json.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "state/json_file.h"

namespace pellix {

struct HostRecord {
  std::string name;                         // the subfolder's name; "agents" for a folder error
  std::filesystem::path path;               // the host.json path, or the records folder
  std::variant<json, std::string> content;  // the object, or why it is unusable

  bool usable() const { return content.index() == 0; }
  const json& object() const { return std::get<0>(content); }
  const std::string& error() const { return std::get<1>(content); }
};

enum class RecordStatus { Active, Revoked, NotEnrolled };

// Every record under `records_dir`, objects first (by `enrolled_at` text, then name), then
// errors (by name). A missing folder gives an empty list; nothing is written.
std::vector<HostRecord> scan_host_records(const std::filesystem::path& records_dir);

// The records of the current environment.
std::vector<HostRecord> scan_host_records();

RecordStatus record_status(const HostRecord& record);

// The first active record; else the first of any kind; else none.
const HostRecord* select_host_record(const std::vector<HostRecord>& records);

// The members of an enrolment record the page may see, keys sorted, with `bundle` reduced to
// expires_at, mode and version. Never `local_token`.
nlohmann::json filter_host_record(const nlohmann::json& record);

}  // namespace pellix
