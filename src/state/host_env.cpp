/*
 * Reads the user's home, local data folder, shell, KESTO_HOME and OS name into a HostEnv, and
 * derives every program path from that snapshot by plain path joins, touching no file. Most paths
 * hang off config_dir, and kesto_home_dir moves the records folder and daemon log when KESTO_HOME
 * is set.
 */
#include "state/host_env.h"

#include "base/version.h"
#include "platform/env.h"
#include "platform/os.h"
#include "platform/path_text.h"

namespace pellix {

namespace fs = std::filesystem;

HostEnv take_host_env() {
  HostEnv env;
  // With no profile folder, paths fall back to the working directory; local data falls back to
  // home.
  env.home = user_profile_folder().value_or(fs::path("."));
  env.local_data = local_data_folder(env.home).value_or(env.home);
  env.shell = env_text("SHELL").value_or("");
  env.kesto_home = env_text("KESTO_HOME");
  env.os = std::string(os_name(kNativeOs));
  return env;
}

fs::path config_dir_of_home(const fs::path& home) {
  return home / ".config" / "pellix";
}

fs::path config_dir(const HostEnv& env) {
  return config_dir_of_home(env.home);
}

fs::path desktop_settings_file(const HostEnv& env) {
  return config_dir(env) / "desktop.json";
}

fs::path sign_in_config_file(const HostEnv& env) {
  return config_dir(env) / "config.json";
}

fs::path kesto_home_dir(const HostEnv& env) {
  // A set KESTO_HOME wins even when empty, since only absence is tested.
  if (env.kesto_home) return path_from_utf8(*env.kesto_home);
  return config_dir(env) / "kesto";
}

fs::path host_records_dir(const HostEnv& env) {
  return kesto_home_dir(env) / "agents";
}

fs::path daemon_log_file(const HostEnv& env) {
  return kesto_home_dir(env) / "kestod.log";
}

fs::path link_dir(const HostEnv& env) {
  if (env.os == "windows") return env.local_data / "Pellix" / "bin";
  return env.home / ".local" / "bin";
}

fs::path version_bin_dir(const HostEnv& env) {
  return env.local_data / "pellix" / "bin" / sanitize_version(kAppVersion);
}

std::string sanitize_version(std::string_view version) {
  std::string out;
  out.reserve(version.size());
  bool only_dots = true;
  for (char c : version) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // rest of a multi-byte character
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '-' || c == '.' || c == '_';
    // A lead byte of a multi-byte character fails the test, so "1.0é" gives "1.0_": one "_" per
    // character.
    out += keep ? c : '_';
    if (out.back() != '.') only_dots = false;
  }
  // Also reached for empty input, since only_dots starts true; ".." gives "unversioned".
  if (only_dots) return "unversioned";
  return out;
}

std::optional<fs::path> program_dir() {
  std::optional<fs::path> exe = current_executable();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

}  // namespace pellix
