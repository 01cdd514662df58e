// The updater's WinHTTP download (https_get) against the local servers that
// tests/shell/wine_tests.sh starts on the host's 127.0.0.1 (tests/shell/http_test_servers.py).
// They speak plain HTTP: what needs a certificate Wine trusts is not run here.
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <winhttp.h>

#include <chrono>

#include "api/https_get.h"
#include "api/winhttp_error_win32.h"
#include "platform/env.h"

namespace pellix {
namespace {

std::string server(const char* variable) {
  std::optional<std::string> address = env_text(variable);
  if (!address)
    ADD_FAILURE() << variable << " is not set: run the tests through tests/shell/wine_tests.sh";
  return address.value_or("127.0.0.1:9");
}

// A sink that records whether it was ever called.
struct Recorder {
  bool called = false;
  HttpsGetSink sink() {
    return {[this](std::optional<std::uint64_t>) { called = true; },
            [this](std::string_view) { return called = true; }};
  }
};

HttpsGetRequest get(std::string url) {
  return {std::move(url), std::chrono::seconds(20), 1 << 20, ""};
}

TEST(WinHttpsGet, RefusedBeforeOrAtTheConnection) {
  const std::string plain = server("PELLIX_TEST_HTTP_A");
  const std::string host_port = plain.substr(plain.find("//") + 2);
  HttpsGetRequest with_ca_file = get("https://" + host_port + "/big/10");
  with_ca_file.ca_file = "C:\\certificates.pem";
  const struct Case {
    const char* name;
    HttpsGetRequest request;
    std::string error;  // empty: any failure in WinHTTP's words
  } cases[] = {
      {"http", get(plain + "/big/10"), "only https addresses are allowed"},
      {"ftp", get("ftp://" + host_port + "/file"), ""},
      {"a certificate file", with_ca_file,
       "a certificate file other than the system's store (C:\\certificates.pem) cannot be used "
       "in this Windows build"},
      // The server answers the TLS greeting with a plain HTTP error page.
      {"https to a plain HTTP server", get("https://" + host_port + "/big/10"), ""},
      {"nothing listening", get("https://127.0.0.1:9/"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    Result<HttpsGetAnswer> answer = https_get(c.request, recorder.sink());
    ASSERT_FALSE(answer);
    if (c.error.empty()) {
      EXPECT_FALSE(answer.error().empty());
      EXPECT_EQ(answer.error().find("nknown error"), std::string::npos) << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_FALSE(recorder.called);
  }
}

TEST(WinHttpsGet, AServerThatNeverAnswersEndsAtTheTimeLimit) {
  HttpsGetRequest silent = get("https://" + server("PELLIX_TEST_SILENT") + "/updater/latest.json");
  silent.timeout = std::chrono::seconds(1);
  Recorder recorder;
  Result<HttpsGetAnswer> answer = https_get(silent, recorder.sink());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
  EXPECT_FALSE(recorder.called);
}

}  // namespace
}  // namespace pellix
