// What every libcurl user here shares: the library, loaded and initialised once for the whole
// program, and an owning easy handle.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/curl_library.h"
#include "base/result.h"

namespace pellix {

// The door to libcurl: loads it on the first call (api/curl_library.h) and initialises it; later
// calls answer the first outcome. Fails with one sentence ("could not load libcurl.so.4: ...")
// when the library cannot be loaded, which every HTTP call then answers as its error. Safe to call
// from any thread.
Result<const CurlLibrary*> init_curl_once();

struct CurlEasyDeleter {
  const CurlLibrary* library = nullptr;
  void operator()(CURL* curl) const { library->easy_cleanup(curl); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// A new easy handle; empty when libcurl could not make one.
CurlEasy make_curl_easy(const CurlLibrary& library);

// The proxy rule of every transfer: the user's proxy settings (http_proxy, https_proxy,
// ALL_PROXY and their exceptions in NO_PROXY) apply, except that loopback addresses
// (127.0.0.0/8, ::1, localhost and its subdomains) are always reached directly, on every hop of
// a redirect chain too. A proxy must never see the local collector's token, nor the service
// token meant for a server on this machine. False when libcurl refuses the setting.
bool set_proxy_rule(const CurlLibrary& library, CURL* curl);

// libcurl's sentence for `code`, then the error buffer's `detail` (without its line break) when
// there is one.
std::string curl_error_text(const CurlLibrary& library, CURLcode code, std::string_view detail);

}  // namespace pellix
