// One snapshot of the user's environment and every path the program derives from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

struct HostEnv {
  std::filesystem::path home;
  std::filesystem::path local_data;
  std::string shell;
  std::optional<std::string> kesto_home;  // KESTO_HOME, even when empty
  std::string os;                         // "windows", "macos", "linux"
};

// Cheap; touches no file. Take a fresh one whenever one is needed.
HostEnv take_host_env();

std::filesystem::path config_dir(const HostEnv& env);
std::filesystem::path desktop_settings_file(const HostEnv& env);
std::filesystem::path sign_in_config_file(const HostEnv& env);
std::filesystem::path kesto_home_dir(const HostEnv& env);
std::filesystem::path host_records_dir(const HostEnv& env);
std::filesystem::path daemon_log_file(const HostEnv& env);
std::filesystem::path link_dir(const HostEnv& env);
std::filesystem::path version_bin_dir(const HostEnv& env);

// `config_dir` for a given home folder, for the settings file functions that take only `home`.
std::filesystem::path config_dir_of_home(const std::filesystem::path& home);

// Letters, digits and "+-._" pass; everything else becomes "_"; empty or all-dots text gives
// "unversioned".
std::string sanitize_version(std::string_view version);

// The folder that holds the running executable; absent when it cannot be found.
std::optional<std::filesystem::path> program_dir();

}  // namespace pellix
