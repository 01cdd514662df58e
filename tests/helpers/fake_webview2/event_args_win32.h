// The arguments of the events the stand-in runtime raises as the page would cause them: a web
// message, a navigation starting and completing, a new window, a permission request. Each keeps
// what the window's handler answered (cancel, handled, state) for the checks.
#pragma once

#include <WebView2.h>

#include <string>

#include "com_object_win32.h"

namespace fake_webview2 {

// Built by raise_web_message for each message the page posts. text_ is the raw string, and the
// JSON getter quotes it.
class WebMessageReceivedArgs final
    : public ComObject<ICoreWebView2WebMessageReceivedEventArgs,
                       IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // `source`: the URI of the document that posted; `text`: what it posted with postMessage.
  WebMessageReceivedArgs(std::wstring source, std::wstring text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override;

 private:
  std::wstring source_;
  std::wstring text_;
};

// Built by raise_navigation_starting. A handler may cancel through put_Cancel, which the test
// reads with cancelled().
class NavigationStartingArgs final
    : public ComObject<ICoreWebView2NavigationStartingEventArgs,
                       IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  // id is the web view's navigation counter after its increment, so it starts at 1.
  NavigationStartingArgs(std::wstring uri, UINT64 id) : uri_(std::move(uri)), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override;
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override;
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

  // True for any nonzero BOOL a handler stored.
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

// Built by raise_navigation_completed with the id of the latest start. success also decides which
// web error status is reported.
class NavigationCompletedArgs final
    : public ComObject<ICoreWebView2NavigationCompletedEventArgs,
                       IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, UINT64 id) : success_(success), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override;
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

 private:
  bool success_;
  UINT64 id_;
};

// Built by raise_new_window_requested. Records whether a handler set Handled or handed over a
// window.
class NewWindowRequestedArgs final
    : public ComObject<ICoreWebView2NewWindowRequestedEventArgs,
                       IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowRequestedArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* new_window) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** new_window) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override;

  // False unless the last put_Handled call passed a nonzero value.
  bool handled() const { return handled_ != FALSE; }
  // True once put_NewWindow has been called, even with null.
  bool new_window_given() const { return new_window_given_; }

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
  bool new_window_given_ = false;
};

// Built by raise_permission_requested with the page URI and the kind of permission asked for.
class PermissionRequestedArgs final
    : public ComObject<ICoreWebView2PermissionRequestedEventArgs,
                       IID_ICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionRequestedArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
      : uri_(std::move(uri)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override;
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override;
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;

  // What the handlers decided, or the default below if none set it.
  COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  // Stays DEFAULT until a handler calls put_State.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

}  // namespace fake_webview2
