// Runs a cpp-httplib server (plain or TLS) on 127.0.0.1 at a free port (or at `port`) on its
// own thread, and stops and joins it when it goes. Start it once the server's routes are set.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace pellix::testing {

class ServerThread {
 public:
  explicit ServerThread(httplib::Server& server, int port = 0) : server_(server) {
    port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                      : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) {
      ADD_FAILURE() << "cannot bind a port on 127.0.0.1";
      return;
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing until the accept loop runs, so wait for it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server_.is_running()) ADD_FAILURE() << "the local server did not start";
  }

  ~ServerThread() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // The bound port, or -1 when binding failed.
  int port() const { return port_; }

 private:
  httplib::Server& server_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace pellix::testing
