// How long one state report takes with 1, 100 and 1,000 enrolment records and no daemon running
// (the selected record names a port nobody listens on). The page asks every few seconds; the
// targets are 1 ms for one record and 50 ms for a thousand.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/desktop_state.h"

namespace {

namespace fs = std::filesystem;

// A loopback port that was free a moment ago: connecting to it is refused at once.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 9;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// A home holding `count` enrolment records, like the command line tool writes them.
fs::path make_home(int count) {
  std::string pattern = (fs::temp_directory_path() / "pellix-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  const fs::path home = pattern;
  const fs::path agents = home / ".config/pellix/kesto/agents";
  const int port = closed_port();
  for (int i = 0; i < count; ++i) {
    const fs::path dir = agents / ("agent-" + std::to_string(i));
    fs::create_directories(dir);
    nlohmann::json record = {
        {"host_enrollment_id", "he_" + std::to_string(i)},
        {"agent_key", "ak_" + std::to_string(i)},
        {"organization_id", "org_1"},
        {"workspace_id", "ws_1"},
        {"hostname", "bench-host"},
        {"port", port},
        {"local_token", "lt_" + std::to_string(i)},
        {"harnesses", {"claude", "codex"}},
        {"hook_command",
         "\"" + (home / ".local/share/pellix/bin/2.1.5/pellix").string() + "\" hook"},
        {"wrapper_version", "2.1.5"},
        {"enrolled_at", "2024-05-01T12:00:" + std::to_string(10 + i % 50) + "Z"},
        {"bundle", {{"version", 3}, {"mode", "strict"}, {"expires_at", "2025-01-01"}}},
    };
    std::ofstream(dir / "host.json") << record.dump(2);
  }
  return home;
}

void BM_DesktopState(benchmark::State& state) {
  const fs::path home = make_home(static_cast<int>(state.range(0)));
  if (home.empty()) {
    state.SkipWithError("cannot create a temporary home");
    return;
  }
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("KESTO_HOME");
  ::setenv("PATH", (home / "bin").c_str(), 1);
  pellix::CliInstallState install_state;
  for (auto _ : state) benchmark::DoNotOptimize(pellix::desktop_state(install_state));
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

BENCHMARK(BM_DesktopState)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
