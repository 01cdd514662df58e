#include "controller_win32.h"

#include "ui_queue_win32.h"

namespace fake_webview2 {

HRESULT Controller::get_IsVisible(BOOL* visible) {
  if (visible == nullptr) return E_POINTER;
  *visible = visible_;
  return S_OK;
}
HRESULT Controller::put_IsVisible(BOOL visible) {
  on_ui_thread("Controller::put_IsVisible");
  visible_ = visible;
  return S_OK;
}
HRESULT Controller::get_Bounds(RECT* bounds) {
  if (bounds == nullptr) return E_POINTER;
  *bounds = bounds_;
  return S_OK;
}
HRESULT Controller::put_Bounds(RECT bounds) {
  on_ui_thread("Controller::put_Bounds");
  bounds_ = bounds;
  return S_OK;
}
HRESULT Controller::get_ZoomFactor(double* zoom) {
  if (zoom == nullptr) return E_POINTER;
  *zoom = zoom_;
  return S_OK;
}
HRESULT Controller::put_ZoomFactor(double zoom) {
  on_ui_thread("Controller::put_ZoomFactor");
  if (zoom <= 0) return E_INVALIDARG;
  zoom_ = zoom;
  return S_OK;
}
HRESULT Controller::add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* h,
                                          EventRegistrationToken* token) {
  return zoom_changed_.add(h, token);
}
HRESULT Controller::remove_ZoomFactorChanged(EventRegistrationToken token) {
  return zoom_changed_.remove(token);
}
HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
  const HRESULT zoomed = put_ZoomFactor(zoom);
  return FAILED(zoomed) ? zoomed : put_Bounds(bounds);
}
HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) {
  on_ui_thread("Controller::MoveFocus");
  return S_OK;
}
HRESULT Controller::add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* h,
                                           EventRegistrationToken* token) {
  return move_focus_requested_.add(h, token);
}
HRESULT Controller::remove_MoveFocusRequested(EventRegistrationToken token) {
  return move_focus_requested_.remove(token);
}
HRESULT Controller::add_GotFocus(ICoreWebView2FocusChangedEventHandler* h,
                                 EventRegistrationToken* token) {
  return got_focus_.add(h, token);
}
HRESULT Controller::remove_GotFocus(EventRegistrationToken token) {
  return got_focus_.remove(token);
}
HRESULT Controller::add_LostFocus(ICoreWebView2FocusChangedEventHandler* h,
                                  EventRegistrationToken* token) {
  return lost_focus_.add(h, token);
}
HRESULT Controller::remove_LostFocus(EventRegistrationToken token) {
  return lost_focus_.remove(token);
}
HRESULT Controller::add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                              EventRegistrationToken* token) {
  return accelerator_key_pressed_.add(h, token);
}
HRESULT Controller::remove_AcceleratorKeyPressed(EventRegistrationToken token) {
  return accelerator_key_pressed_.remove(token);
}
HRESULT Controller::get_ParentWindow(HWND* parent) {
  if (parent == nullptr) return E_POINTER;
  *parent = parent_;
  return S_OK;
}
HRESULT Controller::put_ParentWindow(HWND parent) {
  on_ui_thread("Controller::put_ParentWindow");
  parent_ = parent;
  return S_OK;
}
HRESULT Controller::NotifyParentWindowPositionChanged() {
  on_ui_thread("Controller::NotifyParentWindowPositionChanged");
  return S_OK;
}
HRESULT Controller::Close() {
  on_ui_thread("Controller::Close");
  closed_ = true;
  return S_OK;
}
HRESULT Controller::get_CoreWebView2(ICoreWebView2** webview) {
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  return hand_out(webview_, webview);
}

}  // namespace fake_webview2
