// pellix-web's HTTP side, on 127.0.0.1 only: the embedded page with the HTTP transport in
// front of its scripts, and the page's calls (WebCalls) under /api.
//
// Every request must name this server in Host, and an Origin header, when there is one, must be
// exactly this server's origin; otherwise 403. Every /api call carries the run's token in the
// X-Pellix-Token header (401 without it). The page and its files need the token too: as
// `?token=` on the first load, which also sets the HttpOnly SameSite=Strict cookie
// `pellix_web_{port}` that the page's own relative addresses then carry.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "page/assets.h"
#include "web/web_calls.h"

namespace pellix {

struct WebServerSetup {
  std::span<const EmbeddedAsset> assets;
  std::string token;
  std::string_view transport_script;
  // How long one events call waits for a message before it answers an empty list.
  std::chrono::milliseconds poll_wait{20000};
};

class WebServer {
 public:
  // `calls` must outlive the server.
  WebServer(WebCalls& calls, WebServerSetup setup);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1 at `port`, or at a free port for 0; answers the port.
  Result<int> bind(int port);
  // http://127.0.0.1:{port}/?token={token}
  std::string page_address() const;
  // Serves until stop(); run it on a thread of its own.
  void serve();
  // Whether serve() has started accepting connections.
  bool serving() const;
  // Answers the waiting events calls, stops accepting and lets serve() return once the calls
  // in progress have answered.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pellix
