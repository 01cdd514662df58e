/*
 * Answers the window's request for a WebView2 environment and then drives the test scenario.
 * create_environment checks the browser folder, the user data folder and two environment
 * variables, then hands a new Environment to the window's completion handler from the UI queue.
 * The Environment reports each controller it makes to on_controller, which keeps it in the
 * process-wide Runtime, and each navigation to on_navigate. The first navigation to kStartPage
 * after a controller exists reads PELLIX_FAKE_WEBVIEW2, builds a PagePlayer on that controller and
 * fills and plays the named scenario. Without the variable the window is served but no scenario
 * runs.
 */
#include "runtime_win32.h"

#include <shlobj.h>

#include <memory>
#include <string>

#include "check_log_win32.h"
#include "environment_win32.h"
#include "page_player_win32.h"
#include "platform/wide_text_win32.h"
#include "scenario_steps_win32.h"
#include "ui_queue_win32.h"

namespace fake_webview2 {
namespace {

// State shared by the callbacks below. The page and the scenario live here so the steps'
// references to them stay valid while the scenario plays; started lets the scenario begin at most
// once.
struct Runtime {
  Ref<Controller> controller;
  std::unique_ptr<PagePlayer> page;
  Scenario scenario;
  bool started = false;
};

Runtime& runtime() {
  static Runtime* state = new Runtime();  // lives as long as the process: the window may
                                          // release its objects after the DLL's globals went
  return *state;
}

// Returns empty when the variable is unset or empty. It also returns empty when the value needs
// 1024 characters or more, because GetEnvironmentVariableW then returns the size it needs,
// including the terminator, rather than a copied length.
std::wstring environment_value(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length == 0 || length >= 1024 ? std::wstring() : std::wstring(value, length);
}

// After a zero return, anything but ERROR_ENVVAR_NOT_FOUND counts as present, so a variable set to
// an empty value is still reported. A value longer than the two-character buffer returns its
// non-zero needed size.
bool environment_has(const wchar_t* name) {
  wchar_t value[2] = {};
  return GetEnvironmentVariableW(name, value, 2) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// Empty when the folder is not found. The path is freed on both branches, and CoTaskMemFree
// accepts the null that a failure leaves.
std::wstring local_app_data() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

// GetClassNameW returns 0 on failure, which gives an empty name that fails the parent check.
std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  const int length = GetClassNameW(window, name, 256);
  return std::wstring(name, length > 0 ? length : 0);
}

// Keeps a counted reference so that on_navigate can later build the page on this controller.
void on_controller(Controller& controller) {
  runtime().controller = Ref<Controller>::share(&controller);
  check(class_of(controller.parent()) == L"PellixDesktopWindow",
        "the web view's parent is the window of class PellixDesktopWindow");
}

// The five known names all begin with the page-load steps. Each then adds its own steps and the
// action to run after the last one: a tray quit for glue and update-refused, a set_busy message
// for the two work scenarios, and nothing for update. An unknown name logs a failure and plays
// nothing.
void play_scenario(const std::wstring& name) {
  Runtime& state = runtime();
  PagePlayer& page = *state.page;
  if (name == L"glue" || name == L"exit-with-work" || name == L"second-start" ||
      name == L"update" || name == L"update-refused")
    add_page_load_steps(state.scenario, page);
  if (name == L"glue") {
    add_glue_steps(state.scenario, page);
    state.scenario.play([&page] { send_quit(page.window()); });
  } else if (name == L"exit-with-work" || name == L"second-start") {
    if (name == L"exit-with-work")
      add_exit_with_work_steps(state.scenario, page);
    else
      add_second_start_steps(state.scenario, page);
    // Ends the work that the steps left in flight by posting set_busy with busy false, as the page
    // would.
    state.scenario.play([&page] {
      page.post({{"kind", "invoke"}, {"command", "set_busy"}, {"args", {{"busy", false}}}});
    });
  } else if (name == L"update") {
    // The window ends on its own once the installer has started.
    add_update_steps(state.scenario, page);
    state.scenario.play(nullptr);
  } else if (name == L"update-refused") {
    add_update_refused_steps(state.scenario, page);
    state.scenario.play([&page] { send_quit(page.window()); });
  } else {
    log_fail("PELLIX_FAKE_WEBVIEW2 names no scenario of the stand-in runtime: " +
             pellix::narrow(name));
  }
}

// A navigation that comes before the controller, or goes to another URI, is skipped without
// setting started. started is set before the variable is read, so even a run without a scenario
// ignores every later navigation.
void on_navigate(const std::wstring& uri) {
  Runtime& state = runtime();
  if (state.started || uri != kStartPage || !state.controller) return;
  state.started = true;
  const std::wstring scenario = environment_value(L"PELLIX_FAKE_WEBVIEW2");
  if (scenario.empty()) return;  // a runtime that only serves the window, no checks
  state.page = std::make_unique<PagePlayer>(*state.controller.get());
  play_scenario(scenario);
}

}  // namespace

// Only a null handler or a failed UI queue return an error; the checks are logged and the call
// goes on. The handler is invoked later from the message loop with S_OK, never from inside this
// call.
HRESULT create_environment(PCWSTR browser_folder, PCWSTR user_data_folder,
                           ICoreWebView2EnvironmentOptions*,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  if (!start_ui_queue()) return HRESULT_FROM_WIN32(GetLastError());
  check(browser_folder == nullptr || *browser_folder == L'\0',
        "the window asks for the installed runtime (no browser folder of its own)");
  // Compared ordinally and ignoring case, so a path that differs only in letter case passes.
  const std::wstring expected = local_app_data() + L"\\Pellix\\WebView2";
  const std::wstring given = user_data_folder != nullptr ? user_data_folder : L"";
  check(CompareStringOrdinal(given.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL,
        "the user data folder is %LOCALAPPDATA%\\Pellix\\WebView2 (given: " +
            pellix::narrow(given) + ")");
  check(!environment_has(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER") &&
            !environment_has(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"),
        "the window cleared WEBVIEW2_BROWSER_EXECUTABLE_FOLDER and "
        "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS before it asked");
  auto environment = Ref<Environment>::adopt(new Environment(on_controller, on_navigate));
  // The lambda holds the environment and a shared reference to the handler, so both stay alive
  // until the posted work runs.
  post_to_ui(
      [environment, done = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(
                        handler)] { done->Invoke(S_OK, environment.get()); });
  return S_OK;
}

}  // namespace fake_webview2
