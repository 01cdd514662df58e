#include "sidecar/child_events.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "base/thread_start.h"
#include "platform/env.h"
#include "platform/path_text.h"
#include "sidecar/line_splitter.h"

namespace pellix {

namespace {

using Clock = std::chrono::steady_clock;

// One output pipe and what has been taken from it.
struct OutputSource {
  SidecarEventKind kind = SidecarEventKind::Stdout;
  PipeReader pipe;  // closed by its reader thread as it ends
  LineSplitter splitter;
  std::uint64_t taken = 0;
  // Set when the child has ended: `taken` plus what was still in the pipe then, which is
  // everything the child itself wrote. Anything beyond it comes from a grandchild.
  std::optional<std::uint64_t> owed;
  bool open = true;
};

}  // namespace

// What the reader threads, the waiter and the consumer share; all of it under `mutex`. The
// readers read under the mutex too (only once the pipe is known to be readable, so a read never
// blocks), so the waiter's count of what the child wrote matches what was taken.
struct ProcessEventStream::Shared {
  Shared(EventStreamSettings stream_settings, WakeSignal stop_signal, PipeReader out,
         PipeReader err)
      : stop(std::move(stop_signal)), settings(std::move(stream_settings)) {
    sources[0].kind = SidecarEventKind::Stdout;
    sources[0].pipe = std::move(out);
    sources[1].kind = SidecarEventKind::Stderr;
    sources[1].pipe = std::move(err);
  }

  void notify() {
    ++changes;
    changed.notify_all();
  }

  void queue(ProcessEvent event) {
    if (ending) return;
    pending.push_back(std::move(event));
    notify();
  }

  void queue(SidecarEventKind kind, std::vector<std::string>& pieces) {
    if (ending || pieces.empty()) return;
    for (std::string& piece : pieces) pending.push_back({kind, std::move(piece), std::nullopt});
    notify();
  }

  // Starts the grace once the child has ended and everything it wrote has been read.
  void note_progress() {
    if (!exited || caught_up_at) return;
    for (const OutputSource& source : sources) {
      if (source.open && source.owed && source.taken < *source.owed) return;
    }
    caught_up_at = Clock::now();
    notify();
  }

  bool all_closed() const {
    for (const OutputSource& source : sources) {
      if (source.open) return false;
    }
    return true;
  }

  // Decides the end: what the splitters still hold goes out, then nothing more is queued and
  // the readers stop.
  void begin_end() {
    std::vector<std::string> pieces;
    for (OutputSource& source : sources) {
      if (!source.open) continue;
      pieces.clear();
      source.splitter.finish(pieces);
      queue(source.kind, pieces);
    }
    ending = true;
    stop.raise();
    notify();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t changes = 0;  // counts notifications, so a wait misses none
  std::deque<ProcessEvent> pending;
  std::array<OutputSource, 2> sources;
  std::optional<ExitStatus> exited;
  std::optional<Clock::time_point> caught_up_at;
  bool ending = false;  // the end is decided
  bool ended = false;   // the terminated event has been handed out
  WakeSignal stop;      // raised with `ending`, for readers waiting on their pipe
  const EventStreamSettings settings;
};

namespace {

using Shared = ProcessEventStream::Shared;

void read_output(Shared& shared, OutputSource& source) {
  if (shared.settings.before_reading) shared.settings.before_reading();
  std::vector<std::string> pieces;
  std::array<char, 65536> buffer;
  // At the end of the stream or on an error: the unfinished last line, then the error if any.
  auto finish = [&](const std::string* error) {
    pieces.clear();
    source.splitter.finish(pieces);
    shared.queue(source.kind, pieces);
    if (error != nullptr) shared.queue({SidecarEventKind::Error, *error, std::nullopt});
  };
  std::unique_lock<std::mutex> lock(shared.mutex);
  while (!shared.ending) {
    lock.unlock();
    Result<PipeReady> ready = source.pipe.wait_readable(shared.stop);
    lock.lock();
    if (shared.ending) break;
    if (!ready) {
      finish(&ready.error());
      break;
    }
    Result<std::optional<std::size_t>> got = source.pipe.read_ready(buffer);
    if (!got) {
      finish(&got.error());
      break;
    }
    if (!*got) continue;
    if (**got == 0) {
      finish(nullptr);
      break;
    }
    source.taken += **got;
    pieces.clear();
    source.splitter.feed(std::string_view(buffer.data(), **got), pieces);
    shared.queue(source.kind, pieces);
    shared.note_progress();
  }
  source.pipe.close();
  source.open = false;
  shared.note_progress();
  shared.notify();
}

void wait_for_exit(Shared& shared, Process& process) {
  Result<ExitStatus> status = process.wait();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!status) shared.queue({SidecarEventKind::Error, status.error(), std::nullopt});
  // The child has ended: what it wrote is read already or still in the pipe.
  for (OutputSource& source : shared.sources) {
    if (!source.open) continue;
    Result<std::size_t> left = source.pipe.available();
    source.owed = source.taken + (left ? *left : 0);
  }
  shared.exited = status ? *status : ExitStatus{};
  shared.note_progress();
  shared.notify();
}

}  // namespace

ProcessEventStream::ProcessEventStream(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)) {}

ProcessEventStream::~ProcessEventStream() {
  bool exited = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->ending) shared_->begin_end();
    exited = shared_->exited.has_value();
  }
  for (std::thread& reader : readers_) {
    if (reader.joinable()) reader.join();
  }
  // A waiter still waiting reaps the child whenever it ends.
  if (waiter_.joinable()) {
    if (exited) {
      waiter_.join();
    } else {
      waiter_.detach();
    }
  }
}

void ProcessEventStream::join_threads() {
  for (std::thread& reader : readers_) {
    if (reader.joinable()) reader.join();
  }
  if (waiter_.joinable()) waiter_.join();
}

std::optional<ProcessEvent> ProcessEventStream::next() {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    // Decided before the queue is served: a grandchild that writes faster than the events are
    // taken would otherwise keep the run going for ever.
    if (!s.ending && s.exited) {
      const bool grace_over = s.caught_up_at && Clock::now() >= *s.caught_up_at + s.settings.grace;
      if (s.all_closed() || grace_over) s.begin_end();
    }
    if (!s.pending.empty()) {
      ProcessEvent event = std::move(s.pending.front());
      s.pending.pop_front();
      return event;
    }
    if (s.ended) return std::nullopt;
    if (s.ending) {
      // The readers are stopping (or done) and the exit is known: none of them blocks any more.
      lock.unlock();
      join_threads();
      lock.lock();
      if (!s.pending.empty()) continue;
      s.ended = true;
      return ProcessEvent{
          SidecarEventKind::Terminated, {}, s.exited ? s.exited->code : std::nullopt};
    }
    const std::uint64_t seen = s.changes;
    auto changed = [&] { return s.changes != seen; };
    if (!s.exited) {
      s.changed.wait(lock, changed);
      continue;
    }
    if (s.settings.waiting_after_exit) {
      lock.unlock();
      s.settings.waiting_after_exit();
      lock.lock();
    }
    if (s.caught_up_at) {
      s.changed.wait_until(lock, *s.caught_up_at + s.settings.grace, changed);
    } else {
      s.changed.wait(lock, changed);
    }
  }
}

Result<ChildWithEvents> start_with_events(ProcessOptions options, EventStreamSettings settings) {
  options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = true;
  Result<WakeSignal> stop = WakeSignal::create();
  if (!stop) return fail("cannot start " + display_path(options.program) + ": " + stop.error());
  Result<Process> started = Process::start(options);
  if (!started) return fail(started.error());

  ChildWithEvents child;
  child.process = std::make_shared<Process>(std::move(started).value());
  child.stdin_pipe = *child.process->take_stdin();
  auto shared =
      std::make_shared<Shared>(std::move(settings), std::move(stop).value(),
                               *child.process->take_stdout(), *child.process->take_stderr());
  child.events = std::make_shared<ProcessEventStream>(shared);
  ProcessEventStream& stream = *child.events;

  auto cannot_start = [&](const std::string& reason) {
    (void)child.process->terminate();
    (void)child.process->wait();
    child.events.reset();  // stops the readers that did start and closes the pipes
    return fail("cannot start a thread for the run: " + reason);
  };
  for (OutputSource& source : shared->sources) {
    Result<std::thread> reader = start_thread([shared, &source] { read_output(*shared, source); });
    if (!reader) return cannot_start(reader.error());
    stream.readers_.push_back(std::move(reader).value());
  }
  Result<std::thread> waiter =
      start_thread([shared, process = child.process] { wait_for_exit(*shared, *process); });
  if (!waiter) return cannot_start(waiter.error());
  stream.waiter_ = std::move(waiter).value();
  return child;
}

}  // namespace pellix
