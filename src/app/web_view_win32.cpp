/*
 * Hosts the embedded page in a WebView2 view inside a parent window and serves every request on
 * the page's host from the embedded asset table. start asks the loader for an environment; its
 * callback asks for a controller, and the controller's callback configures the view, registers the
 * event handlers, adds the bridge script and navigates to the start page. The nested Runtime holds
 * that state for all the callbacks. Its closed flag, set by close, stops the startup steps, closes
 * a controller that arrives afterwards and silences message and failure reports.
 */
#include "app/web_view_win32.h"

#include <WebView2.h>
// After windows.h, which it needs.
#include <shlwapi.h>

#include <string>
#include <utility>

#include "app/com_callback_win32.h"
#include "page/assets.h"
#include "platform/wide_text_win32.h"

namespace pellix {

namespace {

// Text the runtime allocated, freed with CoTaskMemFree.
std::string take_text(LPWSTR text) {
  // A null text reads as empty, and CoTaskMemFree accepts null, so the free needs no test.
  std::string out = text != nullptr ? narrow(text) : "";
  CoTaskMemFree(text);
  return out;
}

// The path of a page address, for the asset table: what follows the host, with the query and
// fragment left to find_asset. Percent escapes are not decoded, so "%2e%2e" is a name like any
// other and finds nothing.
std::string asset_path(const std::string& uri) {
  // Callers pass only addresses that start with kPageOrigin, so substr stays in range: kPageOrigin
  // followed by "app.js" becomes "/app.js".
  return "/" + uri.substr(kPageOrigin.size());
}

// The headers of an answer, as CreateWebResourceResponse takes them.
std::wstring response_headers(std::string_view mime_type) {
  // Every answer, the 404 included, carries the page's content security policy and nosniff, and
  // no-store keeps the runtime from caching assets. There is no CRLF after the last header.
  std::string headers = "Content-Type: " + std::string(mime_type) + "\r\n";
  headers += "Content-Security-Policy: " + std::string(content_security_policy()) + "\r\n";
  headers += "X-Content-Type-Options: nosniff\r\nCache-Control: no-store";
  return widen(headers);
}

using EnvironmentDone = ComCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    HRESULT, ICoreWebView2Environment*>;
using ControllerDone = ComCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                   HRESULT, ICoreWebView2Controller*>;
using ResourceRequested = ComCallback<ICoreWebView2WebResourceRequestedEventHandler,
                                      IID_ICoreWebView2WebResourceRequestedEventHandler,
                                      ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = ComCallback<ICoreWebView2WebMessageReceivedEventHandler,
                                    IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                    ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting = ComCallback<ICoreWebView2NavigationStartingEventHandler,
                                       IID_ICoreWebView2NavigationStartingEventHandler,
                                       ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted = ComCallback<ICoreWebView2NavigationCompletedEventHandler,
                                        IID_ICoreWebView2NavigationCompletedEventHandler,
                                        ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = ComCallback<ICoreWebView2NewWindowRequestedEventHandler,
                                       IID_ICoreWebView2NewWindowRequestedEventHandler,
                                       ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using PermissionRequested = ComCallback<ICoreWebView2PermissionRequestedEventHandler,
                                        IID_ICoreWebView2PermissionRequestedEventHandler,
                                        ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using ProcessFailed =
    ComCallback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

}  // namespace

// A prefix test against kPageOrigin; both navigation and resource serving use it to decide what
// belongs to the page.
bool is_page_uri(std::string_view uri) {
  return uri.starts_with(kPageOrigin);
}

// State shared by the WebView and every callback it registers. The callbacks capture its address,
// so it sits behind a unique_ptr and its address stays fixed.
struct WebView::Runtime {
  HWND parent = nullptr;
  std::wstring bridge_script;
  bool dev_tools = false;
  WebViewEvents events;
  ComRef<ICoreWebView2Environment> environment;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> view;
  bool closed = false;

  // Reports a start failure only while open and only when a failed handler was given.
  void fail_start(const std::string& reason) {
    if (!closed && events.failed) events.failed(reason);
  }

  // Second step of start: keeps the environment and asks it for a controller on the parent window.
  // Errors go to events.failed rather than being returned, since start has already answered. Every
  // path returns S_OK.
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* made) {
    if (closed) return S_OK;
    if (FAILED(result) || made == nullptr) {
      // HRESULT is a signed long, so E_FAIL prints as -2147467259.
      fail_start("the WebView2 runtime did not start (error " + std::to_string(result) + ")");
      return S_OK;
    }
    environment.share(made);
    const HRESULT asked = environment->CreateCoreWebView2Controller(
        parent,
        ControllerDone::make([this](HRESULT done, ICoreWebView2Controller* made_controller) {
          return on_controller(done, made_controller);
        }));
    if (FAILED(asked)) {
      fail_start("the WebView2 runtime made no view (error " + std::to_string(asked) + ")");
    }
    return S_OK;
  }

  // A controller made after close is closed at once, so no view is left behind. Otherwise the
  // settings, handlers, resource filter and bridge script are all in place before Navigate, so the
  // first request and the first document already see them.
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* made) {
    if (closed) {
      if (made != nullptr) made->Close();
      return S_OK;
    }
    if (FAILED(result) || made == nullptr) {
      fail_start("the WebView2 runtime made no view (error " + std::to_string(result) + ")");
      return S_OK;
    }
    controller.share(made);
    // A null view counts as a failure, like a failed call.
    if (FAILED(controller->get_CoreWebView2(view.put())) || !view) {
      fail_start("the WebView2 runtime gave no page to the view");
      return S_OK;
    }
    configure();
    listen();
    // Without this filter, the WebResourceRequested handler registered in listen never runs for
    // the page's host.
    view->AddWebResourceRequestedFilter(kPageHostFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view->AddScriptToExecuteOnDocumentCreated(bridge_script.c_str(), nullptr);
    // Sizes the view to the parent's client area before it is shown.
    fit();
    controller->put_IsVisible(TRUE);
    view->Navigate(kStartPage);
    return S_OK;
  }

  // The page is the whole application: no browser menu, status bar, dev tools (unless a test
  // build asks), host objects or browser accelerators that would reload or navigate.
  void configure() {
    ComRef<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(settings.put())) || !settings) return;
    // dev_tools also turns on the default context menu, which gives access to inspection.
    settings->put_AreDevToolsEnabled(dev_tools ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(dev_tools ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsZoomControlEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
  }

  // Registers seven handlers on the view. The one token is overwritten each time, so no handler is
  // removed one by one.
  void listen() {
    EventRegistrationToken token{};
    view->add_WebResourceRequested(
        ResourceRequested::make(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              return serve(args);
            }),
        &token);
    view->add_WebMessageReceived(
        MessageReceived::make(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              LPWSTR source = nullptr;
              LPWSTR text = nullptr;
              args->get_Source(&source);
              // The call fails when the page posted something other than a string.
              const HRESULT is_text = args->TryGetWebMessageAsString(&text);
              // Both texts are taken and freed before the handler is called, whether or not it
              // runs.
              const std::string from = take_text(source);
              // Only text is understood; anything else is answered as an empty message.
              const std::string message = SUCCEEDED(is_text) ? take_text(text) : "";
              if (!closed && events.message) events.message(from, message);
              return S_OK;
            }),
        &token);
    view->add_NavigationStarting(
        NavigationStarting::make(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              const std::string address = take_text(uri);
              // Navigations within kPageOrigin go ahead. Any other address is cancelled here and
              // handed to refused_address, together with whether the user started it.
              if (is_page_uri(address)) {
                if (events.page_starting) events.page_starting();
                return S_OK;
              }
              args->put_Cancel(TRUE);
              BOOL user = FALSE;
              args->get_IsUserInitiated(&user);
              if (events.trace) events.trace("refused-navigation");
              if (events.refused_address) events.refused_address(address, user != FALSE);
              return S_OK;
            }),
        &token);
    view->add_NavigationCompleted(
        NavigationCompleted::make(
            [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
              BOOL success = FALSE;
              // If the call fails, success stays FALSE.
              args->get_IsSuccess(&success);
              if (events.page_finished) events.page_finished(success != FALSE);
              return S_OK;
            }),
        &token);
    // No second window: a link that asks for one goes to the default browser instead.
    view->add_NewWindowRequested(
        NewWindowRequested::make(
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              // Marking the request handled without giving a new window means the runtime opens
              // nothing.
              args->put_Handled(TRUE);
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              BOOL user = FALSE;
              args->get_IsUserInitiated(&user);
              if (events.trace) events.trace("refused-new-window");
              if (events.refused_address) events.refused_address(take_text(uri), user != FALSE);
              return S_OK;
            }),
        &token);
    // The page needs no camera, microphone, location, notifications or clipboard reading.
    view->add_PermissionRequested(
        PermissionRequested::make(
            [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
              // Every permission kind is denied without asking the user.
              args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
              if (events.trace) events.trace("refused-permission");
              return S_OK;
            }),
        &token);
    view->add_ProcessFailed(
        ProcessFailed::make([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
          args->get_ProcessFailedKind(&kind);
          // Only three kinds reach process_failed: the browser process exiting, a render process
          // exiting, and a render process hanging. Its argument is true only for the browser
          // process.
          if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED &&
              kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
              kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
            return S_OK;  // a helper process (GPU, a utility) that the runtime starts again
          }
          if (!closed && events.process_failed) {
            events.process_failed(kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
          }
          return S_OK;
        }),
        &token);
  }

  // Answers a request on the page's host from the embedded files; nothing else is read.
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    // Requests that are not on the page's origin, or that arrive while no environment is held, get
    // no response here, so the runtime goes on with them as usual.
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    const std::string address = take_text(uri);
    if (!is_page_uri(address) || !environment) return S_OK;
    // A missing asset and one that fails to decompress both become a 404 with a text/plain type
    // and no body.
    const EmbeddedAsset* asset = find_asset(embedded_assets(), asset_path(address));
    Result<std::string> bytes =
        asset != nullptr ? decompress_asset(*asset) : Result<std::string>(fail("not found"));
    ComRef<ICoreWebView2WebResourceResponse> response;
    if (!bytes) {
      environment->CreateWebResourceResponse(
          nullptr, 404, L"Not Found", response_headers("text/plain").c_str(), response.put());
    } else {
      // SHCreateMemStream copies the bytes, so the stream does not depend on `bytes`. The response
      // takes its own reference, and this one is released afterwards.
      IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes->data()),
                                          static_cast<UINT>(bytes->size()));
      // Without a stream, the event is answered with E_OUTOFMEMORY and no response is set.
      if (stream == nullptr) return E_OUTOFMEMORY;
      environment->CreateWebResourceResponse(
          stream, 200, L"OK", response_headers(asset->mime_type).c_str(), response.put());
      stream->Release();
    }
    // If CreateWebResourceResponse failed, `response` stays empty and the request gets no answer
    // from here.
    if (response) args->put_Response(response.get());
    return S_OK;
  }

  // Sets the view's bounds to the parent's whole client area. Before the controller exists it does
  // nothing, so a resize during startup is simply skipped.
  void fit() {
    if (!controller) return;
    RECT bounds{};
    GetClientRect(parent, &bounds);
    controller->put_Bounds(bounds);
  }
};

WebView::WebView() : runtime_(std::make_unique<Runtime>()) {}
// Closing here releases the view, controller and environment before the runtime is freed.
WebView::~WebView() {
  close();
}

// Only the first asynchronous step is checked here. An ok status means the environment was
// requested, and later failures arrive through events.failed. The parent, script and events are
// stored before the request because the callbacks read them.
Status WebView::start(const WebView2Loader& loader, HWND parent, const std::wstring& user_data,
                      const std::string& bridge_script, bool dev_tools, WebViewEvents events) {
  Runtime& runtime = *runtime_;
  runtime.parent = parent;
  runtime.bridge_script = widen(bridge_script);
  runtime.dev_tools = dev_tools;
  runtime.events = std::move(events);
  const HRESULT started = loader.create_environment(
      user_data,
      EnvironmentDone::make([&runtime](HRESULT result, ICoreWebView2Environment* environment) {
        return runtime.on_environment(result, environment);
      }));
  if (FAILED(started)) {
    return fail("the WebView2 runtime did not start (error " + std::to_string(started) + ")");
  }
  return ok_status();
}

void WebView::fit() {
  runtime_->fit();
}

// Tells the controller that the parent moved; before the controller exists it does nothing.
void WebView::parent_moved() {
  if (runtime_->controller) runtime_->controller->NotifyParentWindowPositionChanged();
}

// Moves keyboard focus into the page once the controller exists.
void WebView::focus() {
  if (runtime_->controller) {
    runtime_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

// Reloads by navigating to kStartPage again, not to the page's current address.
void WebView::reload() {
  if (runtime_->view && !runtime_->closed) runtime_->view->Navigate(kStartPage);
}

// Answers false before the view exists or after close. Otherwise it answers whether the runtime
// accepted the text, which reaches the page as a string message.
bool WebView::post(const std::string& text) {
  if (!runtime_->view || runtime_->closed) return false;
  return SUCCEEDED(runtime_->view->PostWebMessageAsString(widen(text).c_str()));
}

// A second call returns at once. The controller is closed before the references are dropped, and
// the references are reset in the reverse of the order they were made.
void WebView::close() {
  Runtime& runtime = *runtime_;
  if (runtime.closed) return;
  runtime.closed = true;
  if (runtime.controller) runtime.controller->Close();
  runtime.view.reset();
  runtime.controller.reset();
  runtime.environment.reset();
}

}  // namespace pellix
