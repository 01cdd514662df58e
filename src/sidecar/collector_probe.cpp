/*
 * Reads the collector's port and local token from a record, sends an authorized GET for its status
 * to the loopback address, and returns the parsed body together with whether the socket belonged
 * to another account. A record without a usable port or token sends nothing, and any failed
 * request or unparsable answer leaves the status null.
 */
#include "sidecar/collector_probe.h"

#include <cstdint>
#include <optional>
#include <string>

#include "api/http_client.h"
#include "api/loopback_server.h"
#include "base/json_text.h"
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
  // Both branches keep only 0 to 65535, whether the number is stored as unsigned or signed, so
  // 70000 and -1 both give no port.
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

DaemonProbe probe_daemon(const json& record, std::chrono::milliseconds limit) {
  // This starting value is the answer on every early return: a null status and no other-user flag.
  DaemonProbe probe{nullptr, false};
  const std::optional<std::uint16_t> port = daemon_port(record);
  const std::optional<std::string> token = get_string(record, "local_token");
  if (!port || !token) return probe;

  HttpRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(*port) + "/status";
  request.headers = {{"Authorization", "Bearer " + *token}};
  request.timeout = limit;
  request.max_body_bytes = kMaxDaemonAnswerBytes;
  request.follow_redirects = false;
  // When the collector is not running, any account may listen on its port.
  SocketOwner owner = SocketOwner::Unknown;
  request.check_loopback_server = [&owner](const TcpConnection& connection) {
    return require_own_server(connection, &owner);
  };
  Result<HttpResponse> response = http_send(request);
  // The flag is set before the response is checked, so it is reported even when the request itself
  // failed.
  probe.port_of_other_user = owner == SocketOwner::OtherUser;
  // A transport failure, an answer outside 200 to 299, or a body over the 4 MiB cap leaves the
  // status null.
  if (!response || response->status < 200 || response->status > 299 || response->body_too_large) {
    return probe;
  }
  Result<ordered_json> answer = parse_ordered_json_text(response->body);
  // A body that is not valid JSON also leaves the status null.
  if (answer) probe.status = std::move(answer).value();
  return probe;
}

}  // namespace pellix
