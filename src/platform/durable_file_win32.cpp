#include <windows.h>

#include <system_error>

#include "platform/durable_file.h"

namespace pellix {

namespace {
Failure last_error() {
  return fail(std::system_category().message(static_cast<int>(GetLastError())));
}

// Writes everything and flushes it to the disk; closes `file` in every case.
Status write_all_and_close(HANDLE file, std::string_view content) {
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

}  // namespace

Status write_file_durably(const std::filesystem::path& path, std::string_view content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  return write_all_and_close(file, content);
}

Status replace_file_durably(const std::filesystem::path& target, std::string_view content) {
  remove_stale_temps_beside(target);
  const std::filesystem::path temp = temp_path_beside(target);
  // CREATE_NEW fails on any existing name, a reparse point included.
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  if (Status written = write_all_and_close(file, content); !written) {
    DeleteFileW(temp.c_str());
    return written;
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Failure error = last_error();
    DeleteFileW(temp.c_str());
    return error;
  }
  return ok_status();
}

Status copy_file_durably(const std::filesystem::path& source, const std::filesystem::path& target) {
  remove_stale_temps_beside(target);
  const std::filesystem::path temp = temp_path_beside(target);
  if (!CopyFileW(source.c_str(), temp.c_str(), TRUE)) return last_error();
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Failure error = last_error();
    DeleteFileW(temp.c_str());
    return error;
  }
  return ok_status();
}

bool process_is_running(unsigned long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace pellix
