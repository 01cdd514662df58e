#include "app/single_instance_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <utility>
#include <vector>

#include "platform/process_user_win32.h"

namespace pellix {
namespace {

// The SID of the user `process` runs as; empty when it cannot be read.
std::vector<unsigned char> process_user(HANDLE process) {
  Result<std::vector<unsigned char>> user = process_user_sid(process);
  return user ? std::move(user.value()) : std::vector<unsigned char>();
}

PSID sid_of(std::vector<unsigned char>& user) {
  return user.data();
}

// Whether the kernel object's owner is this user.
bool owned_by(HANDLE object, PSID user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const bool same = owner != nullptr && EqualSid(owner, user);
  LocalFree(descriptor);
  return same;
}

bool window_runs_as(HWND window, PSID user) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  std::vector<unsigned char> owner = process_user(process);
  CloseHandle(process);
  return !owner.empty() && EqualSid(sid_of(owner), user);
}

// The user's SID as text (S-1-5-21-...), or an empty string.
std::wstring user_sid_text() {
  std::vector<unsigned char> user = process_user(GetCurrentProcess());
  if (user.empty()) return {};
  wchar_t* sid_text = nullptr;
  if (!ConvertSidToStringSidW(sid_of(user), &sid_text)) return {};
  std::wstring text(sid_text);
  LocalFree(sid_text);
  return text;
}

}  // namespace

std::wstring single_instance_mutex_name() {
  const std::wstring sid = user_sid_text();
  return sid.empty() ? std::wstring() : L"Local\\Pellix.Desktop." + sid;
}

SingleInstance::SingleInstance() {
  const std::wstring sid = user_sid_text();
  if (sid.empty()) return;  // No SID to name it by: every start is a first one.
  // Owned by the user and open to the user alone. The owner is what tells our mutex from one
  // another account made first under the name (a SID is no secret): that account cannot make
  // us its owner, and its mutex does not make this start give way.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring rules = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  mutex_ = CreateMutexW(&attributes, FALSE, single_instance_mutex_name().c_str());
  const DWORD created = GetLastError();
  LocalFree(descriptor);
  // Refused (another account made the name with rules that shut us out): not ours, go on.
  if (mutex_ == nullptr || created != ERROR_ALREADY_EXISTS) return;
  std::vector<unsigned char> user = process_user(GetCurrentProcess());
  first_ = user.empty() || !owned_by(mutex_, sid_of(user));
}

SingleInstance::~SingleInstance() {
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

bool bring_first_window_forward() {
  std::vector<unsigned char> user = process_user(GetCurrentProcess());
  if (user.empty()) return false;
  for (HWND window = FindWindowExW(nullptr, nullptr, kWindowClassName, nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, kWindowClassName, nullptr)) {
    if (!window_runs_as(window, sid_of(user))) continue;
    // The first start shows its window again (it may be hidden while an exit waits for work,
    // or minimised) and calls off a waiting exit. This start is the foreground process the user
    // just started, so Windows lets it hand the foreground on.
    DWORD first_process = 0;
    GetWindowThreadProcessId(window, &first_process);
    AllowSetForegroundWindow(first_process);
    PostMessageW(window, RegisterWindowMessageW(kActivateAgainMessage), 0, 0);
    return true;
  }
  return false;
}

}  // namespace pellix
