// A stand-in for a forward proxy on 127.0.0.1: it notes the request line of everything sent to
// it (absolute addresses and CONNECT alike) and answers plain requests itself, so an answer that
// came through it is easy to tell from one its server gave. Tunnels (CONNECT) are refused.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/server_thread.h"
#include "support/temp_dir.h"

namespace pellix::testing {

class FakeProxy {
 public:
  using Reply = std::function<void(const httplib::Request&, httplib::Response&)>;

  static constexpr const char* kAnswer = R"({"answered_by":"proxy"})";

  FakeProxy() {
    server_.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
          Reply reply;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(request.method + " " + request.target);
            if (request.has_header("Authorization")) ++with_credentials_;
            reply = reply_;
          }
          if (request.method == "CONNECT") {
            response.status = 502;
          } else {
            reply(request, response);
          }
          return httplib::Server::HandlerResponse::Handled;
        });
    thread_.emplace(server_);
  }

  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;

  // Set before any request is sent.
  void on_request(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(thread_->port()); }

  // "GET http://host/path", "CONNECT host:443", in order of arrival.
  std::vector<std::string> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // How many requests carried an Authorization header (its value is never kept).
  int with_credentials() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return with_credentials_;
  }

 private:
  httplib::Server server_;
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
  int with_credentials_ = 0;
  Reply reply_ = [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kAnswer, "application/json");
  };
  std::optional<ServerThread> thread_;  // last: stops before the rest goes
};

// Every proxy variable libcurl reads, cleared for the scope except those given, so the
// machine's own settings play no part.
class ProxyEnv {
 public:
  ProxyEnv(std::initializer_list<std::pair<std::string, std::string>> values) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      std::optional<std::string> value;
      for (const auto& [given, text] : values) {
        if (given == name) value = text;
      }
      vars_.push_back(std::make_unique<ScopedEnv>(name, value));
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace pellix::testing
