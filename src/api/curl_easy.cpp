#include "api/curl_easy.h"

#include <optional>

#include "platform/env.h"

namespace pellix {

Result<const CurlLibrary*> init_curl_once() {
  // Initialised once, by the first caller, while any others wait (a static's initialisation is).
  static const Result<CurlLibrary> loaded = []() -> Result<CurlLibrary> {
    Result<CurlLibrary> library = load_curl_library(kCurlLibraryName);
    if (!library) return library;
    const curl_version_info_data* info = library->version_info(CURLVERSION_NOW);
    if (info == nullptr) return fail("libcurl does not tell its version");
    if (Status recent = check_curl_version(info->version_num); !recent) return fail(recent.error());
    const CURLcode code = library->global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return fail(library->easy_strerror(code));
    return library;
  }();
  if (!loaded) return fail(loaded.error());
  return &loaded.value();
}

CurlEasy make_curl_easy(const CurlLibrary& library) {
  return CurlEasy(library.easy_init(), CurlEasyDeleter{&library});
}

namespace {

// The exceptions handed to libcurl: the user's own, then loopback.
std::string no_proxy_list(const std::optional<std::string>& user_list) {
  constexpr std::string_view kLoopback = "localhost,127.0.0.0/8,::1";
  if (!user_list || user_list->empty()) return std::string(kLoopback);
  if (*user_list == "*") return "*";  // no proxy for anything already
  return *user_list + "," + std::string(kLoopback);
}

}  // namespace

bool set_proxy_rule(const CurlLibrary& library, CURL* curl) {
  // Setting the exceptions replaces those libcurl would take from the environment, so the
  // user's own come first, read the way libcurl reads them (the lower-case name wins).
  std::optional<std::string> user_list = env_text("no_proxy");
  if (!user_list) user_list = env_text("NO_PROXY");
  const std::string list = no_proxy_list(user_list);
  return library.easy_setopt(curl, CURLOPT_NOPROXY, list.c_str()) == CURLE_OK;  // libcurl copies it
}

std::string curl_error_text(const CurlLibrary& library, CURLcode code, std::string_view detail) {
  std::string text = library.easy_strerror(code);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
    detail.remove_suffix(1);
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

}  // namespace pellix
