// The scenarios' steps, by what they try. PELLIX_FAKE_WEBVIEW2 picks the scenario:
//   glue            the window's set-up, the served page, the bridge, navigation, new windows and
//                   permissions; ends with the tray's "Quit Pellix" (the program ends with 0)
//   exit-with-work  close and quit while work is in flight hide the window; the program ends
//                   with 0 once the work has ended
//   second-start    quit while work is in flight, then waits until a second start of the
//                   program has shown the window again; ends like exit-with-work
//   update          checks for an update, downloads and installs it (the window then ends for
//                   the installer); logs "offered VERSION to CURRENT" and the download's events
//   update-refused  the same, for an update the window must refuse: logs "refused: REASON",
//                   then ends with the tray's "Quit Pellix"
#pragma once

#include <functional>
#include <string>

#include "page_player_win32.h"
#include "scenario_win32.h"

namespace fake_webview2 {

// What the window set up before it navigated (handlers, filter, settings, key, bounds), then the
// start page's load: NavigationStarting, its WebResourceRequested, NavigationCompleted.
void add_page_load_steps(Scenario& scenario, PagePlayer& page);

// The served files, the bridge's answers and refusals, navigation, new windows, permissions.
void add_glue_steps(Scenario& scenario, PagePlayer& page);

void add_exit_with_work_steps(Scenario& scenario, PagePlayer& page);
void add_second_start_steps(Scenario& scenario, PagePlayer& page);

// The page's check and download_and_install (update_steps_win32.cpp).
void add_update_steps(Scenario& scenario, PagePlayer& page);
void add_update_refused_steps(Scenario& scenario, PagePlayer& page);

// The tray's commands and the close button, sent to the window as its tray and frame do.
void send_open(HWND window);
void send_quit(HWND window);
void send_close(HWND window);

// A step that does `act` and waits until `condition` holds; logs "ok: WHAT" then.
Step window_step(std::string what, std::function<void()> act, std::function<bool()> condition,
                 ULONGLONG time_out_ms = 60000);

}  // namespace fake_webview2
