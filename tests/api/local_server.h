// A cpp-httplib server on 127.0.0.1 at a free port, on its own thread, that notes every request
// before the test's reply is written.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/server_thread.h"

namespace pellix::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;  // names compared without case

  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class LocalServer {
 public:
  using Reply = std::function<void(const httplib::Request&, httplib::Response&)>;

  // At a free port, or at `port`.
  explicit LocalServer(int port = 0) {
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      Reply reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({request.method, request.path, request.body, request.headers});
        reply = reply_;
      }
      reply(request, response);
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    server_.Put(".*", handle);
    thread_.emplace(server_, port);
  }

  ~LocalServer() { release(); }  // lets hanging handlers end before the server stops

  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Set before any request is sent.
  void on_request(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }

  int port() const { return thread_->port(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  std::vector<SeenRequest> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // For handlers that hang: blocks until the test ends (or a long safety limit).
  void wait_for_release() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
  }

  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  httplib::Server server_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<SeenRequest> seen_;
  Reply reply_ = [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  };
  std::optional<ServerThread> thread_;  // last: stops before the rest goes
};

}  // namespace pellix::testing
