// What every libcurl user here shares: one global initialisation and an owning easy handle.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "base/result.h"

namespace pellix {

// Initialises libcurl once for the whole program; later calls answer the first outcome.
Status init_curl_once();

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

}  // namespace pellix
