/*
 * Reads the user SID from a process's access token and copies its bytes out, reporting any Windows
 * failure as the system's message text.
 */
#include "platform/process_user_win32.h"

#include <system_error>

namespace pellix {

Result<std::vector<unsigned char>> process_user_sid(HANDLE process) {
  const auto system_error = [](DWORD code) {
    return fail(std::system_category().message(static_cast<int>(code)));
  };
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return system_error(::GetLastError());
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  // A zero size from the sizing call means it failed outright; its error is then the one returned.
  const bool read =
      size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  // Taken before CloseHandle, which could replace it.
  const DWORD error = ::GetLastError();
  ::CloseHandle(token);
  if (!read) return system_error(error);
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

Result<std::vector<unsigned char>> current_user_sid() {
  return process_user_sid(::GetCurrentProcess());
}

}  // namespace pellix
