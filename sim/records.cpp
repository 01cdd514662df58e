#include "records.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/env.h"
#include "sim_files.h"
#include "state/host_records.h"

namespace pellix::sim {

namespace fs = std::filesystem;

std::optional<EnrolmentRecord> active_record(const SimPaths& paths) {
  const std::vector<HostRecord> records = scan_host_records(paths.records_dir);
  const HostRecord* chosen = select_host_record(records);
  if (chosen == nullptr || record_status(*chosen) != RecordStatus::Active) return std::nullopt;
  return EnrolmentRecord{chosen->name, chosen->path.parent_path(), chosen->object()};
}

std::vector<EnrolmentRecord> all_records(const SimPaths& paths) {
  std::vector<EnrolmentRecord> list;
  for (const HostRecord& record : scan_host_records(paths.records_dir)) {
    if (record.path == paths.records_dir) continue;  // the folder itself could not be listed
    list.push_back({record.name, record.path.parent_path(),
                    record.usable() ? record.object() : json(nullptr)});
  }
  return list;
}

Status save_record(const EnrolmentRecord& record) {
  std::error_code error;
  fs::create_directories(record.dir, error);
  if (error) return fail("cannot create " + record.dir.string() + ": " + error.message());
  return write_json_file(record.dir / "host.json", record.object);
}

std::vector<std::string> record_harnesses(const json& record) {
  std::vector<std::string> list;
  if (!record.is_object()) return list;
  auto found = record.find("harnesses");
  if (found == record.end() || !found->is_array()) return list;
  for (const json& entry : *found) {
    if (entry.is_string()) list.push_back(entry.get<std::string>());
  }
  return list;
}

Result<std::string> device_key(const SimPaths& paths) {
  std::optional<json> stored = read_json_file(paths.device_key);
  if (stored && stored->is_string() && stored->get<std::string>().size() == 64) {
    return stored->get<std::string>();
  }
  std::error_code error;
  fs::create_directories(paths.kesto_home, error);
  if (error) return fail("cannot create " + paths.kesto_home.string() + ": " + error.message());
  const std::string key = random_hex(32);
  Status written = write_json_file(paths.device_key, key);
  if (!written) return fail(written.error());
  return key;
}

std::string os_user() {
  if (passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr) {
    return entry->pw_name;
  }
  return env_text("USER").value_or("user");
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::string machine_agent_key() {
  return os_user() + "@" + host_name();
}

}  // namespace pellix::sim
