#include <windows.h>

#include <system_error>

#include "platform/durable_file.h"

namespace pellix {

namespace {
Failure last_error() {
  return fail(std::system_category().message(static_cast<int>(GetLastError())));
}
}  // namespace

Status write_file_durably(const std::filesystem::path& path, std::string_view content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) {
      Failure error = last_error();
      CloseHandle(file);
      return error;
    }
    data += written;
    left -= written;
  }
  if (!FlushFileBuffers(file)) {
    Failure error = last_error();
    CloseHandle(file);
    return error;
  }
  CloseHandle(file);
  return ok_status();
}

}  // namespace pellix
