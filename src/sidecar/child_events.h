// A started child whose output arrives as line events: two reader threads cut stdout and stderr
// into pieces, a waiter notices the exit, and one consumer takes the events in order. The
// terminated event comes last, after every piece both streams delivered before they closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/process.h"
#include "sidecar/sidecar_event.h"

namespace pellix {

// How long the stream waits for the output pipes to close after the child has ended. A
// grandchild that inherited them may keep them open for ever; its later output is dropped.
inline constexpr std::chrono::milliseconds kOutputGraceAfterExit{250};

struct ProcessEvent {
  SidecarEventKind kind;
  std::string bytes;        // raw output piece, or the error text
  std::optional<int> code;  // terminated only
};

class ProcessEventStream {
 public:
  // `readers` output streams feed it, and the waiter of one child.
  explicit ProcessEventStream(int readers) : readers_open_(readers) {}

  // Blocks for the next event; absent once the terminated event has been taken.
  std::optional<ProcessEvent> next();

 private:
  friend class ChildEventsWorker;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ProcessEvent> pending_;
  int readers_open_ = 0;
  std::optional<ExitStatus> exited_;
  std::chrono::steady_clock::time_point exited_at_;
  bool closed_ = false;
};

struct ChildWithEvents {
  std::shared_ptr<Process> process;
  PipeWriter stdin_pipe;  // kept open while the run lasts; closing it ends the child's input
  std::shared_ptr<ProcessEventStream> events;
};

// Starts the child with all three streams on pipes (the options' pipe flags are overridden).
Result<ChildWithEvents> start_with_events(ProcessOptions options);

}  // namespace pellix
