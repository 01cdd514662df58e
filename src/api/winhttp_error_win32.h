// WinHTTP's error numbers in words.
#pragma once

#include <windows.h>

#include <string>

namespace pellix {

// WinHTTP's own sentence for its error numbers (12001 and up), the system's for the others;
// "WinHTTP error N" when neither has one.
std::string winhttp_error_text(DWORD error);

}  // namespace pellix
