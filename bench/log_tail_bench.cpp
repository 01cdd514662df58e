// How long the log window takes to show the last 120 lines of a small, a large and a huge log.
// Only the last 256 KiB are read, so the cost should not grow with the file's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sidecar/log_tail.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Whole log lines adding up to at least `bytes`.
std::string log_lines(std::uint64_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "2024-05-01T12:00:00Z INFO collector: flushed batch " + std::to_string(i) +
            " (42 events, 3 sessions)\n";
  }
  return text;
}

// A log of exactly `size` bytes whose last `real` bytes (at most) are real lines; everything
// before is a hole, so even the 4 GiB log costs next to no disk. Only the size and the tail matter
// to the reader.
bool make_log(const fs::path& path, std::uint64_t size, std::uint64_t real) {
  std::string tail = log_lines(real);
  if (tail.size() > size) tail.resize(size);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok =
      ::ftruncate(fd, static_cast<off_t>(size - tail.size())) == 0 && ::lseek(fd, 0, SEEK_END) >= 0;
  const char* data = tail.data();
  std::size_t left = tail.size();
  while (ok && left > 0) {
    const ssize_t written = ::write(fd, data, left);
    ok = written > 0;
    if (ok) {
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  return ::close(fd) == 0 && ok;
}

void BM_TailLogFile(benchmark::State& state, fs::path path) {
  for (auto _ : state) {
    pellix::Result<std::string> tail = pellix::tail_log_file(path, 120);
    if (!tail) {
      state.SkipWithError(tail.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(tail);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::string pattern = (fs::temp_directory_path() / "pellix-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;

  struct Log {
    const char* name;
    std::uint64_t size;
  };
  const Log logs[] = {{"4KiB", 4 * kKiB}, {"100MiB", 100 * kMiB}, {"4GiB", 4 * kGiB}};
  int status = 0;
  for (const Log& log : logs) {
    const fs::path path = dir / (std::string(log.name) + ".log");
    if (!make_log(path, log.size, kMiB)) {
      std::fprintf(stderr, "cannot create %s\n", path.c_str());
      status = 1;
      break;
    }
    benchmark::RegisterBenchmark((std::string("TailLogFile/") + log.name).c_str(), BM_TailLogFile,
                                 path)
        ->Unit(benchmark::kMicrosecond);
  }
  if (status == 0) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}
