// Text the runtime hands out: a copy the caller frees with CoTaskMemFree, as WebView2 does.
#pragma once

#include <windows.h>

#include <string>

namespace fake_webview2 {

// E_POINTER for a null `out`, E_OUTOFMEMORY when the copy cannot be made.
HRESULT hand_out_text(const std::wstring& text, LPWSTR* out);

}  // namespace fake_webview2
