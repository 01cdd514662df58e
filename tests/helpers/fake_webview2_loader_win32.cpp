// WebView2Loader.dll for the tests: Wine has no WebView2 runtime, so this DLL takes the loader's
// place beside pellix-desktop.exe and plays the runtime itself (tests/helpers/fake_webview2/),
// checking the window's side of their contract as it goes. Test-only: never installed.
#include <WebView2.h>

#include "fake_webview2/co_task_text_win32.h"
#include "fake_webview2/environment_win32.h"
#include "fake_webview2/runtime_win32.h"

// The exports, with the SDK's own declarations; named in fake_webview2_loader.def.
STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  return fake_webview2::create_environment(browserExecutableFolder, userDataFolder,
                                           environmentOptions, environmentCreatedHandler);
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* versionInfo) {
  return fake_webview2::hand_out_text(fake_webview2::kRuntimeVersion, versionInfo);
}
