#include "api/curl_easy.h"

#include <mutex>

namespace pellix {

Status init_curl_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) return fail(curl_easy_strerror(result));
  return ok_status();
}

}  // namespace pellix
