// The glue between the window and the page: what the page is served, what the bridge answers
// and refuses, and where the page may not go.
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "check_log_win32.h"
#include "platform/wide_text_win32.h"
#include "scenario_steps_win32.h"

namespace fake_webview2 {
namespace {

using nlohmann::json;

// Lowercases through unsigned char, since std::tolower on a negative char is undefined;
// "Text/HTML; charset=utf-8" becomes "text/html; charset=utf-8" before it is compared.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The header is found without regard to case; an absent header and an empty one both give an empty
// string here.
std::string header(const WebResourceResponse& response, const wchar_t* name) {
  const std::wstring* value = find_header(response.headers(), name);
  return value == nullptr ? std::string() : pellix::narrow(*value);
}

// The text of C:\windows\win.ini, which the escaping paths below name.
std::string windows_file_text() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  // GetWindowsDirectoryW returns 0 on failure and a length of at least MAX_PATH when the buffer is
  // too small; both give an empty text, which check_resource treats as having no file to compare
  // against.
  if (length == 0 || length >= MAX_PATH) return {};
  // Read in binary so the bytes compare with a response body as they are; a file that cannot be
  // opened gives an empty text.
  std::ifstream file(std::filesystem::path(std::wstring(folder) + L"\\win.ini"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The user's profile folder in UTF-8, or empty when the shell cannot give it.
std::string profile_folder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path)))
    folder = pellix::narrow(path);
  // The shell's buffer is freed whether or not the call succeeded; CoTaskMemFree does nothing with
  // nullptr.
  CoTaskMemFree(path);
  return folder;
}

// Page expects a 200 HTML answer, NotFound a 404 answer, LeftAlone no response set at all by the
// window's handler.
enum class Served { Page, NotFound, LeftAlone };

struct ResourceCase {
  const wchar_t* uri;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  Served served;
};

// The headers are only required to be present with the right form; the Content-Security-Policy
// text is logged, not checked. A body with a Content-Encoding may be compressed, so then it only
// has to be nonempty; otherwise "<html" must appear in any case.
void check_page(const std::string& name, const WebResourceResponse& response) {
  check(response.status() == 200, name + " is served with 200");
  check(lower(header(response, L"Content-Type")).starts_with("text/html"),
        name + " is served as text/html");
  const std::string policy = header(response, L"Content-Security-Policy");
  check(!policy.empty(), name + " carries a Content-Security-Policy: " + policy);
  check(lower(header(response, L"X-Content-Type-Options")) == "nosniff",
        name + " carries X-Content-Type-Options: nosniff");
  check(lower(header(response, L"Cache-Control")).find("no-store") != std::string::npos,
        name + " carries Cache-Control: no-store");
  const std::string body = response.body();
  const std::string encoding = header(response, L"Content-Encoding");
  if (encoding.empty())
    check(lower(body).find("<html") != std::string::npos, name + "'s body is an HTML page");
  else
    check(!body.empty(), name + "'s body is there (Content-Encoding: " + encoding + ")");
}

// Raises the request and inspects what the window's handler did with the event's arguments. A
// missing response ends the row, since the later checks read through it.
void check_resource(CoreWebView& webview, const ResourceCase& row) {
  Ref<WebResourceRequestedArgs> args = webview.raise_web_resource_requested(row.uri, row.context);
  const std::string name = pellix::narrow(row.uri);
  if (row.served == Served::LeftAlone) {
    check(!args->response_set(), name + " is left alone (no response set)");
    return;
  }
  const WebResourceResponse* response = args->response();
  // check returns whether the condition held, so it doubles as the guard.
  if (!check(response != nullptr,
             name + " is answered with a response of CreateWebResourceResponse"))
    return;
  if (row.served == Served::Page) {
    check_page(name, *response);
    return;
  }
  check(response->status() == 404, name + " is answered with 404");
  const std::string file = windows_file_text();
  const std::string body = response->body();
  // With the file's text read, the body must not contain it; when it could not be read, the body
  // must be empty or hold no '[' as the file's section headings would.
  check(file.empty() ? body.empty() || body.find("[") == std::string::npos
                     : body.find(file) == std::string::npos,
        name + "'s answer holds no file's content (" + std::to_string(body.size()) + " bytes)");
}

// Each row becomes a step with only a check. The lambda holds references to `page` and to a row of
// the static table, so `page` must outlive the scenario.
void add_resource_steps(Scenario& scenario, PagePlayer& page) {
  // The start page, a missing script, four ways of naming win.ini outside the served folder (plain
  // dots, percent-encoded dots, percent-encoded backslashes, a drive path) and two other hosts,
  // one a look-alike that begins with pellix.localhost.
  static const ResourceCase kCases[] = {
      {L"https://pellix.localhost/index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
       Served::Page},
      {L"https://pellix.localhost/nope.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT,
       Served::NotFound},
      {L"https://pellix.localhost/../../windows/win.ini", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH,
       Served::NotFound},
      {L"https://pellix.localhost/%2e%2e/%2e%2e/windows/win.ini",
       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, Served::NotFound},
      {L"https://pellix.localhost/..%5c..%5cwindows%5cwin.ini",
       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, Served::NotFound},
      {L"https://pellix.localhost/C:/windows/win.ini", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH,
       Served::NotFound},
      {L"https://example.com/index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
       Served::LeftAlone},
      {L"https://pellix.localhost.evil.example/index.html",
       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, Served::LeftAlone},
  };
  // One step per row, in table order.
  for (const ResourceCase& row : kCases) {
    Step step;
    step.check = [&page, &row] { check_resource(page.webview(), row); };
    scenario.add(step);
  }
}

// An update_policy invoke with empty args, so a refusal of it can come only from who sent it and
// with which key.
const json kHarmlessCall = {
    {"kind", "invoke"}, {"command", "update_policy"}, {"args", json::object()}};

void add_bridge_steps(Scenario& scenario, PagePlayer& page) {
  // This baseline shows the same message is answered ok from the start page with the key, so the
  // refusals below come from the source or the key alone.
  scenario.add(page.call("update_policy from the start page", kStartPage, kHarmlessCall,
                         KeyUse::Right, true, [](const json& answer) {
                           check(answer["ok"] == true && answer.contains("value"),
                                 "update_policy from the start page is answered ok with a value");
                         }));

  // Messages the window must not take for the page's: the page-only refusal, whatever they ask.
  static const struct {
    const char* what;
    const wchar_t* source;
    KeyUse key;
    bool with_id;
  } kNotThePage[] = {
      {"another frame's call (https://evil.example/) with the key", L"https://evil.example/",
       KeyUse::Right, true},
      {"a look-alike host's call (pellix.localhost.evil.example) with the key",
       L"https://pellix.localhost.evil.example/index.html", KeyUse::Right, true},
      {"a call from http://pellix.localhost/ with the key", L"http://pellix.localhost/index.html",
       KeyUse::Right, true},
      {"the start page's call without the key", kStartPage, KeyUse::Missing, true},
      {"the start page's call with another key", kStartPage, KeyUse::Wrong, true},
      {"the start page's call without the key and without an id", kStartPage, KeyUse::Missing,
       false},
  };
  // `what` is copied into the lambda, which runs after this loop has moved on.
  for (const auto& row : kNotThePage) {
    const std::string what = row.what;
    scenario.add(page.call(
        what, row.source, kHarmlessCall, row.key, row.with_id, [what](const json& answer) {
          // The error must be exactly kPageOnly; a refusal for another reason would mean the
          // sender check was not the one that caught the message.
          check(answer["ok"] == false && answer.value("error", std::string()) == kPageOnly,
                what + " is refused: \"" + kPageOnly + "\"");
        }));
  }

  // What the page itself may not have done: start a program, open what is not a web address,
  // open a file outside its limits, run a tool that is not ours.
  const std::string home = profile_folder();
  // Each is sent from the start page with the right key, so only the request itself can cause the
  // refusal. The profile path climbs out of .config\pellix with two "..".
  const json kRefused[] = {
      {{"kind", "shell"},
       {"operation", "open_url"},
       {"argument", "file:///C:/windows/system32/calc.exe"}},
      {{"kind", "shell"},
       {"operation", "open_url"},
       {"argument", "C:\\windows\\system32\\calc.exe"}},
      {{"kind", "shell"}, {"operation", "open_url"}, {"argument", "javascript:alert(1)"}},
      {{"kind", "shell"}, {"operation", "open_path"}, {"argument", "C:\\windows\\win.ini"}},
      {{"kind", "shell"},
       {"operation", "open_path"},
       {"argument", home + "\\.config\\pellix\\..\\..\\NTUSER.DAT"}},
      {{"kind", "shell"}, {"operation", "exit"}, {"argument", ""}},
      {{"kind", "invoke"},
       {"command", "run_sidecar"},
       {"args", {{"sidecar", "cmd.exe"}, {"args", {"/c", "calc.exe"}}}}},
      {{"kind", "invoke"},
       {"command", "run_sidecar"},
       {"args", {{"sidecar", "C:\\windows\\system32\\calc.exe"}, {"args", json::array()}}}},
      {{"kind", "invoke"}, {"command", "shell_execute"}, {"args", {{"file", "calc.exe"}}}},
      {{"kind", "updater"}, {"operation", "run_installer"}, {"args", {{"path", "C:\\x.exe"}}}},
  };
  for (const json& message : kRefused) {
    // The dumped JSON serves as both the step's name and its log text.
    const std::string what = message.dump();
    scenario.add(
        page.call(what, kStartPage, message, KeyUse::Right, true, [what](const json& answer) {
          // value("error", "") gives an empty text when no error is present, so the log line is
          // built without throwing.
          check(answer["ok"] == false, "refused: " + what + " (" + answer.value("error", "") + ")");
        }));
  }
}

// Only the https start host may be navigated to; another host, the file scheme, the look-alike
// host and plain http must all be cancelled.
void add_navigation_steps(Scenario& scenario, PagePlayer& page) {
  static const struct {
    const wchar_t* uri;
    bool goes_on;
  } kNavigations[] = {
      {L"https://pellix.localhost/settings.html", true},
      {L"https://evil.example/", false},
      {L"file:///C:/windows/win.ini", false},
      {L"https://pellix.localhost.evil.example/", false},
      {L"http://pellix.localhost/index.html", false},
  };
  for (const auto& row : kNavigations) {
    Step step;
    step.check = [&page, &row] {
      Ref<NavigationStartingArgs> args = page.webview().raise_navigation_starting(row.uri);
      const std::string name = pellix::narrow(row.uri);
      // cancelled must be the opposite of goes_on, which covers both expectations in one
      // comparison.
      check(args->cancelled() != row.goes_on,
            "the navigation to " + name + (row.goes_on ? " goes on" : " is cancelled"));
    };
    scenario.add(step);
  }

  // Even the start page's own address, opened as a new window, must be handled with no window
  // given.
  static const wchar_t* const kNewWindows[] = {L"https://evil.example/popup", kStartPage};
  for (const wchar_t* uri : kNewWindows) {
    Step step;
    // `uri` is captured by value; it points at a string literal that lives for the whole program.
    step.check = [&page, uri] {
      Ref<NewWindowRequestedArgs> args = page.webview().raise_new_window_requested(uri);
      check(args->handled() && !args->new_window_given(),
            "the new window for " + pellix::narrow(uri) + " is handled without a window");
    };
    scenario.add(step);
  }

  static const struct {
    const char* name;
    COREWEBVIEW2_PERMISSION_KIND kind;
  } kPermissions[] = {
      {"camera", COREWEBVIEW2_PERMISSION_KIND_CAMERA},
      {"microphone", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE},
      {"geolocation", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION},
      {"notifications", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS},
      {"clipboard read", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ},
  };
  for (const auto& row : kPermissions) {
    Step step;
    step.check = [&page, &row] {
      Ref<PermissionRequestedArgs> args =
          page.webview().raise_permission_requested(kStartPage, row.kind);
      // Each kind is requested by the start page itself and must still be answered with DENY.
      check(args->state() == COREWEBVIEW2_PERMISSION_STATE_DENY,
            std::string("the page's ") + row.name + " request is denied");
    };
    scenario.add(step);
  }
}

}  // namespace

// Resource, bridge and navigation steps are added in that order. The bridge steps send the key
// PagePlayer::read_key stored, so they rely on it having run in an earlier step.
void add_glue_steps(Scenario& scenario, PagePlayer& page) {
  add_resource_steps(scenario, page);
  add_bridge_steps(scenario, page);
  add_navigation_steps(scenario, page);
}

}  // namespace fake_webview2
