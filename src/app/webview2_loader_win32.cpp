#include "app/webview2_loader_win32.h"

#include <WebView2.h>

#include <string>
#include <system_error>

namespace pellix {
namespace {

// The loader's export, typed by the SDK's own declaration so the compiler holds the call to the
// real signature.
using VersionFunction = decltype(&GetAvailableCoreWebView2BrowserVersionString);
using EnvironmentFunction = decltype(&CreateCoreWebView2EnvironmentWithOptions);

std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::wstring::size_type slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

Result<WebView2Loader> WebView2Loader::load() {
  const std::wstring folder = program_folder();
  if (folder.empty()) return fail("cannot find the program's own folder");
  // The DLL by its full path; what it loads in turn, from its folder and the system folder only.
  HMODULE module = LoadLibraryExW((folder + L"WebView2Loader.dll").c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr)
    return fail("cannot load WebView2Loader.dll beside the program: " +
                std::system_category().message(static_cast<int>(GetLastError())));
  if (GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions") == nullptr ||
      GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString") == nullptr) {
    FreeLibrary(module);
    return fail("WebView2Loader.dll beside the program is not the WebView2 loader");
  }
  return WebView2Loader(module);
}

WebView2Loader::~WebView2Loader() {
  if (module_ != nullptr) FreeLibrary(module_);
}

std::wstring WebView2Loader::runtime_version() const {
  auto version_of = reinterpret_cast<VersionFunction>(reinterpret_cast<void*>(
      GetProcAddress(module_, "GetAvailableCoreWebView2BrowserVersionString")));
  LPWSTR version = nullptr;
  if (FAILED(version_of(nullptr, &version)) || version == nullptr) return {};
  std::wstring text(version);
  CoTaskMemFree(version);
  return text;
}

HRESULT WebView2Loader::create_environment(
    const std::wstring& user_data,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
  auto create = reinterpret_cast<EnvironmentFunction>(
      reinterpret_cast<void*>(GetProcAddress(module_, "CreateCoreWebView2EnvironmentWithOptions")));
  // The runtime Windows has (no folder of another), with its own arguments (no options).
  return create(nullptr, user_data.c_str(), nullptr, done);
}

}  // namespace pellix
