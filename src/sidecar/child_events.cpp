#include "sidecar/child_events.h"

#include <array>
#include <thread>
#include <vector>

#include "sidecar/line_splitter.h"

namespace pellix {

// The threads that feed one stream; they hold the stream alive until they finish.
class ChildEventsWorker {
 public:
  static void read_output(std::shared_ptr<ProcessEventStream> stream, PipeReader pipe,
                          SidecarEventKind kind) {
    LineSplitter splitter;
    std::vector<std::string> pieces;
    std::array<char, 65536> buffer;
    for (;;) {
      Result<std::size_t> got = pipe.read(buffer);
      pieces.clear();
      if (!got) {
        splitter.finish(pieces);
        push_pieces(*stream, kind, pieces);
        push(*stream, {SidecarEventKind::Error, got.error(), std::nullopt});
        break;
      }
      if (*got == 0) {
        splitter.finish(pieces);
        push_pieces(*stream, kind, pieces);
        break;
      }
      splitter.feed(std::string_view(buffer.data(), *got), pieces);
      push_pieces(*stream, kind, pieces);
    }
    pipe.close();  // before the stream may report the end
    std::lock_guard<std::mutex> lock(stream->mutex_);
    --stream->readers_open_;
    stream->changed_.notify_all();
  }

  static void wait_for_exit(std::shared_ptr<ProcessEventStream> stream,
                            std::shared_ptr<Process> process) {
    Result<ExitStatus> status = process->wait();
    if (!status) push(*stream, {SidecarEventKind::Error, status.error(), std::nullopt});
    std::lock_guard<std::mutex> lock(stream->mutex_);
    stream->exited_ = status ? *status : ExitStatus{};
    stream->exited_at_ = std::chrono::steady_clock::now();
    stream->changed_.notify_all();
  }

 private:
  static void push_pieces(ProcessEventStream& stream, SidecarEventKind kind,
                          std::vector<std::string>& pieces) {
    if (pieces.empty()) return;
    std::lock_guard<std::mutex> lock(stream.mutex_);
    if (stream.closed_) return;
    for (std::string& piece : pieces) {
      stream.pending_.push_back({kind, std::move(piece), std::nullopt});
    }
    stream.changed_.notify_all();
  }

  static void push(ProcessEventStream& stream, ProcessEvent event) {
    std::lock_guard<std::mutex> lock(stream.mutex_);
    if (stream.closed_) return;
    stream.pending_.push_back(std::move(event));
    stream.changed_.notify_all();
  }
};

std::optional<ProcessEvent> ProcessEventStream::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!pending_.empty()) {
      ProcessEvent event = std::move(pending_.front());
      pending_.pop_front();
      return event;
    }
    if (closed_) return std::nullopt;
    if (exited_) {
      const bool drained = readers_open_ == 0;
      const auto deadline = exited_at_ + kOutputGraceAfterExit;
      if (drained || std::chrono::steady_clock::now() >= deadline) {
        closed_ = true;
        return ProcessEvent{SidecarEventKind::Terminated, {}, exited_->code};
      }
      changed_.wait_until(lock, deadline);
    } else {
      changed_.wait(lock);
    }
  }
}

Result<ChildWithEvents> start_with_events(ProcessOptions options) {
  options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = true;
  Result<Process> started = Process::start(options);
  if (!started) return fail(started.error());

  ChildWithEvents child;
  child.process = std::make_shared<Process>(std::move(started).value());
  child.stdin_pipe = *child.process->take_stdin();
  child.events = std::make_shared<ProcessEventStream>(2);

  std::thread(ChildEventsWorker::read_output, child.events, *child.process->take_stdout(),
              SidecarEventKind::Stdout)
      .detach();
  std::thread(ChildEventsWorker::read_output, child.events, *child.process->take_stderr(),
              SidecarEventKind::Stderr)
      .detach();
  std::thread(ChildEventsWorker::wait_for_exit, child.events, child.process).detach();
  return child;
}

}  // namespace pellix
