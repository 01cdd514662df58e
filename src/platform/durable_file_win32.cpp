#include <windows.h>

#include <chrono>
#include <system_error>
#include <thread>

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

// Renames `temp` over `target`. A program that has `target` open without FILE_SHARE_DELETE (a
// virus scanner, an editor, any plain reader) makes the rename fail for as long as it holds it,
// which is mostly a moment: the rename is tried again for up to about two seconds.
bool move_over(const std::filesystem::path& temp, const std::filesystem::path& target) {
  std::chrono::milliseconds pause(10);
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(temp.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt == 10) {
      SetLastError(error);
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(400));
  }
}

// Flushes a file written by someone else (CopyFileW) to the disk.
bool flush_file(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file);
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return flushed;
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
  if (!move_over(temp, target)) {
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
  // Flushed before the rename: after a power loss the copy is whole or not there, never a file
  // of the right size and date full of zeros.
  if (!flush_file(temp) || !move_over(temp, target)) {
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
