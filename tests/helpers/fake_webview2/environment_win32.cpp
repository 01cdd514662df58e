/*
 * Builds the window's controller and web view on request and delivers them from the message loop,
 * after the test's on_controller_ hook has seen the controller. Also makes web resource responses
 * from the content, status, reason and header text the window gives.
 */
#include "environment_win32.h"

#include "check_log_win32.h"
#include "co_task_text_win32.h"
#include "ui_queue_win32.h"
#include "web_resource_win32.h"

namespace fake_webview2 {

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  on_ui_thread("Environment::CreateCoreWebView2Controller");
  if (handler == nullptr) return E_INVALIDARG;
  // A handle that is not a live window is refused before anything is made or queued.
  if (!IsWindow(parent)) return E_INVALIDARG;
  // Each call makes a new web view, and each web view is given the same on_navigate_.
  auto webview = Ref<CoreWebView>::adopt(new CoreWebView(on_navigate_));
  auto controller = Ref<Controller>::adopt(new Controller(parent, webview));
  // Made later, from the message loop, as the runtime does once its browser process is up.
  post_to_ui(
      [this, self = Ref<Environment>::share(this), controller,
       done = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler)] {
        // The hook runs before the window's handler, so the test's setup is already on the
        // controller when the window receives it.
        on_controller_(*controller.get());
        done->Invoke(S_OK, controller.get());
      });
  return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  on_ui_thread("Environment::CreateWebResourceResponse");
  if (response == nullptr) return E_POINTER;
  *response = new WebResourceResponse(content, status, reason != nullptr ? reason : L"",
                                      parse_header_text(headers != nullptr ? headers : L""));
  return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
  return hand_out_text(kRuntimeVersion, version);
}

HRESULT Environment::add_NewBrowserVersionAvailable(
    ICoreWebView2NewBrowserVersionAvailableEventHandler* h, EventRegistrationToken* token) {
  return new_version_available_.add(h, token);
}

HRESULT Environment::remove_NewBrowserVersionAvailable(EventRegistrationToken token) {
  return new_version_available_.remove(token);
}

}  // namespace fake_webview2
