// The stand-in runtime's findings, one line each, appended to the file PELLIX_FAKE_WEBVIEW2_LOG
// names: "ok: …", "FAIL: …", "done" when the scenario has run to its end, and plain notes. Each
// line is flushed at once, since the program may end at any moment. Never given a secret: the
// callers write that a key was found, not the key.
#pragma once

#include <string>

namespace fake_webview2 {

void log_line(const std::string& line);

// "ok: WHAT" when `passed`, else "FAIL: WHAT"; returns `passed`.
bool check(bool passed, const std::string& what);

void log_fail(const std::string& what);

}  // namespace fake_webview2
