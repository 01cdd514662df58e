#include <curl/curl.h>

#include <memory>

#include "api/url_origin.h"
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

}  // namespace pellix
