#include "state/settings.h"

#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/files.h"
#include "state/host_env.h"

namespace pellix {

namespace fs = std::filesystem;

json load_settings(const fs::path& home) {
  std::optional<json> value = read_json_file(config_dir_of_home(home) / "desktop.json");
  if (value && value->is_object()) return *value;
  return json::object();
}

bool dot_config_missing(const fs::path& home) {
  std::error_code error;
  (void)fs::symlink_status(home / ".config", error);
  return error == std::errc::no_such_file_or_directory;
}

Status save_settings(const fs::path& home, const json& settings) {
  json copy = settings;
  std::error_code error;
  if (dot_config_missing(home)) copy[kConfigDirCreatedKey] = true;

  const fs::path config = config_dir_of_home(home);
  fs::create_directories(config, error);
  if (error) return fail(error.message());

  const std::string content = dump_pretty(copy);
  const fs::path target = resolve_links(config / "desktop.json");

  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  fs::create_directories(dir, error);
  if (error) return fail("cannot create " + display_path(dir) + ": " + error.message());

  if (Status written = replace_file_durably(target, content); !written) {
    return fail("cannot write " + display_path(target) + ": " + written.error());
  }
  return ok_status();
}

bool auto_update_enabled(const json& settings) {
  auto it = settings.find(kAutoUpdateKey);
  if (it == settings.end()) return true;
  return it->is_boolean() && it->get<bool>();
}

}  // namespace pellix
