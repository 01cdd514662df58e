#include <memory>

#include "api/curl_easy.h"
#include "api/url_origin.h"
#include "base/ascii.h"

namespace pellix {
namespace {

struct UrlDeleter {
  const CurlLibrary* library = nullptr;
  void operator()(CURLU* url) const { library->url_cleanup(url); }
};

Result<std::string> url_part(const CurlLibrary& lib, CURLU* url, CURLUPart part,
                             unsigned int flags) {
  char* text = nullptr;
  const CURLUcode code = lib.url_get(url, part, &text, flags);
  if (code != CURLUE_OK) return fail(lib.url_strerror(code));
  std::string out = text;
  lib.free(text);
  return out;
}

}  // namespace

Result<UrlOrigin> url_origin(const std::string& url) {
  // The parser is libcurl's, so loading it is the first step of reading an address.
  Result<const CurlLibrary*> init = init_curl_once();
  if (!init) return fail(init.error());
  const CurlLibrary& lib = **init;
  std::unique_ptr<CURLU, UrlDeleter> handle(lib.url(), UrlDeleter{&lib});
  if (!handle) return fail("out of memory while reading an address");
  const CURLUcode code = lib.url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return fail(lib.url_strerror(code));

  Result<std::string> scheme = url_part(lib, handle.get(), CURLUPART_SCHEME, 0);
  if (!scheme) return fail(scheme.error());
  Result<std::string> host = url_part(lib, handle.get(), CURLUPART_HOST, 0);
  if (!host) return fail(host.error());
  Result<std::string> port = url_part(lib, handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return fail(port.error());
  return UrlOrigin{ascii_lower(*scheme), ascii_lower(*host), *port};
}

}  // namespace pellix
