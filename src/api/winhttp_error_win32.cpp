/*
 * Turns an error number into one line of text. FormatMessageW looks the number up in winhttp.dll's
 * message table when it falls in WinHTTP's range, and in the system's otherwise. The text is then
 * narrowed and trimmed, with a fallback when it is empty.
 */
#include "api/winhttp_error_win32.h"

#include <winhttp.h>

#include "platform/wide_text_win32.h"

namespace pellix {

std::string winhttp_error_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD from = error >= WINHTTP_ERROR_BASE && error <= WINHTTP_ERROR_LAST
                         ? FORMAT_MESSAGE_FROM_HMODULE
                         : FORMAT_MESSAGE_FROM_SYSTEM;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | from,
      ::GetModuleHandleW(L"winhttp.dll"), error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (length > 0 && text != nullptr) out = narrow(std::wstring_view(text, length));
  if (text != nullptr) ::LocalFree(text);
  // Trailing line breaks, spaces and periods come off, so a note or a ": detail" can follow the
  // sentence directly.
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) out = "WinHTTP error " + std::to_string(error);
  if (error == ERROR_WINHTTP_TIMEOUT) out += " (the time limit ran out)";
  return out;
}

}  // namespace pellix
