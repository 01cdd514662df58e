#include "api/curl_library.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace pellix {
namespace {

std::string loader_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "no reason given";
}

}  // namespace

Result<CurlLibrary> load_curl_library(const char* library_name) {
  const std::string failed = std::string("could not load ") + library_name + ": ";
  // RTLD_LOCAL: libcurl's symbols, and those of the libraries it brings, stay out of the global
  // namespace, where they could stand in for another library's.
  void* handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(failed + loader_error());

  CurlLibrary library;
  std::string missing;
  const auto bind = [&](auto& function, const char* symbol) {
    if (!missing.empty()) return;
    (void)dlerror();  // a stale message must not stand for this lookup
    void* address = dlsym(handle, symbol);
    if (address == nullptr) {
      missing = loader_error();
      return;
    }
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
  };
#define PELLIX_CURL_BIND(name) bind(library.name, "curl_" #name);
  PELLIX_CURL_FUNCTIONS(PELLIX_CURL_BIND)
#undef PELLIX_CURL_BIND
  if (!missing.empty()) {
    dlclose(handle);
    return fail(failed + missing);
  }
  return library;
}

namespace {

std::string version_text(unsigned version_num) {
  return std::to_string((version_num >> 16) & 0xFF) + "." +
         std::to_string((version_num >> 8) & 0xFF) + "." + std::to_string(version_num & 0xFF);
}

}  // namespace

Status check_curl_version(unsigned version_num) {
  if (version_num >= kOldestCurlVersion) return ok_status();
  return fail("libcurl " + version_text(kOldestCurlVersion) + " or newer is needed, and " +
              version_text(version_num) + " is installed");
}

}  // namespace pellix
