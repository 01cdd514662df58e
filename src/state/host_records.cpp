/*
 * Scans each subfolder of a records folder for a host.json and turns every one found into a
 * HostRecord that holds either the parsed object or one sentence saying why it is unusable.
 * scan_host_records does the listing, read_record reads each file, and comes_before sorts the
 * results so usable objects come first. record_status and select_host_record work on that sorted
 * list, so the order decides which record is chosen. filter_host_record is separate: it cuts an
 * object down to the keys in kHostKeys and a reduced bundle.
 */
#include "state/host_records.h"

#include <algorithm>

#include "base/json_text.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "state/host_env.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

// The allowlist filter_host_record copies; every other top-level key is dropped. Key order in the
// output comes from json's own object ordering, not from this list.
constexpr std::array<const char*, 30> kHostKeys{"host_enrollment_id",
                                                "agent_key",
                                                "organization_id",
                                                "workspace_id",
                                                "org_slug",
                                                "workspace_slug",
                                                "api_url",
                                                "host_status",
                                                "port",
                                                "hostname",
                                                "os_user",
                                                "platform",
                                                "harnesses",
                                                "managed",
                                                "claude_version",
                                                "claude_execpath",
                                                "codex_version",
                                                "codex_execpath",
                                                "cursor_version",
                                                "cursor_execpath",
                                                "stella_version",
                                                "stella_execpath",
                                                "wrapper_version",
                                                "hook_command",
                                                "daemon_command",
                                                "enrolled_at",
                                                "expires_at",
                                                "revoked_at",
                                                "bundle_fetched_at",
                                                "device_key_fingerprint"};

// Ties the "1 MiB" wording in read_record's message to the constant: changing kMaxJsonFileBytes
// stops the build until that sentence is changed too.
static_assert(kMaxJsonFileBytes == 1024 * 1024, "the sentence below names the limit");

// Sets *vanished when the file disappeared between listing and reading, so the caller can drop it
// instead of reporting an error. The checks run in this order: size, read, UTF-8, nesting depth,
// JSON syntax, object shape. The first one that fails becomes the record's sentence.
HostRecord read_record(std::string name, const fs::path& file, bool* vanished) {
  const std::string shown = display_path(file);
  FileReadFault fault = FileReadFault::None;
  Result<std::string> bytes = read_regular_file(file, kMaxJsonFileBytes, &fault);
  *vanished = fault == FileReadFault::NotFound;
  // This comes before the general !bytes test so that an oversized file gets its own sentence,
  // whatever bytes holds.
  if (fault == FileReadFault::TooLarge) {
    return {std::move(name), file, shown + " is larger than 1 MiB, left alone"};
  }
  if (!bytes) return {std::move(name), file, "cannot read " + shown + ": " + bytes.error()};
  if (!is_valid_utf8(*bytes)) {
    return {std::move(name), file, shown + " is not UTF-8 text, left alone"};
  }
  JsonFault json_fault = JsonFault::None;
  Result<json> value = parse_json_text(*bytes, &json_fault);
  // Too-deep nesting gets the parser's own text plus "left alone", rather than being reported as
  // invalid JSON.
  if (json_fault == JsonFault::TooDeep) {
    return {std::move(name), file, shown + " " + value.error() + ", left alone"};
  }
  if (!value) return {std::move(name), file, shown + " is not valid JSON: " + value.error()};
  if (!value->is_object()) return {std::move(name), file, shown + " is not a JSON object"};
  return {std::move(name), file, std::move(value).value()};
}

// A missing or non-string enrolled_at gives "", which sorts before any non-empty text.
std::string enrolled_at_text(const HostRecord& record) {
  return get_string(record.object(), "enrolled_at").value_or("");
}

// Usable records go before error records. Among usable ones, enrolled_at is compared as plain
// text, and ties fall back to the folder name. Error records are ordered by name alone. For
// example, two error records "x" and "a" come out as "a", "x".
bool comes_before(const HostRecord& a, const HostRecord& b) {
  if (a.usable() != b.usable()) return a.usable();
  if (a.usable()) {
    const std::string at_a = enrolled_at_text(a), at_b = enrolled_at_text(b);
    if (at_a != at_b) return at_a < at_b;
  }
  return a.name < b.name;
}

}  // namespace

std::vector<HostRecord> scan_host_records(const fs::path& records_dir) {
  std::error_code error;
  // A missing folder returns an empty list. Any other listing error returns a single record named
  // "agents" that carries the error sentence and the folder's path.
  fs::directory_iterator it(records_dir, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return {};
    return {{"agents", records_dir,
             "cannot list " + display_path(records_dir) + ": " + error.message()}};
  }

  std::vector<std::pair<std::string, fs::path>> found;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    // An error while iterating ends the listing quietly and keeps the folders already found.
    if (error) break;
    fs::path file = it->path() / "host.json";
    // Only a folder without the file is no record; one that cannot be looked into may be one.
    std::error_code missing;
    (void)fs::status(file, missing);
    // Only "does not exist" and "not a directory" skip an entry; the latter covers a plain file,
    // since that file/host.json cannot exist. Other status errors, such as no permission, keep the
    // entry so that read_record reports them.
    if (missing == std::errc::no_such_file_or_directory || missing == std::errc::not_a_directory) {
      continue;
    }
    found.emplace_back(display_path(it->path().filename()), std::move(file));
  }

  std::vector<HostRecord> records;
  for (auto& [name, file] : found) {
    bool vanished = false;
    HostRecord record = read_record(name, file, &vanished);
    // Files that vanished before they could be read are dropped, not listed as errors.
    if (!vanished) records.push_back(std::move(record));
  }
  // stable_sort with comes_before gives the order that select_host_record relies on.
  std::stable_sort(records.begin(), records.end(), comes_before);
  return records;
}

std::vector<HostRecord> scan_host_records() {
  return scan_host_records(host_records_dir(take_host_env()));
}

// Revoked wins whenever revoked_at is a string, even if host_enrollment_id is also present. A
// revoked_at of any other type is ignored. Active only needs the host_enrollment_id key to be
// present, whatever its value.
RecordStatus record_status(const HostRecord& record) {
  if (!record.usable()) return RecordStatus::NotEnrolled;
  const json& object = record.object();
  if (auto it = object.find("revoked_at"); it != object.end() && it->is_string()) {
    return RecordStatus::Revoked;
  }
  if (object.contains("host_enrollment_id")) return RecordStatus::Active;
  return RecordStatus::NotEnrolled;
}

// The pointer points into `records` and stays valid only while that vector is unchanged. Because
// of the sort, the fallback is the earliest usable record, or an error record when none is usable.
const HostRecord* select_host_record(const std::vector<HostRecord>& records) {
  for (const HostRecord& record : records) {
    if (record_status(record) == RecordStatus::Active) return &record;
  }
  return records.empty() ? nullptr : &records.front();
}

json filter_host_record(const json& record) {
  json host = json::object();
  // Input that is not an object gives an empty object.
  if (!record.is_object()) return host;
  for (const char* key : kHostKeys) {
    if (auto it = record.find(key); it != record.end()) host[key] = *it;
  }
  // A bundle that is not an object, or that lacks a key, yields null for that key. For example,
  // {"mode":"m","x":1} becomes {"expires_at":null,"mode":"m","version":null}.
  if (auto bundle = record.find("bundle"); bundle != record.end()) {
    json reduced = json::object();
    for (const char* key : {"expires_at", "mode", "version"}) {
      auto it = bundle->is_object() ? bundle->find(key) : bundle->end();
      reduced[key] = bundle->is_object() && it != bundle->end() ? *it : json(nullptr);
    }
    host["bundle"] = std::move(reduced);
  }
  return host;
}

}  // namespace pellix
