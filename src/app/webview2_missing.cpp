/*
 * Builds the two dialog texts for a machine without the WebView2 runtime: the explanation, which
 * includes the download address, and the question beneath it.
 */
#include "app/webview2_missing.h"

namespace pellix {

std::string webview2_missing_text() {
  return std::string(
             "Pellix needs the Microsoft Edge WebView2 Runtime to show its window, and it is not "
             "installed on this computer.\n\nInstall the Microsoft Edge WebView2 Runtime from ") +
         kWebView2DownloadUrl + ", then start Pellix again.";
}

std::string webview2_download_question() {
  return "Open the download page now?";
}

}  // namespace pellix
