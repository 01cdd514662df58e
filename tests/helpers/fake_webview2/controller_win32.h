// The controller: the web view's place in the window (bounds, visibility, zoom, focus) and the
// way to the web view itself.
#pragma once

#include <WebView2.h>

#include "com_object_win32.h"
#include "com_ref_win32.h"
#include "core_webview_win32.h"
#include "event_handlers_win32.h"

namespace fake_webview2 {

class Controller final : public ComObject<ICoreWebView2Controller, IID_ICoreWebView2Controller> {
 public:
  Controller(HWND parent, Ref<CoreWebView> webview)
      : parent_(parent), webview_(std::move(webview)) {}

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* h,
                                                  EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* h,
                                         EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* h,
                                          EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override;

  HWND parent() const { return parent_; }
  const RECT& bounds() const { return bounds_; }
  bool visible() const { return visible_ != FALSE; }
  bool closed() const { return closed_; }
  CoreWebView& webview() const { return *webview_.get(); }

 private:
  HWND parent_;
  Ref<CoreWebView> webview_;
  RECT bounds_{};
  BOOL visible_ = TRUE;
  double zoom_ = 1.0;
  bool closed_ = false;
  EventHandlers<ICoreWebView2ZoomFactorChangedEventHandler> zoom_changed_;
  EventHandlers<ICoreWebView2MoveFocusRequestedEventHandler> move_focus_requested_;
  EventHandlers<ICoreWebView2FocusChangedEventHandler> got_focus_;
  EventHandlers<ICoreWebView2FocusChangedEventHandler> lost_focus_;
  EventHandlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key_pressed_;
};

}  // namespace fake_webview2
