// The web view's settings, starting from the runtime's defaults (everything on); the window's
// put_ calls are kept for the checks.
#pragma once

#include <WebView2.h>

#include "com_object_win32.h"

namespace fake_webview2 {

// One field per setting the window may change. All start TRUE, so a setting the window never puts
// still reads as on, and a check cannot tell an explicit TRUE from an untouched default.
struct SettingValues {
  BOOL script = TRUE;
  BOOL web_message = TRUE;
  BOOL default_script_dialogs = TRUE;
  BOOL status_bar = TRUE;
  BOOL dev_tools = TRUE;
  BOOL default_context_menus = TRUE;
  BOOL host_objects = TRUE;
  BOOL zoom_control = TRUE;
  BOOL built_in_error_page = TRUE;
};

// Implements the nine properties of ICoreWebView2Settings, with each getter and putter pair
// reading or writing one field of values_.
class Settings final : public ComObject<ICoreWebView2Settings, IID_ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) override;

  // Used by the checks after the window has configured the web view. It returns a reference, so it
  // also reflects any puts made later.
  const SettingValues& values() const { return values_; }

 private:
  SettingValues values_;
};

}  // namespace fake_webview2
