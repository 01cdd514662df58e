#include "api/curl_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "api/curl_easy.h"

namespace pellix {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CurlLibrary, AMissingLibraryOrFunctionIsOneSentenceNamingIt) {
  const struct {
    const char* library;
    const char* reason;  // part of what the dynamic loader says
  } cases[] = {
      {"libpellix-no-such.so.9", "cannot open shared object file"},
      // Loads, but has none of libcurl's functions: the first one looked up is named.
      {"libc.so.6", "undefined symbol: curl_global_init"},
  };
  for (const auto& c : cases) {
    Result<CurlLibrary> library = load_curl_library(c.library);
    ASSERT_FALSE(library.ok()) << c.library;
    EXPECT_THAT(library.error(), StartsWith(std::string("could not load ") + c.library + ": "));
    EXPECT_THAT(library.error(), HasSubstr(c.reason));
    EXPECT_EQ(library.error().find('\n'), std::string::npos) << library.error();
  }
}

TEST(CurlLibrary, TheInstalledLibraryFillsTheWholeTable) {
  Result<CurlLibrary> loaded = load_curl_library(kCurlLibraryName);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const CurlLibrary& library = *loaded;
#define PELLIX_EXPECT_LOADED(name) EXPECT_NE(library.name, nullptr) << "curl_" #name;
  PELLIX_CURL_FUNCTIONS(PELLIX_EXPECT_LOADED)
#undef PELLIX_EXPECT_LOADED
}

TEST(CurlLibrary, TheProgramLoadsAndInitialisesItOnce) {
  Result<const CurlLibrary*> first = init_curl_once();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_STREQ((*first)->easy_strerror(CURLE_OK), "No error");
  Result<const CurlLibrary*> again = init_curl_once();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *first);
}

TEST(CurlLibrary, ALibcurlWithoutCidrProxyExceptionsIsRefused) {
  const struct {
    unsigned version_num;
    const char* error;  // empty: accepted
  } cases[] = {
      {0x075500, "libcurl 7.86.0 or newer is needed, and 7.85.0 is installed"},
      {0x074a00, "libcurl 7.86.0 or newer is needed, and 7.74.0 is installed"},
      {0x075600, ""},
      {0x075800, ""},
      {0x080b01, ""},
  };
  for (const auto& c : cases) {
    Status checked = check_curl_version(c.version_num);
    if (*c.error == '\0') {
      EXPECT_TRUE(checked.ok()) << std::hex << c.version_num << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.ok()) << std::hex << c.version_num;
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace pellix
