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

namespace {

// Sets the end of an open file at `size`.
bool set_end(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

}  // namespace

Status append_in_place(const std::filesystem::path& target, std::string_view text) {
  HANDLE file = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    Failure error = last_error();
    CloseHandle(file);
    return error;
  }
  LARGE_INTEGER end{};
  bool ok = SetFilePointerEx(file, end, nullptr, FILE_END);
  const char* data = text.data();
  std::size_t left = text.size();
  while (ok && left > 0) {
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    ok = WriteFile(file, data, chunk, &written, nullptr);
    data += written;
    left -= written;
  }
  ok = ok && FlushFileBuffers(file);
  if (!ok) {
    Failure error = last_error();
    set_end(file, static_cast<std::uint64_t>(size.QuadPart));  // takes back whatever part got in
    FlushFileBuffers(file);
    CloseHandle(file);
    return error;
  }
  CloseHandle(file);
  return ok_status();
}

Status truncate_in_place(const std::filesystem::path& target, std::uint64_t size) {
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  const bool ok = set_end(file, size) && FlushFileBuffers(file);
  Failure error = ok ? Failure{} : last_error();
  CloseHandle(file);
  if (!ok) return error;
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
