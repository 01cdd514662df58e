// A socket listening on 127.0.0.1 (or on "::", IPv6 only) that belongs to another account
// (nobody, 65534): a child process drops to that account, listens at a free port, accepts every
// connection and counts the bytes sent to it until the test stops it. Needs root; `started()`
// is false otherwise.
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

  enum class Bind { Loopback4, AnyIpv6Only };

  explicit ForeignListener(Bind bind = Bind::Loopback4) {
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
      run_child(bind, report[1], stop[0]);  // never returns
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

  // Ends the child: the number of bytes sent to it, or -1 when it could not tell.
  long stop() {
    if (stop_ >= 0) {
      ::close(stop_);
      stop_ = -1;
    }
    long received = -1;
    std::uint32_t count = 0;
    if (report_ >= 0) {
      if (started_ && read_all(report_, &count, sizeof count)) received = count;
      ::close(report_);
      report_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return received;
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

  static int listen_as(Bind bind, std::uint16_t& port) {
    if (bind == Bind::Loopback4) {
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
          ::listen(listener, 8) != 0 ||
          ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
      }
      port = ntohs(address.sin_port);
      return listener;
    }
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    if (listener < 0 || ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return -1;
    }
    port = ntohs(address.sin6_port);
    return listener;
  }

  // Only async-signal-safe calls: the test process has other threads.
  [[noreturn]] static void run_child(Bind bind, int report, int stop) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    std::uint16_t port = 0;
    const int listener = listen_as(bind, port);
    if (listener < 0) ::_exit(3);
    if (::write(report, &port, sizeof port) != sizeof port) ::_exit(4);
    std::uint32_t received = 0;
    pollfd watched[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
      if (::poll(watched, 2, -1) < 0) continue;
      if (watched[1].revents != 0) break;  // the test closed its end
      if ((watched[0].revents & POLLIN) == 0) continue;
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) continue;
      // Everything the client sends, until it closes or stays silent for 2 s.
      pollfd incoming{connection, POLLIN, 0};
      char buffer[4096];
      while (::poll(&incoming, 1, 2000) > 0) {
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        received += static_cast<std::uint32_t>(got);
      }
      ::close(connection);
    }
    (void)!::write(report, &received, sizeof received);
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int report_ = -1;
  int stop_ = -1;
  bool started_ = false;
  std::uint16_t port_ = 0;
};

}  // namespace pellix::testing
