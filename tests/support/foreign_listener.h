// A socket listening on 127.0.0.1 that belongs to another account (nobody, 65534): a child
// process drops to that account, listens at a free port and counts the connections it is
// offered until the test stops it. Needs root; `started()` is false otherwise.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace pellix::testing {

class ForeignListener {
 public:
  static constexpr unsigned kNobody = 65534;

  ForeignListener() {
    int report[2], stop[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    if (::pipe2(stop, O_CLOEXEC) != 0) {
      ::close(report[0]);
      ::close(report[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child keeps only its own ends, so closing the test's end of `stop` reaches it.
      ::close(report[0]);
      ::close(stop[1]);
      run_child(report[1], stop[0]);  // never returns
    }
    ::close(report[1]);
    ::close(stop[0]);
    report_ = report[0];
    stop_ = stop[1];
    if (pid_ < 0) return;
    started_ = read_all(report_, &port_, sizeof port_);
  }

  ~ForeignListener() { (void)stop(); }

  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  bool started() const { return started_; }
  std::uint16_t port() const { return port_; }

  // Ends the child: the number of connections it was offered, or -1 when it could not tell.
  int stop() {
    if (stop_ >= 0) {
      ::close(stop_);
      stop_ = -1;
    }
    int offered = -1;
    unsigned char count = 0;
    if (report_ >= 0) {
      if (started_ && read_all(report_, &count, 1)) offered = count;
      ::close(report_);
      report_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return offered;
  }

 private:
  static bool read_all(int fd, void* to, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(to);
    while (size > 0) {
      const ssize_t got = ::read(fd, bytes, size);
      if (got <= 0) return false;
      bytes += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // Only async-signal-safe calls: the test process has other threads.
  [[noreturn]] static void run_child(int report, int stop) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::_exit(3);
    }
    const std::uint16_t port = ntohs(address.sin_port);
    if (::write(report, &port, sizeof port) != sizeof port) ::_exit(4);
    unsigned char offered = 0;
    pollfd watched[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
      if (::poll(watched, 2, -1) < 0) continue;
      if (watched[1].revents != 0) break;  // the test closed its end
      if ((watched[0].revents & POLLIN) != 0) {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection >= 0) {
          ++offered;
          ::close(connection);
        }
      }
    }
    (void)!::write(report, &offered, 1);
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int report_ = -1;
  int stop_ = -1;
  bool started_ = false;
  std::uint16_t port_ = 0;
};

}  // namespace pellix::testing
