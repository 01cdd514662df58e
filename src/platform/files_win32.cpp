/*
 * Gives the Windows versions of the small file queries and readers: a file counts as regular when
 * it lies on disk and is not a folder, errors carry the system's message text, and the optional
 * fault out-parameter is set through one helper so each failure reports its kind. Renames go
 * through MoveFileExW, and swapping entries is never offered.
 */
#include <windows.h>

#include <system_error>

#include "platform/files.h"
#include "platform/open_file_win32.h"

namespace pellix {

namespace {

// Records the kind only when the caller asked for it, then builds the failure from the text.
Failure read_failed(FileReadFault kind, std::string text, FileReadFault* fault) {
  if (fault != nullptr) *fault = kind;
  return fail(std::move(text));
}

std::string system_text(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

}  // namespace

// Windows decides executability by extension, which the callers already chose.
bool is_executable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool is_writable_dir(const std::filesystem::path& path) {
  // Any existing folder gives true; when the attributes cannot be read, as for a missing path, the
  // answer is false.
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool on_same_volume(const std::filesystem::path& a, const std::filesystem::path& b) {
  wchar_t volume_a[MAX_PATH], volume_b[MAX_PATH];
  if (!GetVolumePathNameW(a.c_str(), volume_a, MAX_PATH)) return false;
  if (!GetVolumePathNameW(b.c_str(), volume_b, MAX_PATH)) return false;
  return _wcsicmp(volume_a, volume_b) == 0;
}

std::error_code rename_without_replacing(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails where `to` exists.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD error = GetLastError();
  // Both codes become file_exists, so callers see one portable error whichever of the two the
  // system reports.
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return std::make_error_code(std::errc::file_exists);
  }
  return {static_cast<int>(error), std::system_category()};
}

// Swapping is never attempted here; every call reports operation_not_supported.
std::error_code exchange_entries(const std::filesystem::path&, const std::filesystem::path&) {
  return std::make_error_code(std::errc::operation_not_supported);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      FileReadFault* fault) {
  if (fault != nullptr) *fault = FileReadFault::None;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // The folder check comes first because opening a folder with CreateFileW this way fails with a
  // generic access error instead of naming it a folder; when the attributes cannot be read, the
  // open below reports the error.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return read_failed(FileReadFault::NotRegular,
                       std::make_error_code(std::errc::is_a_directory).message(), fault);
  }
  OpenFile file(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.handle() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return read_failed(missing ? FileReadFault::NotFound : FileReadFault::System,
                       system_text(error), fault);
  }
  // Pipes, consoles and devices open like files but may never end.
  if (GetFileType(file.handle()) != FILE_TYPE_DISK) {
    return read_failed(FileReadFault::NotRegular, "not a regular file", fault);
  }
  const auto too_large = [&] {
    return read_failed(FileReadFault::TooLarge,
                       "larger than " + std::to_string(max_bytes) + " bytes", fault);
  };
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.handle(), &size)) {
    return read_failed(FileReadFault::System, system_text(GetLastError()), fault);
  }
  // A file already over the limit is refused before any read; the loop still checks, since the
  // file can grow while it is read.
  if (size.QuadPart > 0 && static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    return too_large();
  }

  std::string content;
  char chunk[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.handle(), chunk, sizeof chunk, &got, nullptr)) {
      return read_failed(FileReadFault::System, system_text(GetLastError()), fault);
    }
    if (got == 0) break;
    // The chunk is compared with the room left, max_bytes minus what is held, which cannot go
    // below zero because content never exceeds max_bytes; with max_bytes 100 and 90 bytes held,
    // any chunk over 10 is refused.
    if (got > max_bytes - content.size()) return too_large();
    content.append(chunk, got);
  }
  return content;
}

Status read_file_chunks(const std::filesystem::path& path,
                        const std::function<Status(std::string_view)>& each) {
  // Handles are not inherited unless asked for.
  OpenFile file(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.handle() == INVALID_HANDLE_VALUE) return fail(system_text(GetLastError()));
  if (GetFileType(file.handle()) != FILE_TYPE_DISK) return fail("not a regular file");
  // Chunks are 1 MiB, each handed to `each` as soon as it is read; a failing Status from `each`
  // ends the read and is returned as it is.
  std::vector<char> chunk(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.handle(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      return fail(system_text(GetLastError()));
    }
    if (got == 0) return ok_status();
    if (Status taken = each(std::string_view(chunk.data(), got)); !taken) return taken;
  }
}

}  // namespace pellix
