// The few file operations the updater needs beyond std::filesystem (besides a private folder,
// platform/private_dir.h): new files that nobody else can have opened, flushed to the disk before
// they are used. Errors are the system's text alone.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/private_dir.h"

namespace pellix {

// A file this call created, open for writing. Move-only; dropping it closes the file but leaves
// it on the disk.
class NewFile {
 public:
  // Fails when anything, a link included, already has that name. The file is readable and
  // writable by the user alone.
  static Result<NewFile> create(const std::filesystem::path& path);

  NewFile(NewFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  Status write(std::string_view bytes);
  // Flushes the content to the disk and closes the file.
  Status finish();

 private:
  explicit NewFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Flushes a folder's entries (a rename inside it) to the disk.
Status sync_dir(const std::filesystem::path& dir);

}  // namespace pellix
