// The page's web view on Windows: the WebView2 runtime in the window's client area, showing the
// embedded page from one virtual host. Everything else the runtime could do for the page (other
// addresses, new windows, permissions, dev tools, the browser's menu) is refused here, and the
// page's messages go to the window as text.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "app/webview2_loader_win32.h"
#include "base/result.h"

namespace pellix {

// The page's origin and its first page.
inline constexpr const wchar_t* kPageHostFilter = L"https://pellix.localhost/*";
inline constexpr std::string_view kPageOrigin = "https://pellix.localhost/";
inline constexpr const wchar_t* kStartPage = L"https://pellix.localhost/index.html";

// Whether `uri` is on the page's own host (nothing else gets the page's files or its door).
bool is_page_uri(std::string_view uri);

// What the web view tells the window; each on the window's thread.
struct WebViewEvents {
  // The page posted `text`; `source` is the address of the document that posted it.
  std::function<void(const std::string& source, const std::string& text)> message;
  // A navigation to the page's host starts: whatever the old page had open is over.
  std::function<void()> page_starting;
  std::function<void(bool loaded)> page_finished;
  // The runtime's process for the page ended; `browser` when the whole runtime went.
  std::function<void(bool browser)> process_failed;
  // A navigation or new window to another address was refused; `user` when a click asked.
  std::function<void(const std::string& uri, bool user)> refused_address;
  // One line for the trace: "refused-new-window", "refused-permission" …
  std::function<void(const std::string& line)> trace;
  // The runtime could not be started or gave up; the window shows `reason`.
  std::function<void(const std::string& reason)> failed;
};

class WebView {
 public:
  WebView();
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Starts the runtime for `parent`: the environment, then the controller, then the page. The
  // user data lives in `user_data`; `bridge_script` runs in every document before the page's
  // own scripts. Progress and failures arrive through `events`.
  Status start(const WebView2Loader& loader, HWND parent, const std::wstring& user_data,
               const std::string& bridge_script, bool dev_tools, WebViewEvents events);

  // Fits the view to the parent's client area.
  void fit();
  void parent_moved();
  void focus();
  // Loads the start page again.
  void reload();
  // Posts `text` to the page; false when there is no page to take it.
  bool post(const std::string& text);
  // Takes the view away (when the page is given up, and before the window goes).
  void close();

 private:
  struct Runtime;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace pellix
