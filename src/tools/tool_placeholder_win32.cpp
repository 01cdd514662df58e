// pellix.exe and kesto.exe of a Windows build made without the real tools (no PELLIX_TOOL_DIR):
// the installer carries these in their place, so the program finds a tool beside itself that
// says what is missing instead of none at all. Built once per name (PELLIX_TOOL_NAME).

#include <windows.h>

#ifndef PELLIX_TOOL_NAME
#error "PELLIX_TOOL_NAME names the tool this placeholder stands for"
#endif

int main() {
  static const char kText[] = "This build of Pellix carries no " PELLIX_TOOL_NAME
                              " tool: install a Pellix release that "
                              "carries the tools.\r\n";
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (error != nullptr && error != INVALID_HANDLE_VALUE)
    WriteFile(error, kText, sizeof kText - 1, &written, nullptr);
  return 1;
}
