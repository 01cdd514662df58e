// What the window says when the Microsoft Edge WebView2 Runtime it draws the page with is not on
// the machine (Windows 10 systems without it, and Wine): one text, for the dialog and for the
// standard error of unattended runs.
#pragma once

#include <string>

namespace pellix {

// Microsoft's page for the Evergreen runtime's bootstrapper.
inline constexpr const char* kWebView2DownloadUrl =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// The exit code of a start that found no runtime.
inline constexpr int kExitNoWebView2Runtime = 3;

// The explanation, naming what to install and where it comes from (UTF-8).
std::string webview2_missing_text();
// The dialog's question below the explanation.
std::string webview2_download_question();

}  // namespace pellix
