#include "web/web_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <utility>

#include "web/web_page.h"
#include "web/web_token.h"

namespace pellix {

namespace {

constexpr const char* kTokenHeader = "X-Pellix-Token";
// With its parameter, which keeps the HTTP library from compressing the answers: on loopback that
// only costs time, 100 to 300 ms for an events answer of a thousand lines.
constexpr const char* kJson = "application/json; charset=utf-8";

// Headers every answer carries: nothing is cached, sniffed, embedded elsewhere or referred on.
void set_common_headers(httplib::Response& response) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Cross-Origin-Resource-Policy", "same-origin");
  response.set_header("Referrer-Policy", "no-referrer");
}

void refuse(httplib::Response& response, int status, const std::string& sentence) {
  response.status = status;
  set_common_headers(response);
  response.set_content(sentence + "\n", "text/plain; charset=utf-8");
}

// The value of the cookie `name` in a Cookie header; empty when it is not there.
std::string cookie_value(const std::string& header, std::string_view name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string_view pair(header.data() + start, end - start);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return "";
}

}  // namespace

struct WebServer::Impl {
  Impl(WebCalls& c, WebServerSetup s) : calls(c), setup(std::move(s)) {}

  WebCalls& calls;
  WebServerSetup setup;
  httplib::Server server;
  int port = 0;
  std::string own_host;    // 127.0.0.1:{port}
  std::string own_origin;  // http://127.0.0.1:{port}
  std::string cookie_name;

  // One header of that name, holding exactly `wanted`.
  static bool single_header_is(const httplib::Request& request, const char* name,
                               const std::string& wanted) {
    return request.get_header_value_count(name) == 1 && request.get_header_value(name) == wanted;
  }

  httplib::Server::HandlerResponse check_sender(const httplib::Request& request,
                                                httplib::Response& response) const {
    if (!single_header_is(request, "Host", own_host)) {
      refuse(response, 403, "This server answers requests for " + own_host + " only.");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (request.has_header("Origin") && !single_header_is(request, "Origin", own_origin)) {
      refuse(response, 403, "This server answers its own page only.");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  bool has_token_header(const httplib::Request& request) const {
    return request.get_header_value_count(kTokenHeader) == 1 &&
           same_secret(request.get_header_value(kTokenHeader), setup.token);
  }

  bool has_token_parameter(const httplib::Request& request) const {
    return request.get_param_value_count("token") == 1 &&
           same_secret(request.get_param_value("token"), setup.token);
  }

  bool has_token_cookie(const httplib::Request& request) const {
    for (std::size_t i = 0; i < request.get_header_value_count("Cookie"); ++i) {
      if (same_secret(cookie_value(request.get_header_value("Cookie", i), cookie_name),
                      setup.token)) {
        return true;
      }
    }
    return false;
  }

  // An /api handler: the token header first, then the call's JSON answer.
  httplib::Server::Handler api(std::function<WebAnswer(const httplib::Request&)> call) {
    return [this, call = std::move(call)](const httplib::Request& request,
                                          httplib::Response& response) {
      if (!has_token_header(request)) {
        refuse(response, 401, "This call needs the run's token in X-Pellix-Token.");
        return;
      }
      WebAnswer answer = call(request);
      response.status = answer.status;
      set_common_headers(response);
      response.set_content(std::move(answer.body), kJson);
    };
  }

  void serve_file(const httplib::Request& request, httplib::Response& response) const {
    const bool by_parameter = has_token_parameter(request);
    if (!by_parameter && !has_token_cookie(request)) {
      refuse(response, 401, "Open the address pellix-web printed: it carries the run's token.");
      return;
    }
    std::string body;
    std::string mime;
    if (request.path == kWebTransportPath) {
      body = std::string(setup.transport_script);
      mime = "text/javascript; charset=utf-8";
    } else {
      const EmbeddedAsset* asset = find_asset(setup.assets, request.path);
      if (asset == nullptr && request.path == "/favicon.ico") {
        // Browsers ask for it on their own; the page names its icons itself.
        response.status = 204;
        set_common_headers(response);
        return;
      }
      if (asset == nullptr) {
        refuse(response, 404, "Not found.");
        return;
      }
      Result<std::string> bytes = decompress_asset(*asset);
      if (!bytes) {
        refuse(response, 500, bytes.error());
        return;
      }
      body = std::move(bytes).value();
      mime = std::string(asset->mime_type);
      if (asset->path == "/index.html") body = inject_web_transport(body, setup.token);
    }
    set_common_headers(response);
    response.set_header("Content-Security-Policy", web_content_security_policy());
    if (by_parameter) {
      response.set_header("Set-Cookie",
                          cookie_name + "=" + setup.token + "; Path=/; HttpOnly; SameSite=Strict");
    }
    response.set_content(std::move(body), mime.c_str());
  }

  void add_routes() {
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
          return check_sender(request, response);
        });
    server.Post("/api/invoke", api([this](const httplib::Request& request) {
                  return calls.invoke(request.body);
                }));
    server.Post("/api/shell",
                api([this](const httplib::Request& request) { return calls.shell(request.body); }));
    server.Post("/api/updater", api([this](const httplib::Request& request) {
                  return calls.updater(request.body);
                }));
    server.Post("/api/events", api([this](const httplib::Request& request) {
                  return calls.events(request.body, setup.poll_wait);
                }));
    server.Post("/api/close_channel", api([this](const httplib::Request& request) {
                  return calls.close_channel(request.body);
                }));
    server.Get("/api/recorded", api([this](const httplib::Request&) { return calls.recorded(); }));
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      serve_file(request, response);
    });
  }
};

WebServer::WebServer(WebCalls& calls, WebServerSetup setup)
    : impl_(std::make_unique<Impl>(calls, std::move(setup))) {
  // Long polls and idle browser connections each hold a worker; waiting polls take at most half
  // of them (EventQueueLimits::waiting_fetches).
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // An idle connection keeps stop() waiting this long at most.
  impl_->server.set_keep_alive_timeout(1);
  impl_->server.set_keep_alive_max_count(1000);
  impl_->server.set_payload_max_length(16 << 20);
  // The library's default also sets SO_REUSEPORT, which would let a second server share the
  // port and take some of the page's connections.
  impl_->server.set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  impl_->add_routes();
}

WebServer::~WebServer() = default;

Result<int> WebServer::bind(int port) {
  Impl& s = *impl_;
  if (port == 0) {
    port = s.server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return fail("could not bind a port on 127.0.0.1");
  } else if (!s.server.bind_to_port("127.0.0.1", port)) {
    return fail("could not bind 127.0.0.1:" + std::to_string(port));
  }
  s.port = port;
  s.own_host = "127.0.0.1:" + std::to_string(port);
  s.own_origin = "http://" + s.own_host;
  s.cookie_name = "pellix_web_" + std::to_string(port);
  return port;
}

std::string WebServer::page_address() const {
  return impl_->own_origin + "/?token=" + impl_->setup.token;
}

void WebServer::serve() {
  impl_->server.listen_after_bind();
}

bool WebServer::serving() const {
  return impl_->server.is_running();
}

void WebServer::stop() {
  impl_->calls.shut_down();
  impl_->server.stop();
}

}  // namespace pellix
