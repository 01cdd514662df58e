/*
 * Each getter copies a stored value through read_setting, which rejects a null out pointer with
 * E_POINTER. Each putter logs a failure when it is called off the UI thread, stores the value
 * anyway and returns S_OK. The values start from SettingValues' defaults, and the checks read what
 * the window put through values().
 */
#include "settings_win32.h"

#include "ui_queue_win32.h"

namespace fake_webview2 {
namespace {

// Shared by every getter, so the null check lives in one place; getters never check the thread.
HRESULT read_setting(BOOL setting, BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = setting;
  return S_OK;
}

}  // namespace

HRESULT Settings::get_IsScriptEnabled(BOOL* value) {
  return read_setting(values_.script, value);
}
HRESULT Settings::put_IsScriptEnabled(BOOL value) {
  // The thread check only logs a failure; the write below happens whichever thread called.
  on_ui_thread("Settings::put_IsScriptEnabled");
  values_.script = value;
  return S_OK;
}
HRESULT Settings::get_IsWebMessageEnabled(BOOL* value) {
  return read_setting(values_.web_message, value);
}
HRESULT Settings::put_IsWebMessageEnabled(BOOL value) {
  on_ui_thread("Settings::put_IsWebMessageEnabled");
  values_.web_message = value;
  return S_OK;
}
HRESULT Settings::get_AreDefaultScriptDialogsEnabled(BOOL* value) {
  return read_setting(values_.default_script_dialogs, value);
}
HRESULT Settings::put_AreDefaultScriptDialogsEnabled(BOOL value) {
  on_ui_thread("Settings::put_AreDefaultScriptDialogsEnabled");
  values_.default_script_dialogs = value;
  return S_OK;
}
HRESULT Settings::get_IsStatusBarEnabled(BOOL* value) {
  return read_setting(values_.status_bar, value);
}
HRESULT Settings::put_IsStatusBarEnabled(BOOL value) {
  on_ui_thread("Settings::put_IsStatusBarEnabled");
  values_.status_bar = value;
  return S_OK;
}
HRESULT Settings::get_AreDevToolsEnabled(BOOL* value) {
  return read_setting(values_.dev_tools, value);
}
HRESULT Settings::put_AreDevToolsEnabled(BOOL value) {
  on_ui_thread("Settings::put_AreDevToolsEnabled");
  values_.dev_tools = value;
  return S_OK;
}
HRESULT Settings::get_AreDefaultContextMenusEnabled(BOOL* value) {
  return read_setting(values_.default_context_menus, value);
}
HRESULT Settings::put_AreDefaultContextMenusEnabled(BOOL value) {
  on_ui_thread("Settings::put_AreDefaultContextMenusEnabled");
  values_.default_context_menus = value;
  return S_OK;
}
HRESULT Settings::get_AreHostObjectsAllowed(BOOL* value) {
  return read_setting(values_.host_objects, value);
}
HRESULT Settings::put_AreHostObjectsAllowed(BOOL value) {
  on_ui_thread("Settings::put_AreHostObjectsAllowed");
  values_.host_objects = value;
  return S_OK;
}
HRESULT Settings::get_IsZoomControlEnabled(BOOL* value) {
  return read_setting(values_.zoom_control, value);
}
HRESULT Settings::put_IsZoomControlEnabled(BOOL value) {
  on_ui_thread("Settings::put_IsZoomControlEnabled");
  values_.zoom_control = value;
  return S_OK;
}
HRESULT Settings::get_IsBuiltInErrorPageEnabled(BOOL* value) {
  return read_setting(values_.built_in_error_page, value);
}
HRESULT Settings::put_IsBuiltInErrorPageEnabled(BOOL value) {
  on_ui_thread("Settings::put_IsBuiltInErrorPageEnabled");
  values_.built_in_error_page = value;
  return S_OK;
}

}  // namespace fake_webview2
