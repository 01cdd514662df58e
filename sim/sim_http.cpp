/*
 * Parses plain http addresses into host, port and path, tells whether one names this machine, and
 * sends a single GET or POST through cpp-httplib. One timeout covers connecting, reading and
 * writing. split_http_url feeds both is_loopback_http and http_call, so an address it refuses is
 * neither loopback nor callable.
 */
#include "sim_http.h"

#include <httplib.h>

#include <cctype>
#include <optional>

namespace pellix::sim {

namespace {

struct UrlParts {
  std::string host;  // as written, brackets of an IPv6 address removed
  int port = 80;
  std::string path;  // "/" at least
};

std::optional<UrlParts> split_http_url(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
  }
  const std::string rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find_first_of("/?#");
  const std::string authority = rest.substr(0, slash);
  UrlParts parts;
  parts.path = slash == std::string::npos ? "/" : rest.substr(slash);
  // An address with user information (an "@") is refused.
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  std::string port_text;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      // After the closing bracket only ":port" may follow, so "[::1]x" is refused.
      if (authority[close + 1] != ':') return std::nullopt;
      port_text = authority.substr(close + 2);
    }
  } else {
    const std::size_t colon = authority.find(':');
    parts.host = authority.substr(0, colon);
    if (colon != std::string::npos) port_text = authority.substr(colon + 1);
  }
  // An empty port, as in "localhost:", keeps 80. The five-digit limit keeps stoi within range.
  if (!port_text.empty()) {
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    parts.port = std::stoi(port_text);
  }
  // The host is lower-cased so "LOCALHOST" still counts as loopback.
  for (char& c : parts.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return parts;
}

bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

bool is_loopback_http(const std::string& url) {
  std::optional<UrlParts> parts = split_http_url(url);
  return parts && loopback_host(parts->host);
}

std::string trim_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

Result<HttpAnswer> http_call(const std::string& method, const std::string& url,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             const std::string& body, std::chrono::milliseconds timeout) {
  std::optional<UrlParts> parts = split_http_url(url);
  if (!parts) return fail(url + " is not an http address");
  httplib::Client client(parts->host, parts->port);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  // Redirects are returned as answers rather than followed, so a call never leaves the address it
  // was given.
  client.set_follow_location(false);
  httplib::Headers sent;
  std::string content_type = "application/json";
  for (const auto& [name, value] : headers) {
    // Content-Type goes to Post separately and defaults to JSON. Only this exact spelling is taken
    // out of the headers.
    if (name == "Content-Type") {
      content_type = value;
    } else {
      sent.emplace(name, value);
    }
  }
  // Any method other than "POST" is sent as GET, and the body is then unused.
  httplib::Result answer = method == "POST" ? client.Post(parts->path, sent, body, content_type)
                                            : client.Get(parts->path, sent);
  // Only a missing answer is a failure; every HTTP status, 500 included, comes back as a value.
  if (!answer) return fail(httplib::to_string(answer.error()));
  return HttpAnswer{answer->status, answer->body};
}

}  // namespace pellix::sim
