// Holds a file open the way a program that is still ending can: without sharing delete, so it
// can neither be moved nor replaced. For the installer test: pellix_hold_file.exe PATH prints
// "held" once it holds PATH, then keeps it until its standard input closes.

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  const char* answer = file != INVALID_HANDLE_VALUE ? "held\n" : "not held\n";
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), answer, static_cast<DWORD>(lstrlenA(answer)), &done,
            nullptr);
  char input = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &input, 1, &done, nullptr) && done == 1) {
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return 0;
}
