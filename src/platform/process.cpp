// The parts of child processes and their pipes that every system shares.
#include "platform/process.h"

#include <utility>

namespace pellix {

// Moves the pipe end out, and the move leaves stdin_ at kNoHandle, so a second call answers
// absent.
std::optional<PipeWriter> Process::take_stdin() {
  if (!stdin_.is_open()) return std::nullopt;
  return std::move(stdin_);
}

std::optional<PipeReader> Process::take_stdout() {
  if (!stdout_.is_open()) return std::nullopt;
  return std::move(stdout_);
}

std::optional<PipeReader> Process::take_stderr() {
  if (!stderr_.is_open()) return std::nullopt;
  return std::move(stderr_);
}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    // Closes the handle held so far before adopting the other's, so the old one is not leaked; a
    // self-move changes nothing.
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

}  // namespace pellix
