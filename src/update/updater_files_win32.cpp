#include <windows.h>

#include <system_error>

#include "update/updater_files.h"

namespace pellix {

namespace fs = std::filesystem;

// The file's HANDLE is kept in the int the header holds: Windows handle values fit in 32 bits
// (the system guarantees it so that 32- and 64-bit processes can share them).
namespace {

Failure system_error(DWORD error = ::GetLastError()) {
  return fail(std::system_category().message(static_cast<int>(error)));
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

}  // namespace

Result<NewFile> NewFile::create(const fs::path& path) {
  // CREATE_NEW fails on any existing name, a link included; no other process may open it while
  // it is written.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return system_error();
  return NewFile(static_cast<int>(reinterpret_cast<std::intptr_t>(file)));
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::CloseHandle(handle_of(fd_));
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NewFile::~NewFile() {
  if (fd_ >= 0) ::CloseHandle(handle_of(fd_));
}

Status NewFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail("the file is already closed");
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(handle_of(fd_), bytes.data(), wanted, &written, nullptr)) {
      return system_error();
    }
    bytes.remove_prefix(written);
  }
  return ok_status();
}

Status NewFile::finish() {
  if (fd_ < 0) return fail("the file is already closed");
  HANDLE file = handle_of(std::exchange(fd_, -1));
  if (!::FlushFileBuffers(file)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return system_error(error);
  }
  if (!::CloseHandle(file)) return system_error();
  return ok_status();
}

// NTFS writes a rename to its log before the call returns; there is no folder to flush.
Status sync_dir(const fs::path&) {
  return ok_status();
}

}  // namespace pellix
