// The steps that drive the window as its user does, and the two scenarios about leaving.
#include "check_log_win32.h"
#include "scenario_steps_win32.h"

namespace fake_webview2 {
namespace {

using nlohmann::json;

// Command ids for the tray's Open and Quit items; the driver's window procedure reads
// LOWORD(wparam) 1 as show and 2 as a request to exit.
constexpr WORD kTrayOpen = 1;
constexpr WORD kTrayQuit = 2;

// IsWindow comes first, so a destroyed window counts as neither shown nor hidden, and a program
// that really exited fails both conditions.
bool shown(HWND window) {
  return IsWindow(window) && IsWindowVisible(window);
}
bool hidden(HWND window) {
  return IsWindow(window) && !IsWindowVisible(window);
}

// The step's answer check needs the reply's "ok" to be exactly true; an error answer such as "busy
// must be true or false" fails it.
Step set_busy(PagePlayer& page, bool busy) {
  return page.call(std::string("set_busy ") + (busy ? "true" : "false"), kStartPage,
                   {{"kind", "invoke"}, {"command", "set_busy"}, {"args", {{"busy", busy}}}},
                   KeyUse::Right, true, [busy](const json& answer) {
                     check(answer["ok"] == true, std::string("set_busy ") +
                                                     (busy ? "true" : "false") + " is answered ok");
                   });
}

// Lets the message loop run for `milliseconds`; a held exit that went on anyway ends the
// program meanwhile, and the check after it is never logged.
Step pause(ULONGLONG milliseconds) {
  // The deadline is shared between act and answered, and it is set when the step acts rather than
  // when it is built, so the pause counts from the moment the scenario reaches it.
  auto until = std::make_shared<ULONGLONG>(0);
  Step step;
  step.waits_for = "the pause";
  step.act = [until, milliseconds] { *until = GetTickCount64() + milliseconds; };
  step.answered = [until] { return GetTickCount64() >= *until; };
  return step;
}

Step still_hidden(PagePlayer& page, std::string when) {
  Step step;
  // The page is captured by reference, so it must outlive the scenario that runs this check.
  step.check = [&page, when] {
    check(hidden(page.window()), "the window still exists, hidden, a second after " + when);
  };
  return step;
}

}  // namespace

// SendMessageW is synchronous, so the window procedure has already handled the command when these
// return; the step's condition is only polled afterwards.
void send_open(HWND window) {
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(kTrayOpen, 0), 0);
}
void send_quit(HWND window) {
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(kTrayQuit, 0), 0);
}
void send_close(HWND window) {
  SendMessageW(window, WM_CLOSE, 0, 0);
}

Step window_step(std::string what, std::function<void()> act, std::function<bool()> condition,
                 ULONGLONG time_out_ms) {
  Step step;
  step.waits_for = what;
  step.act = std::move(act);
  step.answered = std::move(condition);
  // Logged only once the condition has held.
  step.check = [what] { log_line("ok: " + what); };
  step.time_out_ms = time_out_ms;
  return step;
}

void add_exit_with_work_steps(Scenario& scenario, PagePlayer& page) {
  const HWND window = page.window();
  scenario.add(set_busy(page, true));
  scenario.add(window_step(
      "the close button hides the window while work is in flight", [window] { send_close(window); },
      [window] { return hidden(window); }));
  // If the held exit went on anyway, the program ends during this second and still_hidden fails or
  // never logs.
  scenario.add(pause(1000));
  scenario.add(still_hidden(page, "the close button while work is in flight"));
  scenario.add(window_step(
      "the tray's Open Pellix shows the window again", [window] { send_open(window); },
      [window] { return shown(window); }));
  scenario.add(window_step(
      "the tray's Quit Pellix hides the window while work is in flight",
      [window] { send_quit(window); }, [window] { return hidden(window); }));
  scenario.add(pause(1000));
  scenario.add(still_hidden(page, "Quit Pellix while work is in flight"));
}

// busy stays true throughout, so both Quits are held; the second start's activation clears the
// first held exit before the last Quit holds a new one.
void add_second_start_steps(Scenario& scenario, PagePlayer& page) {
  const HWND window = page.window();
  scenario.add(set_busy(page, true));
  scenario.add(window_step(
      "the tray's Quit Pellix hides the window while work is in flight",
      [window] { send_quit(window); }, [window] { return hidden(window); }));
  // The test starts the program a second time once this line is there.
  scenario.add(window_step(
      "a second start showed the hidden window", [] { log_line("waiting for a second start"); },
      [window] { return shown(window); }, 180000));
  scenario.add(window_step(
      "the tray's Quit Pellix hides the window again while work is in flight",
      [window] { send_quit(window); }, [window] { return hidden(window); }));
}

}  // namespace fake_webview2
