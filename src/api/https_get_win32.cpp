#include "api/https_get.h"

namespace pellix {

// The updater's downloads: on Windows they wait for the signature check (update/minisign.h),
// without which nothing downloaded could be installed, so nothing is fetched.
Result<HttpsGetAnswer> https_get(const HttpsGetRequest&, const HttpsGetSink&) {
  return fail("update downloads are not available in this Windows build yet (unsupported)");
}

}  // namespace pellix
