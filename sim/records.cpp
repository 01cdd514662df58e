/*
 * Reads and writes enrolment records, one host.json per folder under records_dir, and works out
 * this machine's identity. all_records loads and orders the records, active_record picks the first
 * that passes is_active, and save_record writes an edited copy back to its own folder. device_key
 * keeps one 64-character key in its own file.
 */
#include "records.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "sim_files.h"

namespace pellix::sim {

namespace fs = std::filesystem;

namespace {

std::string enrolled_at(const json& object) {
  return get_string(object, "enrolled_at").value_or("");
}

}  // namespace

bool is_active(const json& object) {
  if (!object.is_object()) return false;
  // Only a string revoked_at revokes a record; a null or numeric one does not.
  if (get_string(object, "revoked_at")) return false;
  return object.contains("host_enrollment_id");
}

std::vector<EnrolmentRecord> all_records(const SimPaths& paths) {
  std::vector<EnrolmentRecord> list;
  std::error_code error;
  fs::directory_iterator entries(paths.records_dir, error);
  // An unreadable or missing records folder yields an empty list rather than an error.
  if (error) return list;
  for (const fs::directory_entry& entry : entries) {
    const fs::path file = entry.path() / "host.json";
    // Folders without host.json are skipped; a host.json that does not parse as an object is kept
    // with a null object and sorts last.
    if (!fs::exists(file, error)) continue;
    std::optional<json> object = read_json_file(file);
    list.push_back({entry.path().filename().string(), entry.path(),
                    object && object->is_object() ? *object : json(nullptr)});
  }
  // Usable records first, oldest enrolment first, then by folder name.
  std::stable_sort(list.begin(), list.end(),
                   [](const EnrolmentRecord& a, const EnrolmentRecord& b) {
                     const bool a_usable = a.object.is_object(), b_usable = b.object.is_object();
                     if (a_usable != b_usable) return a_usable;
                     if (a_usable) {
                       const std::string a_at = enrolled_at(a.object), b_at = enrolled_at(b.object);
                       // enrolled_at compares as plain text, so a record without one sorts before
                       // any record that has it.
                       if (a_at != b_at) return a_at < b_at;
                     }
                     return a.name < b.name;
                   });
  return list;
}

std::optional<EnrolmentRecord> active_record(const SimPaths& paths) {
  for (EnrolmentRecord& record : all_records(paths)) {
    if (is_active(record.object)) return std::move(record);
  }
  return std::nullopt;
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
  // A stored key is reused only if it is a string of exactly 64 characters; anything else is
  // replaced by a fresh key.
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
  // Falls back to USER and then to "user" when the password database has no entry.
  return env_value("USER").value_or("user");
}

std::string host_name() {
  char name[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even if
  // gethostname truncates it; an error or an empty name gives "localhost".
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::string machine_agent_key() {
  return os_user() + "@" + host_name();
}

}  // namespace pellix::sim
