/*
 * Writes JSON files through a temporary file and a rename, appends log text, formats UTC times,
 * makes random hex and display fingerprints, quotes shell words, and looks at processes and PATH
 * through /proc and stat. The helpers share no state and each call stands alone. Only
 * write_json_file reports a failure as a Status; the others answer an empty object, false, nothing
 * or an absent value instead.
 */
#include "sim_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>

namespace pellix::sim {

namespace fs = std::filesystem;

Status write_json_file(const fs::path& path, const json& value) {
  const std::string text = dump_pretty(value) + "\n";
  // The temporary file sits in the same folder so the rename stays on one filesystem. The pid
  // keeps two processes from sharing it: "/a/config.json" written by pid 4242 goes through
  // "/a/.config.json.tmp-4242".
  const fs::path temp =
      path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()));
  // O_TRUNC clears a leftover temporary file of the same name. Mode 0600 applies when the file is
  // created here, and the rename carries it over to the target.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write " + temp.string() + ": " + std::strerror(errno));
  std::size_t written = 0;
  // A write may take fewer bytes than asked, so the loop resumes at `written`. An interrupted
  // write is retried, and any other failure removes the temporary file so no stray copy stays
  // behind.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail("cannot write " + temp.string() + ": " + std::strerror(error));
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The rename swaps the target in one step, so a reader sees either the old file or the new one,
  // whole.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail("cannot replace " + path.string() + ": " + std::strerror(error));
  }
  return ok_status();
}

json read_json_object(const fs::path& path) {
  std::optional<json> value = read_json_file(path);
  // A missing file, bad JSON and an array all become {}, so callers can look up members without
  // checking first.
  if (!value || !value->is_object()) return json::object();
  return *value;
}

void append_text(const fs::path& path, std::string_view text) {
  // With O_APPEND every write lands at the current end, even when other processes append to the
  // same log.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

void append_line(const fs::path& path, std::string_view line) {
  std::string text(line);
  text += '\n';
  append_text(path, text);
}

std::string iso_time(Clock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  // Whole seconds for gmtime_r; the remaining milliseconds are printed separately below.
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[96];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. A time 789 ms past a whole
  // second ends in ".789Z".
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(ms.count() % 1000));
  return text;
}

std::string now_text() {
  return iso_time(Clock::now());
}

std::string random_hex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device source;
  std::string text;
  text.reserve(bytes * 2);
  for (std::size_t i = 0; i < bytes; ++i) {
    // Only the low 8 bits of each draw are kept, written high nibble first: 0xA7 gives "a7". The
    // text is always 2 × bytes long, so 0 bytes gives "".
    const unsigned value = source() & 0xFF;
    text += kDigits[value >> 4];
    text += kDigits[value & 0xF];
  }
  return text;
}

std::string fingerprint(std::string_view secret) {
  // Two FNV-1a passes with different offsets; enough to tell keys apart on a screen.
  auto fnv = [secret](std::uint64_t hash) {
    for (unsigned char c : secret) {
      hash ^= c;
      hash *= 0x100000001b3ULL;
    }
    return hash;
  };
  // "sim:" plus 32 hex digits plus the terminator needs 37 of the 40 bytes.
  char text[40];
  // The two 64-bit hashes are printed side by side as 16 zero-padded digits each, so the same
  // secret always gives the same 32 digits.
  std::snprintf(text, sizeof text, "sim:%016llx%016llx",
                static_cast<unsigned long long>(fnv(0xcbf29ce484222325ULL)),
                static_cast<unsigned long long>(fnv(0x84222325cbf29ce4ULL)));
  return text;
}

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote, then reopens it: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

bool process_matches(int pid, std::initializer_list<std::string_view> marks) {
  if (pid <= 0) return false;
  // A missing file, meaning no such process or no /proc, counts as not matching.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!in) return false;
  const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An ended process that was not reaped yet has an empty command line.
  if (cmdline.empty()) return false;
  // Each mark is searched in the raw command line, where NUL bytes separate the arguments. With no
  // marks at all, any live process matches.
  for (std::string_view mark : marks) {
    if (cmdline.find(mark) == std::string::npos) return false;
  }
  return true;
}

std::optional<fs::path> current_executable() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return std::nullopt;
  return self;
}

bool is_executable_file(const fs::path& path) {
  // stat follows links, and access checks execute permission for the calling process's real user.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_on_path(std::string_view name) {
  const char* list = std::getenv("PATH");
  if (list == nullptr) return std::nullopt;
  std::string_view rest(list);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Empty PATH entries are skipped rather than taken as the current folder. "/bin::/usr/bin"
    // tries /bin, skips the empty entry, then tries /usr/bin.
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / name;
      if (is_executable_file(candidate)) return candidate.string();
    }
    // The last entry is checked before this return, since it has no colon after it.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<int> read_pid_file(const fs::path& path) {
  std::ifstream in(path);
  int pid = 0;
  // Leading blanks are skipped and the first integer is read. A missing file, a non-number, zero
  // or a negative value all give nothing.
  if (!(in >> pid) || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace pellix::sim
