// libcurl, loaded on the first request rather than linked: a linked libcurl made the dynamic
// loader map and relocate it, and the TLS, LDAP, SASL, SSH and other libraries it pulls in, before
// main in every start (and GnuTLS ran its initialisation there), although nothing talks HTTP in
// the program's first seconds. Linux only; Windows has WinHTTP.
#pragma once

// For the types and constants only: every function is called through CurlLibrary.
#include <curl/curl.h>

#include "base/result.h"

namespace pellix {

// The library every transfer loads, by the name its ABI has kept since libcurl 7.16.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// Every libcurl function the program calls, as F(name without its "curl_" prefix): the table's
// members and the loader both come from this one list, so a member cannot be bound to another
// function's symbol.
#define PELLIX_CURL_FUNCTIONS(F) \
  F(global_init)                 \
  F(easy_init)                   \
  F(easy_cleanup)                \
  F(easy_reset)                  \
  F(easy_setopt)                 \
  F(easy_getinfo)                \
  F(easy_perform)                \
  F(easy_strerror)               \
  F(slist_append)                \
  F(slist_free_all)              \
  F(url)                         \
  F(url_cleanup)                 \
  F(url_get)                     \
  F(url_set)                     \
  F(url_strerror)                \
  F(version_info)                \
  F(free)

// The loaded functions, each with the type <curl/curl.h> declares for it (easy_setopt and
// easy_getinfo are variadic, as libcurl's own).
struct CurlLibrary {
#define PELLIX_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  PELLIX_CURL_FUNCTIONS(PELLIX_CURL_MEMBER)
#undef PELLIX_CURL_MEMBER
};

// Loads `library_name` and looks up every function of the table; the library then stays loaded
// for the life of the process. Fails with "could not load NAME: " and the loader's reason when the
// library or one of the functions is missing. Each call loads afresh: the program goes through
// init_curl_once() (api/curl_easy.h), which loads kCurlLibraryName once.
Result<CurlLibrary> load_curl_library(const char* library_name);

// The oldest libcurl the program uses: 7.86.0 is the first whose NO_PROXY takes the CIDR entry
// "127.0.0.0/8" that keeps loopback requests away from a proxy (older ones match nothing with
// it, and the collector's token would go to the proxy).
inline constexpr unsigned kOldestCurlVersion = 0x075600;

// Fails with a sentence naming both versions when `version_num` (libcurl's 0xXXYYZZ) is older.
Status check_curl_version(unsigned version_num);

}  // namespace pellix
