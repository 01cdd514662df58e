// A started child whose output arrives as line events: two reader threads cut stdout and stderr
// into pieces, a waiter notices the exit, and one consumer takes the events in order. The
// terminated event comes last, after every piece the child itself wrote.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/process.h"
#include "sidecar/sidecar_event.h"

namespace pellix {

// How long the stream waits for the output pipes to close once everything the child wrote before
// it ended has been read. A grandchild that inherited them may keep them open for ever; what it
// writes after that is dropped.
inline constexpr std::chrono::milliseconds kOutputGraceAfterExit{250};

struct ProcessEvent {
  SidecarEventKind kind;
  std::string bytes;        // raw output piece, or the error text
  std::optional<int> code;  // terminated only
};

struct EventStreamSettings {
  std::chrono::milliseconds grace = kOutputGraceAfterExit;
  // Test seams: run on each reader thread before it first reads, and by `next` each time it is
  // about to wait for output after the child has ended.
  std::function<void()> before_reading;
  std::function<void()> waiting_after_exit;
};

struct ChildWithEvents;

class ProcessEventStream {
 public:
  struct Shared;

  explicit ProcessEventStream(std::shared_ptr<Shared> shared);
  // A stream dropped before its end stops reading and closes the pipes; the child is left alone.
  ~ProcessEventStream();
  ProcessEventStream(const ProcessEventStream&) = delete;
  ProcessEventStream& operator=(const ProcessEventStream&) = delete;

  // Blocks for the next event; absent once the terminated event has been taken. When it hands
  // out the terminated event, the reader threads have ended and the pipes are closed. One
  // consumer only.
  std::optional<ProcessEvent> next();

 private:
  friend Result<ChildWithEvents> start_with_events(ProcessOptions options,
                                                   EventStreamSettings settings);
  void join_threads();

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> readers_;
  std::thread waiter_;
};

struct ChildWithEvents {
  std::shared_ptr<Process> process;
  PipeWriter stdin_pipe;  // kept open while the run lasts; closing it ends the child's input
  std::shared_ptr<ProcessEventStream> events;
};

// Starts the child with all three streams on pipes (the options' pipe flags are overridden).
// When a thread for it cannot be started, the child is stopped and waited for, and the answer is
// "cannot start a thread for the run: {reason}".
Result<ChildWithEvents> start_with_events(ProcessOptions options,
                                          EventStreamSettings settings = {});

}  // namespace pellix
