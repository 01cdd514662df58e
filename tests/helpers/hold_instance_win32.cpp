// Holds the window's single-instance mutex, for the window test: as a running pellix-desktop.exe
// does, or with `foreign` as another account would (the same name, another owner, open to all).
// Prints "held" once it holds the name, then keeps it until its standard input closes.

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <optional>
#include <string>

#include "app/single_instance_win32.h"

namespace {

// The name made first by "another account": owned by LocalService, open to everyone.
HANDLE hold_as_another_account() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:LSD:(A;;GA;;;WD)", SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE mutex = CreateMutexW(&attributes, FALSE, pellix::single_instance_mutex_name().c_str());
  LocalFree(descriptor);
  return mutex;
}

}  // namespace

int main(int argc, char** argv) {
  const bool foreign = argc > 1 && std::string(argv[1]) == "foreign";
  bool held = false;
  std::optional<pellix::SingleInstance> own;
  if (foreign) {
    held = hold_as_another_account() != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
  } else {
    held = own.emplace().first();
  }
  const char* answer = held ? "held\n" : "not held\n";
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), answer, static_cast<DWORD>(lstrlenA(answer)), &done,
            nullptr);
  char input = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &input, 1, &done, nullptr) && done == 1) {
  }
  return 0;
}
