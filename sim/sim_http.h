// The stand-ins' one HTTP client: plain http to this machine, no redirects followed.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "sim_result.h"

namespace pellix::sim {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// Sends `method` to `url` (an "http://host:port/path" address). Only transport failures are
// errors.
Result<HttpAnswer> http_call(const std::string& method, const std::string& url,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             const std::string& body, std::chrono::milliseconds timeout);

// Whether `url` is an http address on this machine (127.0.0.0/8, ::1 or localhost).
bool is_loopback_http(const std::string& url);

// The text without its trailing slashes.
std::string trim_trailing_slashes(std::string text);

}  // namespace pellix::sim
