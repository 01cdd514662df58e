#include "sim_env.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "sim_files.h"

namespace pellix::sim {

namespace fs = std::filesystem;

// Tells unset (nullopt) apart from set but empty, a difference sim_paths relies on for KESTO_HOME.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

// Uses HOME first, then the password database entry for this user, then "." as a last resort.
fs::path home_folder() {
  if (std::optional<std::string> home = env_value("HOME"); home && !home->empty()) return *home;
  if (passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return ".";
}

}  // namespace

Result<SimPaths> sim_paths() {
  const std::optional<std::string> kesto_home = env_value("KESTO_HOME");
  // A set but empty KESTO_HOME is an error, unlike an unset one.
  if (kesto_home && kesto_home->empty()) {
    return fail("KESTO_HOME is set but empty; unset it or name a folder");
  }
  std::error_code error;
  // fs::absolute resolves against the current working directory, which matters only for the "."
  // fallback or a relative HOME.
  const fs::path home = fs::absolute(home_folder(), error);
  if (error) return fail("cannot resolve the home folder: " + error.message());
  const fs::path config_dir = home / ".config" / "pellix";

  SimPaths paths;
  paths.config_file = config_dir / "config.json";
  paths.service_dir = config_dir / "sim-service";
  paths.kesto_home = config_dir / "kesto";
  if (kesto_home) {
    paths.kesto_home = fs::absolute(*kesto_home, error);
    if (error) return fail("cannot resolve KESTO_HOME: " + error.message());
  }
  // Records, log and key always sit under kesto_home, whichever way it was chosen.
  paths.records_dir = paths.kesto_home / "agents";
  paths.log_file = paths.kesto_home / "kestod.log";
  paths.device_key = paths.kesto_home / "device.key";
  return paths;
}

fs::path tool_bin_dir() {
  if (std::optional<std::string> dir = env_value("KESTO_BIN_DIR"); dir && !dir->empty()) {
    std::error_code error;
    fs::path absolute = fs::absolute(*dir, error);
    // When the directory cannot be made absolute, the value is returned as given.
    return error ? fs::path(*dir) : absolute;
  }
  std::optional<fs::path> self = current_executable();
  return self ? self->parent_path() : fs::path(".");
}

std::optional<std::string> knob(const char* name) {
  std::optional<std::string> value = env_value(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

long long knob_number(const char* name, long long fallback) {
  std::optional<std::string> text = knob(name);
  if (!text) return fallback;
  long long value = 0;
  const char* end = text->data() + text->size();
  auto [at, error] = std::from_chars(text->data(), end, value);
  // The whole text must be a non-negative integer: "1500" gives 1500, while "15s" or "-5" give the
  // fallback.
  if (error != std::errc() || at != end || value < 0) return fallback;
  return value;
}

bool knob_on(const char* name) {
  std::optional<std::string> value = knob(name);
  // Any non-empty value other than "0", "false" and "no" counts as on.
  return value && *value != "0" && *value != "false" && *value != "no";
}

// Trims spaces and tabs and drops empty pieces. For example, " a,,b " gives ["a","b"], and empty
// text gives an empty list.
std::vector<std::string> split_list(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  while (true) {
    const std::size_t at = text.find(separator);
    std::string_view piece = text.substr(0, at);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

bool knob_names_command(const char* name, std::string_view command) {
  std::optional<std::string> value = knob(name);
  if (!value) return false;
  for (const std::string& piece : split_list(*value, ',')) {
    // "*" names every command.
    if (piece == "*" || piece == command) return true;
  }
  return false;
}

// A value without "=" is one delay for every command. Otherwise it is a "name=ms" list: with
// "*=100,build=500", build gets 500 and test gets 100. An unparsable number counts as 0.
std::chrono::milliseconds delay_for_command(std::string_view command) {
  std::optional<std::string> value = knob("PELLIX_SIM_DELAY");
  if (!value) return std::chrono::milliseconds(0);
  auto number = [](std::string_view text) -> long long {
    long long ms = 0;
    auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error != std::errc() || at != text.data() + text.size() || ms < 0) return 0;
    return ms;
  };
  if (value->find('=') == std::string::npos) return std::chrono::milliseconds(number(*value));
  long long chosen = 0;
  for (const std::string& piece : split_list(*value, ',')) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string::npos) continue;
    std::string_view name(piece.data(), equals);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name == command || name == "*") chosen = number(std::string_view(piece).substr(equals + 1));
    // An exact name stops the scan, so a later "*" cannot override it.
    if (name == command) break;
  }
  return std::chrono::milliseconds(chosen);
}

// Turns each literal backslash-n into a newline and then splits on newlines. For example, "a\nb\n"
// gives ["a","b"], and "a\n\nb" keeps its middle empty line.
std::vector<std::string> knob_lines(const char* name) {
  std::optional<std::string> value = knob(name);
  if (!value) return {};
  std::string text;
  for (std::size_t i = 0; i < value->size(); ++i) {
    if ((*value)[i] == '\\' && i + 1 < value->size() && (*value)[i + 1] == 'n') {
      text += '\n';
      ++i;
    } else {
      text += (*value)[i];
    }
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Using <= lets text ending in a newline yield a last empty piece, which the pop_back below
  // removes.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace pellix::sim
