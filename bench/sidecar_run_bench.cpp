// Tool runs: how fast output lines reach the channel, and how soon the end of a child is
// reported. Targets: at least 300,000 lines/s; "terminated" within 30 ms of the child's exit.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "activity/activity.h"
#include "base/task_pool.h"
#include "sidecar/running.h"
#include "sidecar/sidecar_run.h"

namespace {

using Clock = std::chrono::system_clock;

// Collects what one tool run sends. Every message except the terminated event counts as an output
// line. The terminated event stamps the wall-clock time, the same clock the child's date command
// reads, and wakes wait(). One instance serves one run, since done_ is never reset.
class CountingChannel : public pellix::EventChannel {
 public:
  bool send(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The end of a run is recognised only by the leading text of its JSON. The stamp is taken
    // under the lock, as close to arrival as this side can see it.
    if (message.starts_with("{\"event\":\"terminated\"")) {
      terminated_at_ = Clock::now();
      done_ = true;
      ended_.notify_all();
    } else {
      ++lines_;
      // Only the latest output line is kept; BM_ExitToTerminated reads the child's printed
      // timestamp from it.
      last_ = message;
    }
    return true;
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocks until the terminated event arrives; a run that never reports its end hangs the
    // benchmark here.
    ended_.wait(lock, [this] { return done_; });
  }
  std::size_t lines_ = 0;
  std::string last_;
  Clock::time_point terminated_at_;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
};

// Holds the collaborators each run needs, with an activity callback that ignores its argument.
// script() writes a shell script into the temporary folder and makes it executable by its owner,
// so it can stand in for the tool.
struct World {
  pellix::Activity activity{[](int) {}};
  pellix::Running running;
  pellix::TaskPool tasks;
  std::filesystem::path script(const std::string& name, const std::string& body) {
    const auto path = std::filesystem::temp_directory_path() / ("pellix-bench-" + name);
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(("#!/bin/sh\n" + body).c_str(), f);
    std::fclose(f);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
};

// Passed to every run; the scripts ignore their arguments.
const std::vector<std::string> kArgs = {"agent", "status", "--json"};

void BM_LinesDelivered(benchmark::State& state) {
  World world;
  const auto tool = world.script("lines", "exec seq 1 500000");
  std::size_t total = 0;
  for (auto _ : state) {
    auto channel = std::make_shared<CountingChannel>();
    auto id = pellix::run_sidecar_from(tool, kArgs, channel,
                                       {world.running, world.activity, world.tasks});
    if (!id) {
      state.SkipWithError(id.error().c_str());
      return;
    }
    channel->wait();
    // 500000 is the count seq prints, one message per line. Any other count marks the benchmark as
    // failed, but the total still adds what did arrive.
    if (channel->lines_ != 500000) state.SkipWithError("lines were lost");
    total += channel->lines_;
  }
  // kIsRate divides the lines of all iterations by the elapsed time, giving lines per second to
  // set against the 300,000 target.
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  std::filesystem::remove(tool);
}
// Real time, because the work happens in the child and in other threads, not on the benchmark's
// own thread.
BENCHMARK(BM_LinesDelivered)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One 32 MiB line without a line break: delivered in capped pieces, in time linear in its size.
void BM_SingleLongLine(benchmark::State& state) {
  World world;
  const auto tool = world.script("long", "head -c 33554432 /dev/zero | tr '\\0' x");
  for (auto _ : state) {
    auto channel = std::make_shared<CountingChannel>();
    auto id = pellix::run_sidecar_from(tool, kArgs, channel,
                                       {world.running, world.activity, world.tasks});
    if (!id) {
      state.SkipWithError(id.error().c_str());
      return;
    }
    channel->wait();
    // The number of capped pieces the single line arrived as; it is overwritten each iteration, so
    // it shows the last run's count.
    state.counters["pieces"] = static_cast<double>(channel->lines_);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 33554432);
  std::filesystem::remove(tool);
}
BENCHMARK(BM_SingleLongLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ExitToTerminated(benchmark::State& state) {
  World world;
  // The child prints the wall clock (ns) as its last act before exiting.
  const auto tool = world.script("exit", "date +%s%N");
  double worst_ms = 0, sum_ms = 0;
  int runs = 0;
  for (auto _ : state) {
    auto channel = std::make_shared<CountingChannel>();
    auto id = pellix::run_sidecar_from(tool, kArgs, channel,
                                       {world.running, world.activity, world.tasks});
    if (!id) {
      state.SkipWithError(id.error().c_str());
      return;
    }
    channel->wait();
    // The 19 characters after "data":" are the nanosecond count date printed, the length of a
    // present-day count since the epoch. The terminated stamp minus this moment is the delay from
    // the child's last act to the report.
    const std::string digits = channel->last_.substr(channel->last_.find("\"data\":\"") + 8, 19);
    const auto printed = Clock::time_point(std::chrono::nanoseconds(std::stoll(digits)));
    const double ms =
        std::chrono::duration<double, std::milli>(channel->terminated_at_ - printed).count();
    worst_ms = std::max(worst_ms, ms);
    sum_ms += ms;
    ++runs;
  }
  // Mean and worst over the 50 iterations, to set against the 30 ms target.
  state.counters["mean_ms_exit_to_terminated"] = sum_ms / runs;
  state.counters["worst_ms_exit_to_terminated"] = worst_ms;
  std::filesystem::remove(tool);
}
BENCHMARK(BM_ExitToTerminated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
