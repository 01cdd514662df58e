// What every libcurl user here shares: one global initialisation and an owning easy handle.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

// Initialises libcurl once for the whole program; later calls answer the first outcome.
Status init_curl_once();

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// libcurl's sentence for `code`, then the error buffer's `detail` (without its line break) when
// there is one.
std::string curl_error_text(CURLcode code, std::string_view detail);

}  // namespace pellix
