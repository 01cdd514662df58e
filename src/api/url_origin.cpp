#include "api/url_origin.h"

#include <curl/curl.h>

#include <memory>

#include "base/ascii.h"

namespace pellix {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

Result<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, part, &text, flags);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  std::string out = text;
  curl_free(text);
  return out;
}

// Four decimal numbers of at most 255 separated by dots, the first being 127.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t pos = 0;
  int first = -1;
  while (parts < 4) {
    std::size_t digits = 0;
    int value = 0;
    while (pos < host.size() && host[pos] >= '0' && host[pos] <= '9' && digits < 3) {
      value = value * 10 + (host[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (parts < 4) {
      if (pos >= host.size() || host[pos] != '.') return false;
      ++pos;
    }
  }
  return pos == host.size() && first == 127;
}

}  // namespace

Result<UrlOrigin> url_origin(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return fail("out of memory while reading an address");
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));

  Result<std::string> scheme = url_part(handle.get(), CURLUPART_SCHEME, 0);
  if (!scheme) return fail(scheme.error());
  Result<std::string> host = url_part(handle.get(), CURLUPART_HOST, 0);
  if (!host) return fail(host.error());
  Result<std::string> port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return fail(port.error());
  return UrlOrigin{ascii_lower(*scheme), ascii_lower(*host), *port};
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

}  // namespace pellix
