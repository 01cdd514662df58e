// The WebView2 loader, WebView2Loader.dll beside the program, loaded at run time: Microsoft's
// static loader library is built for MSVC and does not link with MinGW.
#pragma once

#include <WebView2.h>
#include <windows.h>

#include <string>

#include "base/result.h"

namespace pellix {

class WebView2Loader {
 public:
  // Loads the DLL from the program's own folder, never from the search path.
  static Result<WebView2Loader> load();

  WebView2Loader(WebView2Loader&& other) noexcept : module_(other.module_) {
    other.module_ = nullptr;
  }
  WebView2Loader& operator=(WebView2Loader&&) = delete;
  WebView2Loader(const WebView2Loader&) = delete;
  ~WebView2Loader();

  // The version of the WebView2 runtime that would be used, or an empty string when no runtime
  // is installed.
  std::wstring runtime_version() const;

  // Starts the runtime's environment with its user data in `user_data`; `done` hears of it on
  // this thread's message loop.
  HRESULT create_environment(
      const std::wstring& user_data,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

 private:
  explicit WebView2Loader(HMODULE module) : module_(module) {}

  HMODULE module_;
};

}  // namespace pellix
