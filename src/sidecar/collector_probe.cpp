#include "sidecar/collector_probe.h"

#include <cstdint>
#include <optional>
#include <string>

#include "api/http_client.h"
#include "base/json_text.h"
#include "platform/listen_owner.h"
#include "state/json_file.h"

namespace pellix {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::size_t kMaxDaemonAnswerBytes = 4 * 1024 * 1024;

// A port number a URL can carry.
std::optional<std::uint16_t> daemon_port(const json& record) {
  auto it = record.find("port");
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto port = it->get<std::uint64_t>();
    if (port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  }
  const auto port = it->get<std::int64_t>();
  if (port < 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

ordered_json probe_daemon(const json& record, std::chrono::milliseconds limit) {
  const std::optional<std::uint16_t> port = daemon_port(record);
  const std::optional<std::string> token = get_string(record, "local_token");
  if (!port || !token) return nullptr;
  // When the collector is not running, any account may listen on its port; the token goes only
  // to a socket of this user's own.
  if (loopback_listener_owner(*port) != ListenerOwner::ThisUser) return nullptr;

  HttpRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(*port) + "/status";
  request.headers = {{"Authorization", "Bearer " + *token}};
  request.timeout = limit;
  request.max_body_bytes = kMaxDaemonAnswerBytes;
  request.follow_redirects = false;
  Result<HttpResponse> response = http_send(request);
  if (!response || response->status < 200 || response->status > 299 || response->body_too_large) {
    return nullptr;
  }
  Result<ordered_json> answer = parse_ordered_json_text(response->body);
  if (!answer) return nullptr;
  return std::move(answer).value();
}

}  // namespace pellix
