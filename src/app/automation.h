// Driving the window from WebKitWebDriver, for end-to-end tests of the page in the engine users
// get. Only builds configured with PELLIX_WEBDRIVER=ON accept it, and only when the program is
// started with --automation (WebKitWebDriver passes it from the session's browser options and
// names its inspector address in WEBKIT_INSPECTOR_SERVER).
#pragma once

#include <webkit2/webkit2.h>

namespace pellix {

inline constexpr const char* kAutomationFlag = "--automation";

// Whether this build lets a WebDriver session drive the window.
bool automation_built();

// Removes every --automation from the command line; answers whether there was one.
bool take_automation_flag(int& argc, char** argv);

// Lets a WebDriver session drive `view`, which must have been created with
// "is-controlled-by-automation": every browsing context the session asks for is this one view.
void allow_automation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace pellix
