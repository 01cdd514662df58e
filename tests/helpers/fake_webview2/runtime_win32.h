// The stand-in runtime behind the loader's exports: it checks how the window asks for the
// environment, hands it over from the message loop, and plays the scenario PELLIX_FAKE_WEBVIEW2
// names once the window has navigated to the start page.
#pragma once

#include <WebView2.h>

namespace fake_webview2 {

HRESULT create_environment(PCWSTR browser_folder, PCWSTR user_data_folder,
                           ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace fake_webview2
