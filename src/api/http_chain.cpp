/*
 * Rules shared by clients that follow redirects themselves. They cover case-blind header names,
 * header validation, the chain's deadline and first origin, checks on a redirect target, and the
 * method change a redirect forces. A client runs start_chain once per request. It then uses
 * is_redirect, remove_headers and apply_redirect_method for each hop it follows.
 */
#include "api/http_chain.h"

#include <algorithm>

namespace pellix {

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Only ASCII A–Z are folded; every other byte must match exactly. std::equal with both ranges
    // also requires equal lengths.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

void remove_headers(Headers& headers, std::initializer_list<std::string_view> names) {
  // Removes every header matching any of the names, keeping the order of the rest.
  std::erase_if(headers, [&](const auto& header) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return same_name(header.first, name); });
  });
}

namespace {

// A header line may not end early or carry a second header.
constexpr std::string_view kLineBreaks("\r\n\0", 3);

}  // namespace

// kLineBreaks is built with an explicit length of 3, so NUL counts as a line break too. A colon is
// rejected only in names.
Status check_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || name.find_first_of(kLineBreaks) != std::string::npos ||
        name.find(':') != std::string::npos) {
      return fail("a request header has an invalid name");
    }
    if (value.find_first_of(kLineBreaks) != std::string::npos) {
      return fail("the request header " + name + " contains a line break");
    }
  }
  return ok_status();
}

Result<ChainStart> start_chain(const HttpRequest& request) {
  if (request.method.empty()) return fail("the request has no method");
  if (Status headers = check_headers(request.headers); !headers) return fail(headers.error());
  // Capping at a year keeps now() plus the limit in range. For example, milliseconds::max added to
  // now() would overflow.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::min<std::chrono::milliseconds>(request.timeout, std::chrono::hours(24 * 365));
  Result<UrlOrigin> origin = url_origin(request.url);
  if (!origin) return fail(origin.error());
  return ChainStart{deadline, std::move(origin).value()};
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<UrlOrigin> redirect_origin(int followed, const std::string& url,
                                  std::initializer_list<std::string_view> schemes) {
  // `followed` counts the redirects already taken. With a limit of 10, asking for the eleventh
  // fails.
  if (followed >= kMaxHttpRedirects) {
    return fail("too many redirects: Maximum (" + std::to_string(kMaxHttpRedirects) +
                ") redirects followed");
  }
  Result<UrlOrigin> next = url_origin(url);
  if (!next) return fail("the answer redirects to an invalid address: " + next.error());
  if (std::find(schemes.begin(), schemes.end(), next->scheme) == schemes.end()) {
    return fail("the answer redirects to a " + next->scheme + " address");
  }
  return next;
}

void apply_redirect_method(long status, Hop& hop) {
  // 307 and 308 never change the request. 303 keeps HEAD, and 301 or 302 change only POST, so a
  // PUT answered with 301 stays a PUT with its body.
  const bool to_get = (status == 303 && hop.method != "HEAD") ||
                      ((status == 301 || status == 302) && hop.method == "POST");
  if (!to_get) return;
  hop.method = "GET";
  hop.body.clear();
  remove_headers(hop.headers, {"Content-Type", "Content-Length", "Content-Encoding",
                               "Content-Language", "Content-Location"});
}

}  // namespace pellix
