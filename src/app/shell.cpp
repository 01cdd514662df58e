#include "app/shell.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/automation.h"
#include "app/bridge_script.h"
#include "app/crash_loop.h"
#include "app/desktop_host.h"
#include "app/main_thread.h"
#include "app/opener.h"
#include "app/page_channel.h"
#include "app/relaunch.h"
#include "app/tray.h"
#include "app/zoom.h"
#include "base/random_hex.h"
#include "base/task_pool.h"
#include "commands/command_table.h"
#include "page/assets.h"
#include "page/page_calls.h"
#include "page/permissions.h"
#include "page/program_start.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "state/host_env.h"
#include "state/json_file.h"
#include "state/runtime_dir.h"
#include "update/updater.h"
#include "update/updater_config.h"

namespace pellix {

namespace {

constexpr const char* kScheme = "pellix";
constexpr const char* kOrigin = "pellix://app/";
constexpr const char* kStartPage = "pellix://app/index.html";

struct Shell {
  GtkApplication* app = nullptr;
  bool window_built = false;
  // Set while the window lives; its destruction clears all three.
  GtkWindow* window = nullptr;
  GtkStack* pages = nullptr;  // the web view, or the sentence shown when the page keeps crashing
  WebKitWebView* view = nullptr;
  AppState* state = nullptr;
  TaskPool* tasks = nullptr;
  Updater* updater = nullptr;
  DesktopHost* host = nullptr;
  PageCalls* calls = nullptr;
  // Counts the pages loaded so far. Whatever a page opened (event channels, pending answers)
  // carries the count of its time and goes quiet once another page has replaced it.
  std::atomic<std::uint64_t> page_generation{0};
  CrashLoop crashes;
  std::optional<std::filesystem::path> launched;  // the file to start again on a restart
  bool restart = false;
  int exit_code = 0;        // when start-up fails
  bool automation = false;  // started with --automation in a build that allows it
  // Known only to the bridge script in the top frame: WebKit hands the message handler to every
  // frame, and a message without the key comes from somewhere else.
  std::string bridge_key = random_hex(32);
};

Shell& shell() {
  static Shell instance;
  return instance;
}

// PELLIX_SHELL_TRACE names a file that gets one line per shell event (the window shown or
// hidden, a command answered, the page loaded) so tests can follow the real program. It never
// holds arguments or answers.
const std::optional<std::string>& trace_path() {
  static const std::optional<std::string> path = env_text("PELLIX_SHELL_TRACE");
  return path;
}

void trace(const std::string& line) {
  const std::optional<std::string>& path = trace_path();
  if (!path) return;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  if (FILE* file = std::fopen(path->c_str(), "ae")) {  // kept out of children
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// Traces "state-drawn" once, when the page has drawn its first frame with the machine's state in
// it: the page marks its first draw ("first-draw", after its first reading of the machine), then
// the next animation frame and the task after it, which runs once that frame is drawn. Start-up
// measurements wait for that line.
void trace_first_state_drawn() {
  static bool traced = false;
  if (traced || !trace_path() || shell().view == nullptr) return;
  traced = true;
  webkit_web_view_call_async_javascript_function(
      shell().view,
      // a page that never marks (the fallback page) is given up on after a minute
      "const end = performance.now() + 60000;"
      "while (performance.getEntriesByName('first-draw').length === 0) {"
      "  if (performance.now() > end) return false;"
      "  await new Promise((later) => setTimeout(later, 1));"
      "}"
      "await new Promise((drawn) => requestAnimationFrame(() => setTimeout(drawn)));"
      "return true;",
      -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value == nullptr) return;
        if (jsc_value_to_boolean(value)) trace("state-drawn");
        g_object_unref(value);
      },
      nullptr);
}

// ---------------------------------------------------------------------------------------------
// Leaving: every exit request goes through the activity rules.

void show_window() {
  Shell& s = shell();
  if (s.window == nullptr) return;
  trace("window-shown");
  gtk_widget_show(GTK_WIDGET(s.window));
  gtk_window_deiconify(s.window);
  gtk_window_present(s.window);
}

// A quit, or a restart (kRestartExitCode), from the user or the page. While work runs it only
// hides the window, and the exit or restart goes on when the work has ended (leave_after_work);
// a second quit meanwhile leaves at once, without the restart.
void request_exit(int code) {
  Shell& s = shell();
  const bool held = s.state->activity.exit_check(/*is_quit=*/true);
  s.restart = code == kRestartExitCode;
  if (held) {
    trace("window-hidden");
    if (s.window != nullptr) gtk_widget_hide(GTK_WIDGET(s.window));
    return;
  }
  trace("exit " + std::to_string(code));
  g_application_quit(G_APPLICATION(s.app));
}

// The work a held exit waited for has ended.
void leave_after_work() {
  Shell& s = shell();
  // The user may have shown the window again meanwhile.
  if (s.state->activity.snapshot().exit_pending == ExitPending::None) return;
  trace(s.restart ? "exit after work, to restart" : "exit after work");
  g_application_quit(G_APPLICATION(s.app));
}

gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer) {
  if (shell().state->activity.exit_check(/*is_quit=*/false)) {
    trace("window-hidden");
    gtk_widget_hide(window);
    return TRUE;
  }
  trace("window-closed");
  return FALSE;  // let it close; the application ends with its last window
}

// ---------------------------------------------------------------------------------------------
// The embedded page, served from pellix://app/.

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = find_asset(embedded_assets(), path != nullptr ? path : "/");
  Result<std::string> bytes =
      asset != nullptr ? decompress_asset(*asset) : Result<std::string>(fail("not found"));
  if (!bytes) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: %s", path, bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::size_t size = bytes->size();
  auto* data = new std::string(std::move(bytes).value());
  GInputStream* stream =
      g_memory_input_stream_new_from_data(data->data(), static_cast<gssize>(size), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "pellix-bytes", data,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.substr(0, mime.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(content_security_policy()).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bool is_app_uri(const char* uri) {
  return uri != nullptr && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0;
}

// Links that would leave the app go to the desktop's handler, when the opener allows them.
void open_outside(const char* uri) {
  if (uri == nullptr) return;
  if (check_shell_argument(ShellOperation::OpenUrl, uri, {})) open_url(uri, [](const Status&) {});
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (webkit_navigation_action_is_user_gesture(action)) open_outside(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The bridge.

// Hands a run's batch to the page; the callback holds the channel until the page has run it,
// then sends the rest. A GVariant string must be UTF-8: the run events are, and anything else is
// mended rather than let through to fail.
bool deliver_batch(const std::shared_ptr<PageChannel>& channel, std::string text) {
  WebKitWebView* view = shell().view;
  if (view == nullptr) return false;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
  }
  // The batch travels as an argument, a string the page parses as JSON in one go: no script
  // source of its size for the page to read first.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "token", "s", channel->token().c_str());
  g_variant_dict_insert(&arguments, "batch", "s", text.c_str());
  auto* held = new std::shared_ptr<PageChannel>(channel);
  webkit_web_view_call_async_javascript_function(
      view, "window.__PELLIX_DELIVER__(token, batch);", -1, g_variant_dict_end(&arguments), nullptr,
      nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<PageChannel>> page_channel(
            static_cast<std::shared_ptr<PageChannel>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        (*page_channel)->delivered();
      },
      held);
  return true;
}

std::shared_ptr<EventChannel> open_page_channel(const std::string& token) {
  return std::make_shared<PageChannel>(
      token, shell().page_generation, [](PageChannel& channel, std::string text) {
        return deliver_batch(channel.shared_from_this(), std::move(text));
      });
}

// A page call waiting for its answer: the reply handle, the script context of the message and
// the page it came from.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::uint64_t generation;
};

// The answer goes to the page as JSON text, which the bridge parses: members keep the order the
// program wrote them in. An answer for a page that is gone, or for a window that is gone, is
// dropped.
void reply_to_page(PendingReply pending, const std::string& envelope) {
  const Shell& s = shell();
  if (s.view != nullptr && s.page_generation.load() == pending.generation) {
    JSCValue* value = jsc_value_new_string(pending.context, envelope.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  }
  g_object_unref(pending.context);
  webkit_script_message_reply_unref(pending.reply);
}

// A restart starts the file the user started, which an update has replaced by now; when that
// cannot be started the page hears why and the program goes on.
Status check_relaunch() {
  const Shell& s = shell();
  if (!s.launched) return fail("Pellix does not know which file it was started from");
  return check_startable(*s.launched);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* message_reply, gpointer) {
  PendingReply reply{webkit_script_message_reply_ref(message_reply),
                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                     shell().page_generation.load()};
  char* text = jsc_value_to_string(value);
  nlohmann::json message = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  // Only the app's own page, in the top frame, may talk to the program.
  if (!is_app_uri(webkit_web_view_get_uri(shell().view)) ||
      get_string(message, "bridge") != shell().bridge_key) {
    reply_to_page(reply, page_envelope(fail("only the Pellix page may call the program")));
    return TRUE;
  }
  // Answers go back from the main loop; one given on the main loop goes back at once.
  shell().calls->handle(message, [reply](PageAnswer answer) {
    auto shared = std::make_shared<PageAnswer>(std::move(answer));
    run_on_main_thread([reply, shared] {
      reply_to_page(reply, page_envelope(shared->result));
      if (!shared->call.empty()) trace("answered " + shared->call);
    });
  });
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The page's life.

// A new page (a reload, or a load after the page crashed) starts from nothing: the busy flag the
// old page set is cleared, which lets a held exit go on; its channels go quiet (its runs go on
// without a page to show them) and its update handles are released.
void forget_page() {
  Shell& s = shell();
  s.page_generation.fetch_add(1);
  s.updater->release_all();
  s.state->activity.set_busy(false);
}

void show_page_failure() {
  Shell& s = shell();
  trace("page-given-up");
  if (s.pages != nullptr) gtk_stack_set_visible_child_name(s.pages, "failure");
}

// The web process ended under the page. The page is loaded again, unless it keeps crashing: then
// the window says so in a sentence of its own.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  Shell& s = shell();
  if (view != s.view) return;
  trace("page-crashed");
  forget_page();
  if (s.crashes.crashed(CrashLoop::Clock::now())) {
    show_page_failure();
    return;
  }
  webkit_web_view_load_uri(view, kStartPage);
}

// The name of a menu action the page's menu keeps; null for every other action.
const char* kept_context_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return "paste-as-plain-text";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return "delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return "select-all";
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return env_is_set("PELLIX_DEVTOOLS") ? "inspect" : nullptr;
    default:
      return nullptr;
  }
}

// The page is the whole application, so the browser's own menu (Reload, Back, Forward, links
// and images) has no place in it; what stays is the clipboard, for text fields and selected
// text. With nothing left there is no menu at all.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(item->data));
  }
  std::string kept;
  for (WebKitContextMenuItem* item : items) {
    const char* name = webkit_context_menu_item_is_separator(item)
                           ? nullptr
                           : kept_context_action(webkit_context_menu_item_get_stock_action(item));
    if (name == nullptr) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    if (!kept.empty()) kept += ',';
    kept += name;
  }
  trace("context-menu " + (kept.empty() ? std::string("none") : kept));
  return kept.empty() ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// The window.

WebKitWebView* build_web_view() {
  WebKitWebContext* web_context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web_context, kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string bridge = kBridgeScript;
  constexpr std::string_view kKeyPlace = "__PELLIX_BRIDGE_KEY__";
  bridge.replace(bridge.find(kKeyPlace), kKeyPlace.size(), shell().bridge_key);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pellix",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::pellix",
                   G_CALLBACK(on_script_message), nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
      "is-controlled-by-automation", shell().automation ? TRUE : FALSE, nullptr));
  if (shell().automation) allow_automation(web_context, view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // PELLIX_DEVTOOLS=1 opens the inspector and prints the page's console to stdout.
  const bool devtools = env_is_set("PELLIX_DEVTOOLS");
  webkit_settings_set_enable_developer_extras(settings, devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // PELLIX_WEBVIEW_ACCELERATION=always|never overrides the compositing choice, for measuring.
  const std::string acceleration = env_text("PELLIX_WEBVIEW_ACCELERATION").value_or("");
  if (acceleration == "always" || acceleration == "never") {
    webkit_settings_set_hardware_acceleration_policy(
        settings, acceleration == "always" ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                           : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     // From the commit on, the old page is gone for good.
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       trace("page-committed");
                       forget_page();
                     }
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     trace("page-loaded");
                     trace_first_state_drawn();
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

void set_window_icon(GtkWindow* window) {
  const EmbeddedAsset* icon = find_asset(embedded_assets(), "/icons/128x128.png");
  if (icon == nullptr) return;
  Result<std::string> bytes = decompress_asset(*icon);
  if (!bytes) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
  }
  g_object_unref(loader);
}

// The tray wants the icon as a file.
std::string write_tray_icon() {
  const EmbeddedAsset* icon = find_asset(embedded_assets(), "/icons/32x32.png");
  if (icon == nullptr) return "";
  Result<std::string> bytes = decompress_asset(*icon);
  if (!bytes) return "";
  Result<std::filesystem::path> dir = private_runtime_dir(take_host_env().home);
  if (!dir) return "";
  const std::filesystem::path file = *dir / "pellix-tray.png";
  if (!replace_file_durably(file, *bytes)) return "";
  return file.string();  // NOLINT(path-text): GTK takes the name's own bytes
}

void zoom_view(double (*step)(double)) {
  WebKitWebView* view = shell().view;
  if (view == nullptr) return;
  webkit_web_view_set_zoom_level(view, step(webkit_web_view_get_zoom_level(view)));
}

// Ctrl+plus, Ctrl+minus and Ctrl+0 zoom the page, as in a browser; the window handles them
// before the page sees the keys.
void add_zoom_keys(GtkApplication* app, GtkWindow* window) {
  static const GActionEntry entries[] = {
      {"zoom-in",
       [](GSimpleAction*, GVariant*, gpointer) { zoom_view(zoom_in); },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"zoom-out",
       [](GSimpleAction*, GVariant*, gpointer) { zoom_view(zoom_out); },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"zoom-normal",
       [](GSimpleAction*, GVariant*, gpointer) { zoom_view([](double) { return kNormalZoom; }); },
       nullptr,
       nullptr,
       nullptr,
       {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), entries, G_N_ELEMENTS(entries), nullptr);
  const char* in[] = {"<Primary>plus", "<Primary>equal", "<Primary>KP_Add", nullptr};
  const char* out[] = {"<Primary>minus", "<Primary>KP_Subtract", nullptr};
  const char* normal[] = {"<Primary>0", "<Primary>KP_0", nullptr};
  gtk_application_set_accels_for_action(app, "win.zoom-in", in);
  gtk_application_set_accels_for_action(app, "win.zoom-out", out);
  gtk_application_set_accels_for_action(app, "win.zoom-normal", normal);
}

void build_window(GtkApplication* app) {
  Shell& s = shell();
  s.window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_widget_set_name(GTK_WIDGET(s.window), "main");
  gtk_window_set_title(s.window, "Pellix");
  gtk_window_set_default_size(s.window, 600, 760);
  GdkGeometry hints{};
  hints.min_width = 480;
  hints.min_height = 600;
  gtk_window_set_geometry_hints(s.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(s.window, GTK_WIN_POS_CENTER);
  set_window_icon(s.window);
  add_zoom_keys(app, s.window);
  g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  // Whatever arrives after this (an answer, a run's events, a second launch, a tray click) finds
  // no window and leaves it alone.
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     Shell& shell_state = shell();
                     shell_state.window = nullptr;
                     shell_state.pages = nullptr;
                     shell_state.view = nullptr;
                     trace("window-destroyed");
                   }),
                   nullptr);

  s.pages = GTK_STACK(gtk_stack_new());
  s.view = build_web_view();
  gtk_stack_add_named(s.pages, GTK_WIDGET(s.view), "page");
  GtkWidget* failure = gtk_label_new(
      "The Pellix page stopped working three times within a minute, so Pellix stopped loading "
      "it. Work already running goes on. To get the page back, quit Pellix from its tray icon "
      "and open it again.");
  gtk_label_set_line_wrap(GTK_LABEL(failure), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(failure), 48);
  gtk_label_set_justify(GTK_LABEL(failure), GTK_JUSTIFY_CENTER);
  gtk_widget_set_margin_start(failure, 32);
  gtk_widget_set_margin_end(failure, 32);
  gtk_stack_add_named(s.pages, failure, "failure");
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.pages));
  webkit_web_view_load_uri(s.view, kStartPage);
  gtk_widget_show_all(GTK_WIDGET(s.window));
  gtk_stack_set_visible_child_name(s.pages, "page");
  gtk_window_present(s.window);
}

void on_activate(GtkApplication* app, gpointer) {
  Shell& s = shell();
  if (s.window_built) {  // a second launch: bring the running window back
    trace("activated-again");
    if (s.window == nullptr) return;  // closed for good; the program is on its way out
    s.state->activity.reopen();
    show_window();
    return;
  }
  s.window_built = true;
  trace("activated");
  build_window(app);
  trace("window-built");
  Status tray = build_tray(write_tray_icon(), {[] {
                                                 // Showing the window calls off a held exit
                                                 // or restart.
                                                 shell().state->activity.reopen();
                                                 shell().restart = false;
                                                 show_window();
                                               },
                                               [] { request_exit(0); }});
  if (!tray) {
    std::cerr << "error while building the Pellix desktop app: " << tray.error() << '\n';
    s.exit_code = 1;
    g_application_quit(G_APPLICATION(app));
    return;
  }
  // Relinks the tools and moves hooks and collector to this version; nobody waits for it.
  if (Status started = start_launch_maintenance(*shell().state); !started) {
    std::cerr << "pellix: " << started.error() << '\n';
  }
}

}  // namespace

int run_shell(int argc, char** argv) {
  trace("main");
  Shell& s = shell();
  // Taken before anything can change: an update replaces the file while the program runs.
  s.launched = launched_program(this_launch(argc > 0 ? argv[0] : nullptr));
  s.automation = take_automation_flag(argc, argv);
  if (s.automation && !automation_built()) {
    std::cerr << "pellix: this build cannot be driven by WebDriver (" << kAutomationFlag << ")\n";
    return 2;
  }
  // The shared state lives as long as the process: runs still going when the program ends are
  // not waited for.
  s.state = new AppState([](int) { run_on_main_thread(leave_after_work); });
  s.tasks = new TaskPool();
  // These live as long as the process, like the state: updater operations may still run at the
  // end.
  s.updater = new Updater(embedded_updater_config());
  s.host = new DesktopHost(
      *s.updater, {check_relaunch, [] { request_exit(kRestartExitCode); }, open_page_channel});
  s.calls = new PageCalls(*s.state, *s.tasks, *s.host);

  // A driven window never hands over to, or takes over from, another running Pellix.
  s.app = gtk_application_new(
      kApplicationId, s.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(s.app, "activate", G_CALLBACK(on_activate), nullptr);
  const int status = g_application_run(G_APPLICATION(s.app), argc, argv);
  g_object_unref(s.app);
  // Stops downloads still running and deletes every downloaded package.
  s.updater->release_all();
  if (s.restart && s.launched) {
    trace("relaunch");
    // The file the user started, with the same arguments, once this process has ended.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (Status started = start_after_exit(*s.launched, args); !started) {
      std::cerr << "pellix: " << started.error() << '\n';
      return 1;
    }
  }
  return s.exit_code != 0 ? s.exit_code : status;
}

}  // namespace pellix
