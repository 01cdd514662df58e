// WebView2.h includes "EventToken.h", spelled as on Windows' case-blind file system; MinGW-w64
// ships the same declarations (EventRegistrationToken) as eventtoken.h.
#pragma once

#include <eventtoken.h>
