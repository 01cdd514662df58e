/*
 * Reads the tail of a file on Windows: opens it shared with every other user of the file, refuses
 * anything that is not on disk, takes the size from GetFileSizeEx, seeks to the window's start and
 * reads until end of file or until the window is full.
 */
#include <windows.h>

#include <system_error>

#include "platform/env.h"
#include "platform/file_window.h"
#include "platform/open_file_win32.h"
#include "platform/path_text.h"

namespace pellix {

namespace {

Failure step_failed(const char* step, const std::filesystem::path& path, DWORD error) {
  return fail(std::string(step) + " " + display_path(path) + ": " +
              std::system_category().message(static_cast<int>(error)));
}

}  // namespace

Result<FileTail> read_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes) {
  FileTail tail;
  // Shared for reading, writing and deleting so the daemon keeps appending and rotating freely.
  OpenFile file(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.handle() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing file and a missing folder on the way to it both count as missing and are returned
    // as success.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      tail.missing = true;
      return tail;
    }
    return step_failed("cannot open", path, error);
  }

  // Pipes, consoles and devices open like files but may never end.
  if (GetFileType(file.handle()) != FILE_TYPE_DISK) {
    return fail("cannot read " + display_path(path) + ": not a regular file");
  }

  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.handle(), &size)) {
    return step_failed("cannot read the size of", path, GetLastError());
  }
  // A negative size counts as zero; a 5000-byte file with a 1024-byte window starts at 3976.
  tail.size = size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  tail.start = tail.size > max_bytes ? tail.size - max_bytes : 0;

  LARGE_INTEGER start{};
  start.QuadPart = static_cast<LONGLONG>(tail.start);
  if (!SetFilePointerEx(file.handle(), start, nullptr, FILE_BEGIN)) {
    return step_failed("cannot seek in", path, GetLastError());
  }

  // The writer may append meanwhile; the window stays at `max_bytes` all the same.
  tail.bytes.resize(static_cast<std::size_t>(max_bytes));
  std::size_t filled = 0;
  while (filled < tail.bytes.size()) {
    const std::size_t left = tail.bytes.size() - filled;
    // ReadFile takes a 32-bit count, so each call asks for at most 0x40000000 bytes and a larger
    // window takes several calls.
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(file.handle(), tail.bytes.data() + filled, chunk, &got, nullptr)) {
      return step_failed("cannot read", path, GetLastError());
    }
    // A successful read of zero bytes means end of file; the resize below trims the unused space.
    if (got == 0) break;
    filled += got;
  }
  tail.bytes.resize(filled);
  return tail;
}

}  // namespace pellix
