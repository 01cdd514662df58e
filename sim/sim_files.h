// Small file, time and identity helpers the stand-ins share.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sim_json.h"
#include "sim_result.h"

namespace pellix::sim {

// Replaces the file with pretty JSON through a temporary file beside it and a rename; the file
// is readable by its owner only. The folder must exist.
Status write_json_file(const std::filesystem::path& path, const json& value);

// The object in the file; an empty object when it is missing or not an object.
json read_json_object(const std::filesystem::path& path);

// Appends one line in a single write. Never creates folders; a failure is ignored, since a
// log that cannot be written must not stop the caller.
void append_line(const std::filesystem::path& path, std::string_view line);

// The same for text that brings its own line ends (or none).
void append_text(const std::filesystem::path& path, std::string_view text);

using Clock = std::chrono::system_clock;

// "2025-05-01T12:34:56.789Z": fixed width, so texts sort like times.
std::string iso_time(Clock::time_point time);
std::string now_text();

// Lower-case hex of `bytes` random bytes.
std::string random_hex(std::size_t bytes);

// A short, stable, one-way mark of a secret for display ("sim:" and 32 hex digits).
std::string fingerprint(std::string_view secret);

// Single quotes around a path for a shell command line.
std::string shell_quote(std::string_view text);

// Whether process `pid` is alive and its command line holds every one of `marks`; a process that
// has ended but was not reaped yet counts as gone.
bool process_matches(int pid, std::initializer_list<std::string_view> marks);

// The running program's own file, from /proc/self/exe.
std::optional<std::filesystem::path> current_executable();

// Whether `path` is a regular file (links followed) that its owner may run.
bool is_executable_file(const std::filesystem::path& path);

// The first `name` in a PATH folder that is an executable regular file.
std::optional<std::string> find_on_path(std::string_view name);

// A number read from a file holding only that number.
std::optional<int> read_pid_file(const std::filesystem::path& path);

}  // namespace pellix::sim
