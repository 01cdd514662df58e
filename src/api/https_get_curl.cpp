#include <algorithm>
#include <limits>
#include <memory>

#include "api/curl_easy.h"
#include "api/https_get.h"
#include "api/url_origin.h"
#include "base/version.h"

namespace pellix {
namespace {

constexpr long kMaxRedirects = 10;

struct Transfer {
  const CurlLibrary* lib = nullptr;
  CURL* curl = nullptr;
  const HttpsGetSink* sink = nullptr;
  std::uint64_t limit = 0;
  std::uint64_t received = 0;
  bool started = false;
  bool too_large = false;
  bool stopped = false;
  bool failed_status = false;
};

bool is_success(long status) {
  return status >= 200 && status < 300;
}

std::optional<std::uint64_t> announced_length(const Transfer& transfer) {
  curl_off_t length = -1;
  if (transfer.lib->easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
          CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

void start(Transfer& transfer) {
  transfer.started = true;
  if (transfer.sink->started) transfer.sink->started(announced_length(transfer));
}

std::size_t write_piece(char* data, std::size_t size, std::size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  long status = 0;
  transfer.lib->easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) {
    // An error page is of no use; the status alone is the answer.
    transfer.failed_status = true;
    return 0;  // anything but `length` stops the transfer
  }
  if (length > transfer.limit - transfer.received) {
    transfer.too_large = true;
    return 0;
  }
  if (!transfer.started) start(transfer);
  transfer.received += length;
  if (transfer.sink->piece && !transfer.sink->piece(std::string_view(data, length))) {
    transfer.stopped = true;
    return 0;
  }
  return length;
}

long as_long(long long value) {
  return static_cast<long>(std::clamp<long long>(value, 1, std::numeric_limits<long>::max()));
}

}  // namespace

Result<HttpsGetAnswer> https_get(const HttpsGetRequest& request, const HttpsGetSink& sink) {
  Result<const CurlLibrary*> init = init_curl_once();
  if (!init) return fail(init.error());
  const CurlLibrary& lib = **init;
  Result<UrlOrigin> origin = url_origin(request.url);
  if (!origin) return fail(origin.error());
  if (origin->scheme != "https") return fail("only https addresses are allowed");

  CurlEasy curl = make_curl_easy(lib);
  if (!curl) return fail("the HTTP client could not start");
  const auto set = [&](CURLoption option, auto value) {
    return lib.easy_setopt(curl.get(), option, value) == CURLE_OK;
  };
  Transfer transfer;
  transfer.lib = &lib;
  transfer.curl = curl.get();
  transfer.sink = &sink;
  transfer.limit = request.max_body_bytes;
  char detail[CURL_ERROR_SIZE] = {};
  const std::string user_agent = "pellix-desktop/" + std::string(kAppVersion);
  // A limit beyond a year is no limit; capping it keeps the number in range.
  const long long timeout_ms = std::min<long long>(
      request.timeout.count(), std::chrono::milliseconds(std::chrono::hours(24 * 365)).count());

  bool ok = set(CURLOPT_URL, request.url.c_str()) && set(CURLOPT_NOSIGNAL, 1L) &&
            set(CURLOPT_ERRORBUFFER, detail) && set(CURLOPT_PROTOCOLS_STR, "https") &&
            set(CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(CURLOPT_FOLLOWLOCATION, 1L) &&
            set(CURLOPT_MAXREDIRS, kMaxRedirects) && set_proxy_rule(lib, curl.get()) &&
            set(CURLOPT_HTTPGET, 1L) && set(CURLOPT_USERAGENT, user_agent.c_str()) &&
            set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
            set(CURLOPT_TIMEOUT_MS, as_long(timeout_ms)) &&
            set(CURLOPT_WRITEFUNCTION, &write_piece) && set(CURLOPT_WRITEDATA, &transfer);
  if (request.max_body_bytes < static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max())) {
    // Stops before reading a body whose announced length is already too large.
    ok = ok && set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  }
  if (!request.ca_file.empty()) ok = ok && set(CURLOPT_CAINFO, request.ca_file.c_str());
  if (!ok) return fail("the HTTP client does not support a needed option");

  const CURLcode code = lib.easy_perform(curl.get());
  HttpsGetAnswer answer;
  lib.easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  answer.too_large = transfer.too_large || code == CURLE_FILESIZE_EXCEEDED;
  answer.stopped = transfer.stopped;
  if (answer.too_large || answer.stopped || transfer.failed_status) return answer;
  if (code != CURLE_OK) return fail(curl_error_text(lib, code, detail));
  if (is_success(answer.status) && !transfer.started) start(transfer);  // an empty body
  return answer;
}

}  // namespace pellix
