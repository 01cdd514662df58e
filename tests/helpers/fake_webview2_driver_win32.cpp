// A minimal window that plays pellix-desktop.exe's side of the WebView2 contract, to try the
// stand-in runtime (fake_webview2_loader_win32.cpp) before the real window is there, and to
// show what the stand-in catches. It loads WebView2Loader.dll from its own folder, serves one
// page, answers the bridge for update_policy and set_busy (refusing everything else), cancels
// navigation away from the virtual host, refuses new windows and permissions, and holds a quit
// while the page says work is in flight. Test-only: never installed.
#include <windows.h>
// After windows.h, which they need.
#include <WebView2.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

#include "app/single_instance_win32.h"
#include "base/random_hex.h"
#include "fake_webview2/com_object_win32.h"
#include "fake_webview2/com_ref_win32.h"
#include "platform/wide_text_win32.h"

namespace {

using fake_webview2::ComObject;
using fake_webview2::Ref;
using nlohmann::json;

constexpr const wchar_t* kHost = L"https://pellix.localhost/";
constexpr const wchar_t* kStartPage = L"https://pellix.localhost/index.html";
constexpr const char* kPageOnly = "only the Pellix page may call the program";

// A handler interface of the SDK answered by a function.
template <typename Interface, const IID& kIid, typename... Args>
class Callback final : public ComObject<Interface, kIid> {
 public:
  explicit Callback(std::function<HRESULT(Args...)> call) : call_(std::move(call)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return call_(args...); }

 private:
  std::function<HRESULT(Args...)> call_;
};

// type_identity_t keeps the parameter out of deduction, so Args come only from the explicit
// template arguments and a plain function or lambda converts to the std::function. adopt takes
// over the reference that new creates.
template <typename Interface, const IID& kIid, typename... Args>
Ref<Interface> callback(std::type_identity_t<std::function<HRESULT(Args...)>> call) {
  return Ref<Interface>::adopt(new Callback<Interface, kIid, Args...>(std::move(call)));
}

// The process's one window state. busy follows the page's set_busy calls. exit_pending is set when
// Quit or close arrives while busy, and is cleared by Open or by a second start.
struct Window {
  HWND window = nullptr;
  std::string key;
  Ref<ICoreWebView2Environment> environment;
  Ref<ICoreWebView2Controller> controller;
  Ref<ICoreWebView2> webview;
  bool busy = false;
  bool exit_pending = false;
};

Window& app() {
  static Window state;
  return state;
}

// Appends one line to the file named by PELLIX_SHELL_TRACE. When the variable is unset, or its
// value fills the buffer (the call then returns the size it needs), nothing is written. The file
// is opened and closed for each line, and shared for reading and writing, so others can read it
// while the program runs.
void trace(const std::string& line) {
  wchar_t path[MAX_PATH * 4] = {};
  const DWORD length = GetEnvironmentVariableW(L"PELLIX_SHELL_TRACE", path, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return;
  const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Takes ownership of a CoTaskMem string from the SDK, freeing it and turning null into an empty
// string.
std::wstring take_text(LPWSTR text) {
  std::wstring copy = text != nullptr ? text : L"";
  CoTaskMemFree(text);
  return copy;
}

bool under_host(const std::wstring& uri) {
  return uri.starts_with(kHost);
}

void show(int how) {
  ShowWindow(app().window, how);
}

// DestroyWindow leads to WM_DESTROY, which closes the controller and posts the quit that ends the
// message loop.
void leave(const std::string& why) {
  trace(why);
  DestroyWindow(app().window);
}

// Quit and close: while work is in flight they hide the window and the exit waits for the work.
void request_exit() {
  if (app().busy) {
    app().exit_pending = true;
    trace("window-hidden");
    show(SW_HIDE);
    return;
  }
  leave("exit 0");
}

// The page matches answers to requests by the echoed id, which is null when the request had none.
void reply(const json& id, const json& answer) {
  const std::wstring text = pellix::widen(json{{"reply", id}, {"answer", answer}}.dump());
  app().webview->PostWebMessageAsString(text.c_str());
}

// A missing command becomes "" and falls through to the refusal, giving "the page may not call ".
json invoke(const json& message) {
  const std::string command = message.value("command", "");
  if (command == "update_policy") {
    trace("answered update_policy");
    return {{"ok", true}, {"value", {{"auto_update", false}}}};
  }
  if (command == "set_busy") {
    const json args = message.value("args", json::object());
    // Only a JSON boolean is accepted; "busy": 1 or a missing args object is refused.
    if (!args.contains("busy") || !args["busy"].is_boolean())
      return {{"ok", false}, {"error", "busy must be true or false"}};
    app().busy = args["busy"].get<bool>();
    trace("answered set_busy");
    // The held exit goes on after this answer is out.
    if (!app().busy && app().exit_pending) PostMessageW(app().window, WM_APP, 0, 0);
    return {{"ok", true}, {"value", nullptr}};
  }
  return {{"ok", false}, {"error", "the page may not call " + command}};
}

HRESULT on_web_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  LPWSTR text = nullptr;
  // The source is read before the text, and take_text frees it even when the message turns out not
  // to be a string.
  args->get_Source(&source);
  const std::wstring from = take_text(source);
  if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
  // With exceptions off, bad JSON parses to a discarded value that is not an object, so it is
  // dropped without a reply.
  const json message = json::parse(pellix::narrow(take_text(text)), nullptr, false);
  if (!message.is_object()) return S_OK;
  const json id = message.contains("id") ? message["id"] : json(nullptr);
  // A request must both come from under the virtual host and carry the key that the
  // document-created script planted; failing either gets the same refusal.
  if (!under_host(from) || message.value("bridge", "") != app().key) {
    reply(id, {{"ok", false}, {"error", kPageOnly}});
    return S_OK;
  }
  const std::string kind = message.value("kind", "");
  reply(id, kind == "invoke" ? invoke(message)
                             : json{{"ok", false}, {"error", "the page may not do that"}});
  return S_OK;
}

HRESULT on_web_resource(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
  Ref<ICoreWebView2WebResourceRequest> request;
  args->get_Request(request.put());
  LPWSTR uri_text = nullptr;
  request->get_Uri(&uri_text);
  const std::wstring uri = take_text(uri_text);
  // Requests outside the virtual host get no response here and are left to the runtime.
  if (!under_host(uri)) return S_OK;
  // Only the exact start page gets HTML with status 200; every other URI under the host gets an
  // empty plain-text 404.
  const bool page = uri == kStartPage;
  const std::string body =
      page ? "<!doctype html><html><head><title>Pellix</title></head><body></body></html>" : "";
  Ref<IStream> content = Ref<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  const wchar_t* headers = page ? L"Content-Type: text/html; charset=utf-8\r\n"
                                  L"Content-Security-Policy: default-src 'self'; connect-src "
                                  L"https://pellix.localhost/ipc\r\n"
                                  L"X-Content-Type-Options: nosniff\r\nCache-Control: no-store"
                                : L"Content-Type: text/plain\r\nX-Content-Type-Options: nosniff";
  Ref<ICoreWebView2WebResourceResponse> response;
  app().environment->CreateWebResourceResponse(
      content.get(), page ? 200 : 404, page ? L"OK" : L"Not Found", headers, response.put());
  args->put_Response(response.get());
  return S_OK;
}

// Runs from the controller-created callback. Settings, bounds, the key script, the resource filter
// and every handler are put in place before Navigate, the last step, so the first request and
// message already meet them.
void set_up_webview() {
  Window& state = app();
  state.controller->get_CoreWebView2(state.webview.put());
  Ref<ICoreWebView2Settings> settings;
  state.webview->get_Settings(settings.put());
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  RECT client{};
  GetClientRect(state.window, &client);
  state.controller->put_Bounds(client);
  // The key goes in as a single-quoted JavaScript string and becomes window.__PELLIX_KEY__ before
  // any page script runs.
  const std::wstring script = L"(() => {\n  const key = '" + pellix::widen(state.key) +
                              L"';\n  window.__PELLIX_KEY__ = key;\n})();\n";
  state.webview->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
  state.webview->AddWebResourceRequestedFilter(L"https://pellix.localhost/*",
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  // One token receives every registration in turn; none of the handlers is ever removed.
  EventRegistrationToken token{};
  state.webview->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler,
               IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2WebResourceRequestedEventArgs*>(on_web_resource)
          .get(),
      &token);
  state.webview->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler,
               IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
               ICoreWebView2WebMessageReceivedEventArgs*>(on_web_message)
          .get(),
      &token);
  state.webview->add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler,
               IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
               ICoreWebView2NavigationStartingEventArgs*>(
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            // Any navigation whose URI does not start with the host is cancelled, including ones
            // the page starts itself.
            if (!under_host(take_text(uri))) {
              args->put_Cancel(TRUE);
              trace("refused-navigation");
            }
            return S_OK;
          })
          .get(),
      &token);
  state.webview->add_NavigationCompleted(
      callback<ICoreWebView2NavigationCompletedEventHandler,
               IID_ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
               ICoreWebView2NavigationCompletedEventArgs*>(
          [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            BOOL success = FALSE;
            args->get_IsSuccess(&success);
            if (success) trace("page-loaded");
            return S_OK;
          })
          .get(),
      &token);
  state.webview->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler,
               IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2NewWindowRequestedEventArgs*>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Marking the request handled without supplying a window means no new window opens.
            args->put_Handled(TRUE);
            trace("refused-new-window");
            return S_OK;
          })
          .get(),
      &token);
  state.webview->add_PermissionRequested(
      callback<ICoreWebView2PermissionRequestedEventHandler,
               IID_ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2PermissionRequestedEventArgs*>(
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            trace("refused-permission");
            return S_OK;
          })
          .get(),
      &token);
  state.webview->add_ProcessFailed(
      callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
               ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
          [](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) { return S_OK; })
          .get(),
      &token);
  state.webview->Navigate(kStartPage);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Window& state = app();
  // Registered once, on the first message; the same name gives the same id in every process, so a
  // second start's broadcast is recognised here.
  static const UINT activate_again = RegisterWindowMessageW(pellix::kActivateAgainMessage);
  if (message == activate_again) {  // a second start: show the window, calling off a held exit
    trace("activated-again");
    // A second start cancels a held exit but leaves busy as it was, so a later Quit while busy is
    // held again.
    state.exit_pending = false;
    show(SW_SHOW);
    return 0;
  }
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == 1) {
        state.exit_pending = false;
        trace("window-shown");
        show(SW_SHOW);
      } else if (LOWORD(wparam) == 2) {
        request_exit();
      }
      return 0;
    case WM_CLOSE:
      request_exit();
      return 0;
    case WM_APP:  // the work a held exit waited for has ended
      // If Open or a second start cleared exit_pending since the post, the window stays.
      if (state.exit_pending) leave("exit after work");
      return 0;
    case WM_SIZE:
      // The controller is null until creation completes, so early sizes are skipped;
      // set_up_webview applies the current client rectangle itself.
      if (state.controller) {
        RECT client{};
        GetClientRect(window, &client);
        state.controller->put_Bounds(client);
      }
      return 0;
    case WM_DESTROY:
      if (state.controller) state.controller->Close();
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Returns an empty string when the known folder cannot be found; CoTaskMemFree is also called when
// path is null.
std::wstring user_data_folder() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)))
    folder = std::wstring(path) + L"\\Pellix\\WebView2";
  CoTaskMemFree(path);
  return folder;
}

std::wstring own_folder() {
  wchar_t path[MAX_PATH] = {};
  // The full path of this executable, cut down to its folder by PathRemoveFileSpecW.
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  PathRemoveFileSpecW(path);
  return path;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_how) {
  // A second start only hands over to the running instance and exits with 0, before any tracing or
  // window is made.
  pellix::SingleInstance instance_lock;
  if (!instance_lock.first()) {
    pellix::bring_first_window_forward();
    return 0;
  }
  trace("main");
  // Clearing these two variables means the environment cannot point the runtime at another browser
  // folder or add arguments to it.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
  // Loaded by full path from this executable's folder rather than through the DLL search order;
  // every setup failure exits with 4.
  const HMODULE loader = LoadLibraryW((own_folder() + L"\\WebView2Loader.dll").c_str());
  if (loader == nullptr) return 4;
  auto create = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) return 4;
  // Made before the window and webview, so set_up_webview always has a key to plant and
  // on_web_message one to compare against.
  app().key = pellix::random_hex(32);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = pellix::kWindowClassName;
  RegisterClassExW(&window_class);
  app().window =
      CreateWindowExW(0, pellix::kWindowClassName, L"Pellix", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, 600, 760, nullptr, nullptr, instance, nullptr);
  if (app().window == nullptr) return 4;
  show(show_how);
  trace("window-built");

  // Chains two asynchronous steps: environment created, then controller created, then
  // set_up_webview. A failed HRESULT at either step ends the chain, and the window stays empty
  // while the loop runs on.
  auto environment_made = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   HRESULT, ICoreWebView2Environment*>(
      [](HRESULT result, ICoreWebView2Environment* environment) {
        if (FAILED(result)) return result;
        app().environment = Ref<ICoreWebView2Environment>::share(environment);
        auto controller_made =
            callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                     ICoreWebView2Controller*>(
                [](HRESULT made, ICoreWebView2Controller* controller) {
                  if (FAILED(made)) return made;
                  app().controller = Ref<ICoreWebView2Controller>::share(controller);
                  set_up_webview();
                  return S_OK;
                });
        return environment->CreateCoreWebView2Controller(app().window, controller_made.get());
      });
  // No browser folder and no options; only the user data folder is given.
  const HRESULT asked =
      create(nullptr, user_data_folder().c_str(), nullptr, environment_made.get());
  if (FAILED(asked)) return 4;

  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The wParam of WM_QUIT, which is 0 from PostQuitMessage(0).
  return static_cast<int>(message.wParam);
}
