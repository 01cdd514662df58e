// Where the stand-ins keep their files, and the PELLIX_SIM_ knobs that tests and demos turn.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_result.h"

namespace pellix::sim {

struct SimPaths {
  std::filesystem::path config_file;  // $HOME/.config/pellix/config.json
  std::filesystem::path service_dir;  // $HOME/.config/pellix/sim-service, the service's own
  std::filesystem::path kesto_home;   // KESTO_HOME, else $HOME/.config/pellix/kesto
  std::filesystem::path records_dir;  // kesto_home/agents
  std::filesystem::path log_file;     // kesto_home/kestod.log
  std::filesystem::path device_key;   // kesto_home/device.key
};

// Absolute paths from the current environment. A KESTO_HOME that is set but empty is refused
// rather than taken as the current folder.
Result<SimPaths> sim_paths();

// The folder the hooks and the collector run from: KESTO_BIN_DIR when set, else the folder
// of the running tool.
std::filesystem::path tool_bin_dir();

// An environment variable, absent when unset (an empty value is kept).
std::optional<std::string> env_value(const char* name);

// The text of a knob, absent when unset or empty.
std::optional<std::string> knob(const char* name);

// A knob read as a non-negative whole number; `fallback` when unset or not a number.
long long knob_number(const char* name, long long fallback);

bool knob_on(const char* name);

// Whether a list knob ("agent enroll,logout") names the command ("agent enroll"). A "*" names
// every command.
bool knob_names_command(const char* name, std::string_view command);

// The milliseconds PELLIX_SIM_DELAY gives a command: "500" for every command, or
// "agent enroll=2000,login=300" per command.
std::chrono::milliseconds delay_for_command(std::string_view command);

// Splits at `separator`, trimming blanks around each piece and dropping empty pieces.
std::vector<std::string> split_list(std::string_view text, char separator);

// The lines of a text knob; a literal "\n" also ends a line.
std::vector<std::string> knob_lines(const char* name);

}  // namespace pellix::sim
