// The environment the loader hands the window: it makes the controller (and with it the web
// view) for the window, and the responses the window serves the page with.
#pragma once

#include <WebView2.h>

#include <functional>

#include "com_object_win32.h"
#include "controller_win32.h"
#include "event_handlers_win32.h"

namespace fake_webview2 {

// The version the stand-in answers, in the runtime's form.
inline constexpr const wchar_t* kRuntimeVersion = L"120.0.0.0-pellix-test";

class Environment final : public ComObject<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  // `on_controller` runs when a controller has been made, before the window hears of it.
  // `on_navigate` runs after each Navigate of its web view.
  Environment(std::function<void(Controller&)> on_controller,
              std::function<void(const std::wstring&)> on_navigate)
      : on_controller_(std::move(on_controller)), on_navigate_(std::move(on_navigate)) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
  HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* h,
                                 EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE
  remove_NewBrowserVersionAvailable(EventRegistrationToken token) override;

 private:
  std::function<void(Controller&)> on_controller_;
  std::function<void(const std::wstring&)> on_navigate_;
  EventHandlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> new_version_available_;
};

}  // namespace fake_webview2
