#include "app/shell_win32.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/bridge_script_webview2.h"
#include "app/crash_loop.h"
#include "app/desktop_host.h"
#include "app/main_thread.h"
#include "app/opener.h"
#include "app/page_channel.h"
#include "app/relaunch.h"
#include "app/shell.h"
#include "app/single_instance_win32.h"
#include "app/tray_win32.h"
#include "app/web_view_win32.h"
#include "app/window_win32.h"
#include "base/random_hex.h"
#include "base/task_pool.h"
#include "base/version.h"
#include "page/page_calls.h"
#include "page/permissions.h"
#include "page/program_start.h"
#include "platform/env.h"
#include "platform/path_text.h"
#include "platform/wide_text_win32.h"
#include "state/host_env.h"
#include "state/json_file.h"
#include "update/updater.h"
#include "update/updater_config.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Shell {
  HINSTANCE instance = nullptr;
  HWND window = nullptr;  // null once the window has gone
  WebView web_view;
  Tray tray;
  AppState* state = nullptr;
  TaskPool* tasks = nullptr;
  Updater* updater = nullptr;
  DesktopHost* host = nullptr;
  PageCalls* calls = nullptr;
  // Counts the pages loaded so far. Whatever a page opened (event channels, pending answers)
  // carries the count of its time and goes quiet once another page has replaced it.
  std::atomic<std::uint64_t> page_generation{0};
  // The channels of the current page, by token, for the page's word that it took a batch.
  std::mutex channels_mutex;
  std::map<std::string, std::weak_ptr<PageChannel>> channels;
  CrashLoop crashes;
  std::optional<fs::path> launched;  // the file to start again on a restart
  std::vector<std::string> args;     // the program's arguments, for a restart
  bool restart = false;
  bool page_given_up = false;
  std::wstring failure_text;
  // Known only to the bridge script: a message without it comes from somewhere else.
  std::string bridge_key = random_hex(32);
};

Shell& shell() {
  static Shell instance;
  return instance;
}

// PELLIX_SHELL_TRACE names a file that gets one line per shell event, as on Linux, so tests can
// follow the real program. It never holds arguments or answers.
void trace(const std::string& line) {
  static const std::optional<std::string> path = env_text("PELLIX_SHELL_TRACE");
  if (!path) return;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const std::wstring name = path_from_utf8(*path).wstring();
  HANDLE file = CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// ---------------------------------------------------------------------------------------------
// Leaving: every exit request goes through the activity rules, as on Linux.

void show_window() {
  Shell& s = shell();
  if (s.window == nullptr) return;
  trace("window-shown");
  ShowWindow(s.window, IsIconic(s.window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(s.window);
  s.web_view.focus();
}

void hide_window() {
  Shell& s = shell();
  trace("window-hidden");
  if (s.window != nullptr) ShowWindow(s.window, SW_HIDE);
}

// Ends the message loop: the icon and the view go before the window.
void leave() {
  Shell& s = shell();
  if (s.window == nullptr) return;
  s.tray.remove();
  s.web_view.close();
  DestroyWindow(s.window);
}

// A quit, or a restart (kRestartExitCode), from the user or the page. While work runs it only
// hides the window, and the exit or restart goes on when the work has ended (leave_after_work);
// a second quit meanwhile leaves at once, without the restart.
void request_exit(int code) {
  Shell& s = shell();
  const bool held = s.state->activity.exit_check(/*is_quit=*/true);
  s.restart = code == kRestartExitCode;
  if (held) {
    hide_window();
    return;
  }
  trace("exit " + std::to_string(code));
  leave();
}

// The work a held exit waited for has ended.
void leave_after_work() {
  Shell& s = shell();
  // The user may have shown the window again meanwhile.
  if (s.state->activity.snapshot().exit_pending == ExitPending::None) return;
  trace(s.restart ? "exit after work, to restart" : "exit after work");
  leave();
}

// Showing the window calls off a held exit or restart.
void reopen() {
  Shell& s = shell();
  s.state->activity.reopen();
  s.restart = false;
  show_window();
}

// ---------------------------------------------------------------------------------------------
// The bridge.

// The page's answer for call `id` (a number, or null when the message had none), for the page of
// `generation`; dropped when that page is gone.
void reply_to_page(const json& id, std::uint64_t generation, const CommandAnswer& result) {
  Shell& s = shell();
  if (s.page_generation.load() != generation) return;
  s.web_view.post("{\"reply\":" + id.dump() + ",\"answer\":" + page_envelope(result) + "}");
}

std::shared_ptr<EventChannel> open_page_channel(const std::string& token) {
  Shell& s = shell();
  auto channel = std::make_shared<PageChannel>(
      token, s.page_generation, [](PageChannel& open, std::string batch) {
        // The batch is JSON text already: it goes into the message as it is.
        return shell().web_view.post("{\"channel\":" + json(open.token()).dump() +
                                     ",\"batch\":" + batch + "}");
      });
  std::lock_guard<std::mutex> lock(s.channels_mutex);
  s.channels[token] = channel;
  return channel;
}

// The page took a batch of the channel `token`.
void channel_delivered(const std::string& token) {
  Shell& s = shell();
  std::shared_ptr<PageChannel> channel;
  {
    std::lock_guard<std::mutex> lock(s.channels_mutex);
    auto found = s.channels.find(token);
    if (found == s.channels.end()) return;
    channel = found->second.lock();
    if (channel == nullptr) s.channels.erase(found);
  }
  if (channel != nullptr) channel->delivered();
}

// A restart starts the file the user started; when that cannot be started the page hears why
// and the program goes on.
Status check_relaunch() {
  const Shell& s = shell();
  if (!s.launched) return fail("Pellix does not know which file it was started from");
  return check_startable(*s.launched);
}

// An installed update is the installer's to finish: it waits for this program to end, so once
// the page has its answer the program leaves as on the user's quit (after the work in flight, if
// any) and is not started again here; the installer starts the new version.
void leave_for_installer() {
  static bool left = false;
  if (left || !shell().updater->must_exit_for_installer()) return;
  left = true;
  trace("exit for the installer");
  request_exit(0);
}

void on_page_message(const std::string& source, const std::string& text) {
  Shell& s = shell();
  const std::uint64_t generation = s.page_generation.load();
  json message = json::parse(text, nullptr, false);
  json id = nullptr;
  if (message.is_object() && message.contains("id") && message["id"].is_number_unsigned()) {
    id = message["id"];
  }
  // Only the app's own page may talk to the program: its host, and the key its script holds.
  if (!is_page_uri(source) || get_string(message, "bridge") != s.bridge_key) {
    reply_to_page(id, generation, fail("only the Pellix page may call the program"));
    return;
  }
  if (std::optional<std::string> token = get_string(message, "delivered")) {
    channel_delivered(*token);
    return;
  }
  message.erase("bridge");
  message.erase("id");
  // Answers go back from the main loop; one given on the main loop goes back at once.
  s.calls->handle(message, [id, generation](PageAnswer answer) {
    auto shared = std::make_shared<PageAnswer>(std::move(answer));
    run_on_main_thread([id, generation, shared] {
      reply_to_page(id, generation, shared->result);
      if (!shared->call.empty()) trace("answered " + shared->call);
      leave_for_installer();
    });
  });
}

// ---------------------------------------------------------------------------------------------
// The page's life.

// A new page (a reload, or a load after the page crashed) starts from nothing: the busy flag the
// old page set is cleared, which lets a held exit go on; its channels go quiet (its runs go on
// without a page to show them) and its update handles are released.
void forget_page() {
  Shell& s = shell();
  s.page_generation.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(s.channels_mutex);
    s.channels.clear();
  }
  s.updater->release_all();
  s.state->activity.set_busy(false);
}

void give_up_page(const std::wstring& text) {
  Shell& s = shell();
  trace("page-given-up");
  s.page_given_up = true;
  s.failure_text = text;
  s.web_view.close();
  if (s.window != nullptr) InvalidateRect(s.window, nullptr, TRUE);
}

// The runtime's process ended under the page. The page is loaded again, unless it keeps
// crashing or the runtime itself is gone: then the window says so in a sentence of its own.
void on_process_failed(bool browser) {
  Shell& s = shell();
  trace("page-crashed");
  forget_page();
  if (browser || s.crashes.crashed(CrashLoop::Clock::now())) {
    give_up_page(
        L"The Pellix page stopped working, so Pellix stopped loading it. Work already running "
        L"goes on. To get the page back, quit Pellix from its tray icon and open it again.");
    return;
  }
  s.web_view.reload();
}

// Links that would leave the app go to the desktop's handler when a click asked for them and the
// opener allows them.
void open_outside(const std::string& uri, bool user) {
  if (!user) return;
  if (check_shell_argument(ShellOperation::OpenUrl, uri, {})) {
    open_url(uri, [](const Status&) {});
  }
}

void paint_failure(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT area{};
  GetClientRect(window, &area);
  FillRect(dc, &area, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  const int margin = MulDiv(32, static_cast<int>(GetDpiForWindow(window)), USER_DEFAULT_SCREEN_DPI);
  InflateRect(&area, -margin, -margin);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                             GetDpiForWindow(window));
  HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  const std::wstring& text = shell().failure_text;
  RECT measured = area;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured,
            DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
  OffsetRect(&measured, 0, ((area.bottom - area.top) - (measured.bottom - measured.top)) / 2);
  measured.left = area.left;
  measured.right = area.right;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, DT_CENTER | DT_WORDBREAK);
  SelectObject(dc, old);
  DeleteObject(font);
  EndPaint(window, &paint);
}

// ---------------------------------------------------------------------------------------------
// The window's messages.

std::optional<LRESULT> on_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Shell& s = shell();
  static const UINT activate_again = RegisterWindowMessageW(kActivateAgainMessage);
  if (s.tray.handle(message, wparam, lparam)) return 0;
  if (activate_again != 0 && message == activate_again) {
    trace("activated-again");
    reopen();
    return 0;
  }
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) != 0) return std::nullopt;
      if (LOWORD(wparam) == kTrayOpenCommand) {
        reopen();
        return 0;
      }
      if (LOWORD(wparam) == kTrayQuitCommand) {
        request_exit(0);
        return 0;
      }
      return std::nullopt;
    case WM_CLOSE:
      if (s.state->activity.exit_check(/*is_quit=*/false)) {
        hide_window();
        return 0;
      }
      trace("window-closed");
      leave();
      return 0;
    case WM_SIZE:
      s.web_view.fit();
      return 0;
    case WM_MOVE:
      s.web_view.parent_moved();
      return 0;
    case WM_SETFOCUS:
      s.web_view.focus();
      return 0;
    case WM_PAINT:
      if (!s.page_given_up) return std::nullopt;
      paint_failure(window);
      return 0;
    case WM_DESTROY:
      // Whatever arrives after this (an answer, a run's events, a second start) finds no window.
      s.window = nullptr;
      trace("window-destroyed");
      PostQuitMessage(0);
      return 0;
    default:
      return std::nullopt;
  }
}

// The WebView2 user data (its caches and settings) under the local application data, never
// beside the program, whose folder may be read-only.
std::wstring user_data_folder() {
  const HostEnv env = take_host_env();
  return (env.local_data / "Pellix" / "WebView2").wstring();
}

WebViewEvents web_view_events() {
  WebViewEvents events;
  events.message = on_page_message;
  events.page_starting = [] {
    trace("page-committed");
    forget_page();
  };
  events.page_finished = [](bool loaded) {
    if (loaded) trace("page-loaded");
  };
  events.process_failed = on_process_failed;
  events.refused_address = open_outside;
  events.trace = trace;
  events.failed = [](const std::string& reason) {
    give_up_page(L"Pellix cannot show its page: " + widen(reason) +
                 L". Installing the Microsoft Edge WebView2 Runtime again may repair it.");
  };
  return events;
}

std::string bridge_script() {
  std::string bridge = kWebView2BridgeScript;
  constexpr std::string_view kKeyPlace = "__PELLIX_BRIDGE_KEY__";
  bridge.replace(bridge.find(kKeyPlace), kKeyPlace.size(), shell().bridge_key);
  return bridge;
}

// Said once the window is up: the installer has shown why already, so this only says which
// version still runs. With PELLIX_NO_DIALOG=1 the sentence goes to the trace instead.
void say_update_failed(const std::string& version) {
  const std::string text = "The update to Pellix " + version + " did not install, so Pellix " +
                           std::string(kAppVersion) + " is still the one you use.";
  trace("update-failed " + version);
  if (env_text("PELLIX_NO_DIALOG") == "1") return;
  MessageBoxW(shell().window, widen(text).c_str(), L"Pellix", MB_OK | MB_ICONWARNING);
}

}  // namespace

int run_window_shell(HINSTANCE instance, int show, const WebView2Loader& loader,
                     const std::vector<std::string>& args,
                     const std::optional<std::string>& failed_update) {
  trace("main");
  Shell& s = shell();
  s.instance = instance;
  s.args = args;
  // Taken before anything can change: an update replaces the file while the program runs.
  s.launched = current_executable();
  // The shared state lives as long as the process: runs still going when the program ends are
  // not waited for; the updater's operations may still run at the end too.
  s.state = new AppState([](int) { run_on_main_thread(leave_after_work); });
  s.tasks = new TaskPool();
  s.updater = new Updater(embedded_updater_config());
  s.host = new DesktopHost(
      *s.updater, {check_relaunch, [] { request_exit(kRestartExitCode); }, open_page_channel});
  s.calls = new PageCalls(*s.state, *s.tasks, *s.host);

  Result<HWND> window = create_main_window(instance, on_window_message);
  if (!window) {
    trace("window-failed");
    return 4;
  }
  s.window = *window;
  const bool dev_tools = kTestBuild && env_is_set("PELLIX_DEVTOOLS");
  if (Status started = s.web_view.start(loader, s.window, user_data_folder(), bridge_script(),
                                        dev_tools, web_view_events());
      !started) {
    give_up_page(L"Pellix cannot show its page: " + widen(started.error()) + L".");
  }
  ShowWindow(s.window, show);
  UpdateWindow(s.window);
  trace("window-built");
  if (Status tray = s.tray.add(s.window, instance); !tray) trace("tray-failed");
  // Relinks the tools and moves hooks and collector to this version; nobody waits for it.
  (void)start_launch_maintenance(*s.state);
  if (failed_update) run_on_main_thread([version = *failed_update] { say_update_failed(version); });

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Stops downloads still running and deletes every downloaded package.
  s.updater->release_all();
  if (s.restart && s.launched) {
    trace("relaunch");
    if (Status started = start_after_exit(*s.launched, s.args); !started) return 1;
  }
  return 0;
}

}  // namespace pellix
