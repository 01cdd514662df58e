// Child processes started straight from a program file, without a shell, with optional pipes
// to their standard streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace pellix {

struct ProcessOptions {
  // Run as given: never looked up on PATH; a relative path counts from the current folder.
  std::filesystem::path program;
  // The arguments after the program name (the child sees the program path as argument 0).
  std::vector<std::string> args;
  // Set in the child on top of our own environment; a name we already have gets this value.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // A stream that is not a pipe is connected to the null device.
  bool pipe_stdin = false;
  bool pipe_stdout = false;
  bool pipe_stderr = false;
};

struct ExitStatus {
  // The exit code; absent when the child was ended by a signal.
  std::optional<int> code;
};

// The system's handle of one pipe end (a descriptor here, a HANDLE on Windows).
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// Wakes the threads waiting in PipeReader::wait_readable on it; once raised it stays raised.
// Move-only.
class WakeSignal {
 public:
  static Result<WakeSignal> create();

  WakeSignal() = default;
  ~WakeSignal();
  WakeSignal(WakeSignal&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  WakeSignal& operator=(WakeSignal&& other) noexcept;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void raise();
  NativeHandle handle() const { return handle_; }

 private:
  explicit WakeSignal(NativeHandle handle) : handle_(handle) {}
  NativeHandle handle_ = kNoHandle;
};

enum class PipeReady {
  Readable,  // bytes, or the end of the stream, can be read without blocking
  Woken,     // the wake signal was raised
};

// Our reading end of a child's output pipe.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(NativeHandle handle) : handle_(handle) {}
  ~PipeReader() { close(); }
  PipeReader(PipeReader&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  bool is_open() const { return handle_ != kNoHandle; }
  // Blocks until some bytes arrive; answers how many were stored, 0 at the end of the stream.
  Result<std::size_t> read(std::span<char> buffer);
  // Blocks until the pipe can be read or `wake` is raised; the pipe comes first when both are.
  Result<PipeReady> wait_readable(const WakeSignal& wake) const;
  // Never blocks while this end has one reader: how many bytes were stored, 0 at the end of the
  // stream, absent when nothing is there yet.
  Result<std::optional<std::size_t>> read_ready(std::span<char> buffer);
  // How many bytes wait in the pipe now.
  Result<std::size_t> available() const;
  void close();

 private:
  NativeHandle handle_ = kNoHandle;
};

// Our writing end of a child's input pipe.
class PipeWriter {
 public:
  PipeWriter() = default;
  explicit PipeWriter(NativeHandle handle) : handle_(handle) {}
  ~PipeWriter() { close(); }
  PipeWriter(PipeWriter&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  PipeWriter& operator=(PipeWriter&& other) noexcept;
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  bool is_open() const { return handle_ != kNoHandle; }
  // Writes all the bytes, blocking while the pipe is full. A child that closed its end gives an
  // error, never a signal that would end this program.
  Status write(std::string_view bytes);
  // The child reads the end of its input once every copy of this end is closed.
  void close();

 private:
  NativeHandle handle_ = kNoHandle;
};

// One started child. Move-only.
//
// try_wait, wait and terminate may be called from different threads; the child is reaped
// exactly once, and terminate never signals a process after it has been reaped, so a reused
// process id is never touched.
//
// Dropping a Process closes every pipe end it still holds. The destructor never blocks and never
// stops the child: a child that has ended is reaped on the spot, and one still running is handed
// to a detached thread that waits for it, so it never stays behind as a zombie. Whoever wants the
// child gone calls terminate first.
class Process {
 public:
  // Fails with a sentence naming the program and the system's reason (missing file, not
  // executable, ...). Every descriptor we create is close-on-exec: the child gets its three
  // standard streams and nothing else of ours.
  static Result<Process> start(const ProcessOptions& options);

  Process();
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Does not block: absent while the child runs. Once it has ended, the same status every time.
  Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child ends, without keeping terminate from another thread out meanwhile.
  Result<ExitStatus> wait();
  // Kills the child at once (SIGKILL; TerminateProcess on Windows). A child that has already
  // ended is no error.
  Status terminate();

  // The pipe ends, each handed out once; absent when the stream is not a pipe or already taken.
  std::optional<PipeWriter> take_stdin();
  std::optional<PipeReader> take_stdout();
  std::optional<PipeReader> take_stderr();

  // -1 for a Process that holds no child (default-made or moved from).
  int pid() const;

 private:
  struct Child;
  void release();

  std::unique_ptr<Child> child_;
  PipeWriter stdin_;
  PipeReader stdout_;
  PipeReader stderr_;
};

}  // namespace pellix
