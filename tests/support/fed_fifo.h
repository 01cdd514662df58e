// A named pipe in place of a file, with a writer that hands `content` to the first reader. A
// reader that wrongly opens the pipe gets the content (and the test sees it) instead of
// hanging; a reader that refuses pipes leaves the writer waiting until the pipe goes.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace pellix::testing {

class FedFifo {
 public:
  FedFifo(std::filesystem::path path, std::string content)
      : path_(std::move(path)), content_(std::move(content)) {
    std::filesystem::create_directories(path_.parent_path());
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    writer_ = std::thread([this] {
      // A reader that opens and closes at once must not end the test run with SIGPIPE.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
      if (fd < 0) return;
      (void)!::write(fd, content_.data(), content_.size());
      ::close(fd);
    });
  }

  ~FedFifo() {
    // Lets a writer still waiting for a reader go on, into the pipe's buffer.
    const int release = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (release >= 0) ::close(release);
  }

  FedFifo(const FedFifo&) = delete;
  FedFifo& operator=(const FedFifo&) = delete;

 private:
  std::filesystem::path path_;
  std::string content_;
  std::thread writer_;
};

}  // namespace pellix::testing
