// A child program for the process tests: what it does is chosen by its first argument.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) std::exit(100);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void write_pid_file(const char* path, pid_t pid) {
  std::ofstream(path) << pid << "\n";
}

// The descriptors open in this process, without the one used to list them.
std::string open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) std::exit(101);
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds) text += (text.empty() ? "" : " ") + std::to_string(fd);
  return text;
}

// Line i of each stream is "o<i>" on standard output and "e<i>" on standard error; the writes
// alternate between the streams so neither can be read to its end before the other.
void flood(int lines) {
  std::string out, err;
  for (int i = 0; i < lines; ++i) {
    out += "o" + std::to_string(i) + "\n";
    err += "e" + std::to_string(i) + "\n";
    if (out.size() >= 4096 || i + 1 == lines) {
      write_all(STDOUT_FILENO, out);
      write_all(STDERR_FILENO, err);
      out.clear();
      err.clear();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 99;
  std::string_view mode = argv[1];
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "kill-self") {
    ::raise(SIGKILL);
    return 98;
  }
  if (mode == "print" && argc == 5) {
    write_all(STDOUT_FILENO, argv[2]);
    write_all(STDERR_FILENO, argv[3]);
    return std::atoi(argv[4]);
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      write_all(STDOUT_FILENO,
                std::string(argv[i]) + (value ? "=" + std::string(value) : " unset") + "\n");
    }
    return 0;
  }
  if (mode == "fds") {
    write_all(STDOUT_FILENO, open_descriptors());
    return 0;
  }
  if (mode == "flood" && argc == 3) {
    flood(std::atoi(argv[2]));
    return 0;
  }
  if (mode == "hang") {
    if (argc == 3) write_pid_file(argv[2], ::getpid());
    for (;;) ::pause();
  }
  if (mode == "echo-stdin") {
    char buffer[4096];
    for (;;) {
      ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (count <= 0) return count == 0 ? 0 : 102;
      write_all(STDOUT_FILENO, std::string_view(buffer, static_cast<std::size_t>(count)));
    }
  }
  if (mode == "leave-holder" && argc == 3) {
    // The grandchild keeps our standard output and error open after we exit.
    pid_t holder = ::fork();
    if (holder < 0) return 103;
    if (holder == 0) {
      ::sleep(30);
      ::_exit(0);
    }
    write_pid_file(argv[2], holder);
    write_all(STDOUT_FILENO, "hi\n");
    return 0;
  }
  return 99;
}
