/*
 * Implements the ICoreWebView2 that the window talks to. Calls from the window are checked against
 * the UI thread, validated and recorded in member lists, which the test reads back through the
 * header's accessors. The test plays the page through the raise_* methods: each builds an args
 * object, passes it to the handlers registered for that event, and returns it so their answers can
 * be read. Work that the runtime does asynchronously (the Navigate callback and the completion of
 * an added script) is queued with post_to_ui and runs later from the message loop.
 */
#include "core_webview_win32.h"

#include "co_task_text_win32.h"
#include "ui_queue_win32.h"

namespace fake_webview2 {

CoreWebView::CoreWebView(std::function<void(const std::wstring&)> on_navigate)
    : on_navigate_(std::move(on_navigate)), settings_(Ref<Settings>::adopt(new Settings())) {}

HRESULT CoreWebView::get_Settings(ICoreWebView2Settings** settings) {
  return hand_out(settings_, settings);
}

HRESULT CoreWebView::get_Source(LPWSTR* uri) {
  return hand_out_text(source_, uri);
}

HRESULT CoreWebView::Navigate(LPCWSTR uri) {
  // Only the check is made here; its result does not stop the call, unlike in the
  // PostWebMessageAs* methods.
  on_ui_thread("CoreWebView2::Navigate");
  // A null URI is refused before source_ changes, so get_Source keeps answering the last accepted
  // URI.
  if (uri == nullptr) return E_INVALIDARG;
  // source_ changes at once, before the queued callback runs, so get_Source already answers the
  // new URI while the callback is still pending.
  source_ = uri;
  // The navigation's events come later, from the message loop, as from the runtime.
  post_to_ui([this, self = Ref<CoreWebView>::share(this), navigated = source_] {
    // navigated is a copy taken at Navigate time. If Navigate is called with a and then b before
    // the loop runs, each queued call reports its own URI, not the latest source_. self is
    // captured only to keep a shared Ref to the web view while the call waits.
    on_navigate_(navigated);
  });
  // S_OK means only that the callback was queued; on_navigate_ has not run yet.
  return S_OK;
}

HRESULT CoreWebView::NavigateToString(LPCWSTR) {
  return E_NOTIMPL;
}

// Defines the add_/remove_ pair for one event, forwarding both to that event's EventHandlers list.
// add is checked against the UI thread and remove is not; tokens, duplicates and unknown tokens
// are left to the list.
#define PELLIX_FAKE_EVENT(Name, Handler, list)                                 \
  HRESULT CoreWebView::add_##Name(Handler* h, EventRegistrationToken* token) { \
    on_ui_thread("CoreWebView2::add_" #Name);                                  \
    return list.add(h, token);                                                 \
  }                                                                            \
  HRESULT CoreWebView::remove_##Name(EventRegistrationToken token) {           \
    return list.remove(token);                                                 \
  }

// Each invocation gives one event its own list. The frame events reuse the top-level handler types
// but keep separate lists, so a handler added through add_FrameNavigationStarting is not called by
// raise_navigation_starting.
PELLIX_FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                  navigation_starting_)
PELLIX_FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                  navigation_completed_)
PELLIX_FAKE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
PELLIX_FAKE_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
PELLIX_FAKE_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, history_changed_)
PELLIX_FAKE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                  frame_navigation_starting_)
PELLIX_FAKE_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                  frame_navigation_completed_)
PELLIX_FAKE_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler,
                  script_dialog_opening_)
PELLIX_FAKE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler,
                  permission_requested_)
PELLIX_FAKE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
PELLIX_FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler,
                  web_message_received_)
PELLIX_FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler,
                  new_window_requested_)
PELLIX_FAKE_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler,
                  document_title_changed_)
PELLIX_FAKE_EVENT(ContainsFullScreenElementChanged,
                  ICoreWebView2ContainsFullScreenElementChangedEventHandler, full_screen_changed_)
PELLIX_FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler,
                  web_resource_requested_)
PELLIX_FAKE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler,
                  window_close_requested_)
#undef PELLIX_FAKE_EVENT

HRESULT CoreWebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) {
  on_ui_thread("CoreWebView2::AddScriptToExecuteOnDocumentCreated");
  // A null script is refused before anything is recorded, and no completion is posted.
  if (script == nullptr) return E_INVALIDARG;
  scripts_.emplace_back(script);
  if (h != nullptr) {
    // The id comes from the count just after the push, so the first script gets script-1 and the
    // third gets script-3, whether or not the earlier calls passed a handler.
    const std::wstring id = L"script-" + std::to_wstring(scripts_.size());
    // The completion is queued rather than invoked here. The handler is held by a shared Ref and
    // id is held by value, because both must outlive this call.
    post_to_ui(
        [handler = Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(h),
         id] { handler->Invoke(S_OK, id.c_str()); });
  }
  // The script stays recorded even when no handler was passed; only the completion is skipped.
  return S_OK;
}

HRESULT CoreWebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) {
  return E_NOTIMPL;
}
HRESULT CoreWebView::ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*) {
  return E_NOTIMPL;
}
HRESULT CoreWebView::CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                    ICoreWebView2CapturePreviewCompletedHandler*) {
  return E_NOTIMPL;
}
HRESULT CoreWebView::Reload() {
  return E_NOTIMPL;
}

HRESULT CoreWebView::PostWebMessageAsJson(LPCWSTR json) {
  // Off the UI thread the call fails with RPC_E_WRONG_THREAD, and the message is neither recorded
  // nor passed to the listener.
  if (!on_ui_thread("CoreWebView2::PostWebMessageAsJson")) return RPC_E_WRONG_THREAD;
  if (json == nullptr) return E_INVALIDARG;
  // The message is stored before the listener runs, so posted() already includes it when the
  // listener is called.
  posted_.push_back({true, json});
  // The listener gets a reference to the vector's last element, which stays valid only until the
  // next message is pushed.
  if (post_listener_) post_listener_(posted_.back());
  return S_OK;
}

HRESULT CoreWebView::PostWebMessageAsString(LPCWSTR text) {
  if (!on_ui_thread("CoreWebView2::PostWebMessageAsString")) return RPC_E_WRONG_THREAD;
  if (text == nullptr) return E_INVALIDARG;
  // Takes the same path as PostWebMessageAsJson, but the entry is marked as_json false.
  posted_.push_back({false, text});
  if (post_listener_) post_listener_(posted_.back());
  return S_OK;
}

HRESULT CoreWebView::CallDevToolsProtocolMethod(
    LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) {
  return E_NOTIMPL;
}
HRESULT CoreWebView::get_BrowserProcessId(UINT32* value) {
  if (value == nullptr) return E_POINTER;
  *value = GetCurrentProcessId();
  return S_OK;
}
HRESULT CoreWebView::get_CanGoBack(BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = FALSE;
  return S_OK;
}
HRESULT CoreWebView::get_CanGoForward(BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = FALSE;
  return S_OK;
}
HRESULT CoreWebView::GoBack() {
  return E_NOTIMPL;
}
HRESULT CoreWebView::GoForward() {
  return E_NOTIMPL;
}
HRESULT CoreWebView::GetDevToolsProtocolEventReceiver(
    LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) {
  return E_NOTIMPL;
}
HRESULT CoreWebView::Stop() {
  // Returns success without changing any state.
  return S_OK;
}
HRESULT CoreWebView::get_DocumentTitle(LPWSTR* title) {
  // Answers a fixed title, whatever source_ is.
  return hand_out_text(L"Pellix", title);
}
HRESULT CoreWebView::AddHostObjectToScript(LPCWSTR, VARIANT*) {
  return E_NOTIMPL;
}
HRESULT CoreWebView::RemoveHostObjectFromScript(LPCWSTR) {
  return E_NOTIMPL;
}
HRESULT CoreWebView::OpenDevToolsWindow() {
  return E_NOTIMPL;
}
HRESULT CoreWebView::get_ContainsFullScreenElement(BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = FALSE;
  return S_OK;
}

HRESULT CoreWebView::AddWebResourceRequestedFilter(
    const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  on_ui_thread("CoreWebView2::AddWebResourceRequestedFilter");
  if (uri == nullptr) return E_INVALIDARG;
  // Filters are only recorded, duplicates included. raise_web_resource_requested does not consult
  // them, so a test reads filters() to see what the window asked for.
  filters_.push_back({uri, context});
  return S_OK;
}
HRESULT CoreWebView::RemoveWebResourceRequestedFilter(const LPCWSTR,
                                                      const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  return E_NOTIMPL;
}

Ref<WebResourceRequestedArgs> CoreWebView::raise_web_resource_requested(
    const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  // adopt takes the reference from new. The args are then lent to the handlers and returned to the
  // caller afterwards.
  auto args = Ref<WebResourceRequestedArgs>::adopt(new WebResourceRequestedArgs(uri, context));
  web_resource_requested_.raise([&](auto* h) { h->Invoke(this, args.get()); });
  // Returned so the test can read what the handlers set on the args.
  return args;
}

void CoreWebView::raise_web_message(const std::wstring& source, const std::wstring& text) {
  auto args = Ref<WebMessageReceivedArgs>::adopt(new WebMessageReceivedArgs(source, text));
  // Nothing is returned: these args only carry the source and the text to the handlers.
  web_message_received_.raise([&](auto* h) { h->Invoke(this, args.get()); });
}

Ref<NavigationStartingArgs> CoreWebView::raise_navigation_starting(const std::wstring& uri) {
  // The counter is incremented before use, so the first navigation gets id 1 and the second gets
  // 2. navigation_id_ keeps the latest id for the completion event.
  auto args = Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri, ++navigation_id_));
  navigation_starting_.raise([&](auto* h) { h->Invoke(this, args.get()); });
  return args;
}

void CoreWebView::raise_navigation_completed(bool success) {
  // Reuses navigation_id_ without incrementing it, so the completion pairs with the latest
  // raise_navigation_starting; if no start was raised before, it carries id 0.
  auto args =
      Ref<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(success, navigation_id_));
  navigation_completed_.raise([&](auto* h) { h->Invoke(this, args.get()); });
}

Ref<NewWindowRequestedArgs> CoreWebView::raise_new_window_requested(const std::wstring& uri) {
  auto args = Ref<NewWindowRequestedArgs>::adopt(new NewWindowRequestedArgs(uri));
  new_window_requested_.raise([&](auto* h) { h->Invoke(this, args.get()); });
  // Returned so the test can check handled() and new_window_given().
  return args;
}

Ref<PermissionRequestedArgs> CoreWebView::raise_permission_requested(
    const std::wstring& uri, COREWEBVIEW2_PERMISSION_KIND kind) {
  auto args = Ref<PermissionRequestedArgs>::adopt(new PermissionRequestedArgs(uri, kind));
  permission_requested_.raise([&](auto* h) { h->Invoke(this, args.get()); });
  // Returned so the test can read state(), which stays COREWEBVIEW2_PERMISSION_STATE_DEFAULT
  // unless a handler called put_State.
  return args;
}

}  // namespace fake_webview2
