// What the window set up before it navigated, and the start page's load.
#include "check_log_win32.h"
#include "scenario_steps_win32.h"

namespace fake_webview2 {

// Adds four steps that run in order: the set-up checks, the start page's NavigationStarting, its
// document request and its completion. The set-up step also calls read_key, so steps that send the
// key depend on it having run.
void add_page_load_steps(Scenario& scenario, PagePlayer& page) {
  Step set_up;
  set_up.check = [&page] {
    const CoreWebView& webview = page.webview();
    const struct {
      const char* event;
      bool handled;
    } handlers[] = {
        {"WebResourceRequested", webview.handles_web_resources()},
        {"WebMessageReceived", webview.handles_web_messages()},
        {"NavigationStarting", webview.handles_navigation_starting()},
        {"NavigationCompleted", webview.handles_navigation_completed()},
        {"NewWindowRequested", webview.handles_new_windows()},
        {"PermissionRequested", webview.handles_permissions()},
        {"ProcessFailed", webview.handles_process_failures()},
    };
    // Every handler must be in place before the first navigation, so events raised during the
    // first load find one.
    for (const auto& handler : handlers)
      check(handler.handled,
            std::string("the window handles ") + handler.event + " before it navigates");
    bool filtered = false;
    // Any one filter is enough, but it must have exactly this URI and the ALL context.
    for (const ResourceFilter& filter : webview.filters())
      filtered = filtered || (filter.uri == L"https://pellix.localhost/*" &&
                              filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    check(filtered, "the window filters https://pellix.localhost/* for every resource context");
    const SettingValues& settings = webview.settings().values();
    check(!settings.dev_tools, "dev tools are off");
    check(!settings.default_context_menus, "the default context menus are off");
    check(settings.web_message, "web messages are on");
    // The scripts are added before navigation, so the key can be read here.
    page.read_key();
    RECT client{};
    GetClientRect(page.window(), &client);
    const RECT& bounds = page.controller().bounds();
    // Non-empty is also required, since two empty rects would compare equal without the bounds
    // following the window.
    check(EqualRect(&client, &bounds) && !IsRectEmpty(&bounds),
          "the web view's bounds are the window's client area");
    check(page.controller().visible(), "the web view is visible");
  };
  scenario.add(set_up);

  Step starting;
  starting.check = [&page] {
    Ref<NavigationStartingArgs> args = page.webview().raise_navigation_starting(kStartPage);
    check(!args->cancelled(), "the navigation to the start page goes on");
  };
  scenario.add(starting);

  Step served;
  served.check = [&page] {
    Ref<WebResourceRequestedArgs> args = page.webview().raise_web_resource_requested(
        kStartPage, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    check(args->response() != nullptr && args->response()->status() == 200,
          "the start page is served while it loads");
  };
  scenario.add(served);

  Step completed;
  // Only delivers a successful NavigationCompleted; this step checks nothing itself.
  completed.check = [&page] { page.webview().raise_navigation_completed(true); };
  scenario.add(completed);
}

}  // namespace fake_webview2
