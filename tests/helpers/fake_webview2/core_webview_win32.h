// The web view (ICoreWebView2) as the window sees it: it keeps what the window sets up (settings,
// the injected scripts, the resource filters, the event handlers, the page it navigates to) and
// what it posts to the page, and raises the page's events when the scenario plays the page.
#pragma once

#include <WebView2.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "com_object_win32.h"
#include "com_ref_win32.h"
#include "event_args_win32.h"
#include "event_handlers_win32.h"
#include "settings_win32.h"
#include "web_resource_win32.h"

namespace fake_webview2 {

// One message the window posted to the page.
struct PostedMessage {
  bool as_json = false;  // PostWebMessageAsJson; else PostWebMessageAsString
  // The message exactly as it was passed to the post call; JSON text is stored unparsed.
  std::wstring text;
};

// One call of AddWebResourceRequestedFilter, kept as given; repeated pairs are not merged.
struct ResourceFilter {
  std::wstring uri;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
};

// The window's calls fill the recorded lists below. The test reads those lists through the
// accessors and plays the page through the raise_* methods.
class CoreWebView final : public ComObject<ICoreWebView2, IID_ICoreWebView2> {
 public:
  // `on_navigate` runs, from the message loop, after each Navigate.
  explicit CoreWebView(std::function<void(const std::wstring&)> on_navigate);

  // Always hands out the one Settings made in the constructor.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  // Answers source_, which starts as about:blank and follows each accepted Navigate.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  // Records the URI and queues on_navigate_. Navigate itself raises no event; navigation events
  // come only from the raise_navigation_* methods.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* h,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* h,
                                               EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
  // The frame navigation events share the handler types of the top-level events but have their own
  // lists, and no raise_* method calls those lists.
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* h,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
  // Records the script. When a handler is given, it later reports an id of the form script-N from
  // the message loop.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* h) override;
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format,
                                           IStream* stream,
                                           ICoreWebView2CapturePreviewCompletedHandler* h) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  // The two post methods append to posted() and call the listener. They are the only members here
  // that refuse calls made off the UI thread.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE
  CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters,
                             ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* h) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override;
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE GoBack() override;
  HRESULT STDMETHODCALLTYPE GoForward() override;
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR event, ICoreWebView2DevToolsProtocolEventReceiver** receiver) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
      ICoreWebView2DocumentTitleChangedEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override;
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
  HRESULT STDMETHODCALLTYPE
  add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler* h,
                                       EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
  // Appends to filters(); the filter plays no part in which requests get raised.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) override;

  // What the window set up.
  const Settings& settings() const { return *settings_.get(); }
  // The scripts in the order they were added, duplicates kept.
  const std::vector<std::wstring>& scripts() const { return scripts_; }
  // The filters in call order, duplicates kept.
  const std::vector<ResourceFilter>& filters() const { return filters_; }
  // Each message accepted by either post method, in order; refused calls leave the list unchanged.
  const std::vector<PostedMessage>& posted() const { return posted_; }
  // Called with each message the window posts, as it posts it (for a scenario whose program may
  // end right after its last message). The listener must not call the window back.
  void listen_to_posts(std::function<void(const PostedMessage&)> listener) {
    // Only one listener is kept: a later call replaces the earlier one. An empty function stops
    // the calls, because the post methods test the listener before calling it.
    post_listener_ = std::move(listener);
  }
  // Each handles_* method asks its event's list whether a handler is registered, so a scenario can
  // check that the window subscribed before it raises that event. The frame lists have no such
  // check.
  bool handles_web_resources() const { return web_resource_requested_.any(); }
  bool handles_web_messages() const { return web_message_received_.any(); }
  bool handles_navigation_starting() const { return navigation_starting_.any(); }
  bool handles_navigation_completed() const { return navigation_completed_.any(); }
  bool handles_new_windows() const { return new_window_requested_.any(); }
  bool handles_permissions() const { return permission_requested_.any(); }
  bool handles_process_failures() const { return process_failed_.any(); }

  // The page's events, raised from the message loop; each returns once the handlers returned.
  Ref<WebResourceRequestedArgs> raise_web_resource_requested(
      const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
  // The args carry the source and the text; WebMessageReceivedArgs decides how the text reads as
  // JSON.
  void raise_web_message(const std::wstring& source, const std::wstring& text);
  // Starts a new navigation id; see navigation_id_.
  Ref<NavigationStartingArgs> raise_navigation_starting(const std::wstring& uri);
  // Uses the id of the latest raise_navigation_starting.
  void raise_navigation_completed(bool success);
  Ref<NewWindowRequestedArgs> raise_new_window_requested(const std::wstring& uri);
  Ref<PermissionRequestedArgs> raise_permission_requested(const std::wstring& uri,
                                                          COREWEBVIEW2_PERMISSION_KIND kind);

 private:
  // Taken from the constructor and called once per accepted Navigate, from the queued task, with
  // that Navigate's URI.
  std::function<void(const std::wstring&)> on_navigate_;
  // Created in the constructor and held for the object's whole life.
  Ref<Settings> settings_;
  // What get_Source answers before any Navigate.
  std::wstring source_ = L"about:blank";
  // The last id given out by raise_navigation_starting; it is 0 before the first, so a completion
  // raised first carries 0.
  UINT64 navigation_id_ = 0;
  std::vector<std::wstring> scripts_;
  std::vector<ResourceFilter> filters_;
  std::vector<PostedMessage> posted_;
  // Empty until listen_to_posts is called; while it is empty, the post methods skip it.
  std::function<void(const PostedMessage&)> post_listener_;

  // One list per event. The generated add_/remove_ members fill these lists, and the raise_*
  // methods call the handlers in them.
  EventHandlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  EventHandlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  EventHandlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  EventHandlers<ICoreWebView2SourceChangedEventHandler> source_changed_;
  EventHandlers<ICoreWebView2HistoryChangedEventHandler> history_changed_;
  // Separate from navigation_starting_, although it holds the same handler type.
  EventHandlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
  EventHandlers<ICoreWebView2NavigationCompletedEventHandler> frame_navigation_completed_;
  EventHandlers<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialog_opening_;
  EventHandlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
  EventHandlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  EventHandlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  EventHandlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  EventHandlers<ICoreWebView2DocumentTitleChangedEventHandler> document_title_changed_;
  EventHandlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_changed_;
  EventHandlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
  EventHandlers<ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested_;
};

}  // namespace fake_webview2
