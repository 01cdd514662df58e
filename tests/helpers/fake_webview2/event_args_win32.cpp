/*
 * Implements the getters and setters of the event args that the web view raises. The getters
 * answer what the args were built with, or fixed values. The setters a handler calls (put_Cancel,
 * put_Handled, put_NewWindow, put_State) store its answer, and the test reads that answer after
 * the raise returns.
 */
#include "event_args_win32.h"

#include "co_task_text_win32.h"
#include "ui_queue_win32.h"

namespace fake_webview2 {
namespace {

// Shared null check for BOOL outputs: returns E_POINTER on a null pointer, else writes TRUE or
// FALSE.
HRESULT give_bool(bool value, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = value ? TRUE : FALSE;
  return S_OK;
}

}  // namespace

HRESULT WebMessageReceivedArgs::get_Source(LPWSTR* value) {
  return hand_out_text(source_, value);
}

// The message as JSON: the posted string as a JSON string literal.
HRESULT WebMessageReceivedArgs::get_WebMessageAsJson(LPWSTR* value) {
  std::wstring json = L"\"";
  for (wchar_t c : text_) {
    if (c == L'"' || c == L'\\') {
      json += L'\\';
      json += c;
    } else if (c < 0x20) {
      wchar_t escaped[8];
      swprintf(escaped, 8, L"\\u%04x", static_cast<unsigned>(c));
      json += escaped;
    } else {
      json += c;
    }
  }
  return hand_out_text(json + L"\"", value);
}

HRESULT WebMessageReceivedArgs::TryGetWebMessageAsString(LPWSTR* value) {
  // Hands out the text as it was posted, with no JSON quoting.
  return hand_out_text(text_, value);
}

HRESULT NavigationStartingArgs::get_Uri(LPWSTR* uri) {
  return hand_out_text(uri_, uri);
}
// Never user-initiated: a refused navigation that was would go to the system's opener, which
// under the tests would start a browser.
HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* user_initiated) {
  return give_bool(false, user_initiated);
}
HRESULT NavigationStartingArgs::get_IsRedirected(BOOL* redirected) {
  return give_bool(false, redirected);
}
HRESULT NavigationStartingArgs::get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) {
  return E_NOTIMPL;
}
HRESULT NavigationStartingArgs::get_Cancel(BOOL* cancel) {
  return give_bool(cancel_, cancel);
}
HRESULT NavigationStartingArgs::put_Cancel(BOOL cancel) {
  on_ui_thread("NavigationStartingEventArgs::put_Cancel");
  // Any nonzero BOOL is kept as given; cancelled() compares it to FALSE.
  cancel_ = cancel;
  return S_OK;
}
HRESULT NavigationStartingArgs::get_NavigationId(UINT64* id) {
  if (id == nullptr) return E_POINTER;
  *id = id_;
  return S_OK;
}

HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* success) {
  return give_bool(success_, success);
}
HRESULT NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) {
  // A success reports UNKNOWN, and a failure reports CONNECTION_ABORTED, the only failure status
  // given.
  if (status == nullptr) return E_POINTER;
  *status = success_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                     : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED;
  return S_OK;
}
HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* id) {
  if (id == nullptr) return E_POINTER;
  *id = id_;
  return S_OK;
}

HRESULT NewWindowRequestedArgs::get_Uri(LPWSTR* uri) {
  return hand_out_text(uri_, uri);
}
HRESULT NewWindowRequestedArgs::put_NewWindow(ICoreWebView2*) {
  // Only the fact of the call is recorded. The web view passed in is not kept, so get_NewWindow
  // still answers null.
  new_window_given_ = true;
  return S_OK;
}
HRESULT NewWindowRequestedArgs::get_NewWindow(ICoreWebView2** new_window) {
  if (new_window == nullptr) return E_POINTER;
  *new_window = nullptr;
  return S_OK;
}
HRESULT NewWindowRequestedArgs::put_Handled(BOOL handled) {
  on_ui_thread("NewWindowRequestedEventArgs::put_Handled");
  handled_ = handled;
  return S_OK;
}
HRESULT NewWindowRequestedArgs::get_Handled(BOOL* handled) {
  return give_bool(handled_, handled);
}
HRESULT NewWindowRequestedArgs::get_IsUserInitiated(BOOL* user_initiated) {
  return give_bool(false, user_initiated);
}
HRESULT NewWindowRequestedArgs::GetDeferral(ICoreWebView2Deferral**) {
  return E_NOTIMPL;
}
HRESULT NewWindowRequestedArgs::get_WindowFeatures(ICoreWebView2WindowFeatures**) {
  return E_NOTIMPL;
}

HRESULT PermissionRequestedArgs::get_Uri(LPWSTR* uri) {
  return hand_out_text(uri_, uri);
}
HRESULT PermissionRequestedArgs::get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) {
  if (kind == nullptr) return E_POINTER;
  *kind = kind_;
  return S_OK;
}
HRESULT PermissionRequestedArgs::get_IsUserInitiated(BOOL* user_initiated) {
  // Permission requests always claim to be user-initiated, unlike the navigation and new-window
  // args.
  return give_bool(true, user_initiated);
}
HRESULT PermissionRequestedArgs::get_State(COREWEBVIEW2_PERMISSION_STATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = state_;
  return S_OK;
}
HRESULT PermissionRequestedArgs::put_State(COREWEBVIEW2_PERMISSION_STATE state) {
  on_ui_thread("PermissionRequestedEventArgs::put_State");
  // The state stays for state() after the handlers return; if several handlers call put_State, the
  // last one wins.
  state_ = state;
  return S_OK;
}
HRESULT PermissionRequestedArgs::GetDeferral(ICoreWebView2Deferral**) {
  return E_NOTIMPL;
}

}  // namespace fake_webview2
