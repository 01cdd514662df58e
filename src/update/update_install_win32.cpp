#include <windows.h>

#include <string>
#include <system_error>

#include "base/random_hex.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/private_dir.h"
#include "update/update_install.h"
#include "update/updater_files.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

// The installer's silent update mode: it waits for the running program to let go of its
// single-instance mutex, replaces the files and starts the new version.
constexpr std::wstring_view kInstallerArguments = L"/S /UPDATE";

std::string system_text(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// Closes the handle when it goes.
struct OwnedHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : handle(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) ::CloseHandle(handle);
  }
};

// Whether `path` itself (not what a link there points at) is a folder and no link or junction.
bool is_plain_folder(const fs::path& path) {
  const DWORD kind = ::GetFileAttributesW(path.c_str());
  return kind != INVALID_FILE_ATTRIBUTES && (kind & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (kind & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Removes a copy folder: its files, then the folder. Nothing is followed: a link or a junction in
// it (never the updater's) is left, and so then is the folder.
void remove_copy_folder(const fs::path& folder) {
  if (!is_plain_folder(folder)) return;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const DWORD kind = ::GetFileAttributesW(it->path().c_str());
    if (kind != INVALID_FILE_ATTRIBUTES &&
        (kind & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
      ::DeleteFileW(it->path().c_str());
    }
  }
  ::RemoveDirectoryW(folder.c_str());
}

// Removes the folder and what it holds unless the installer got started from it.
struct CopyFolder {
  fs::path path;
  bool keep = false;
  ~CopyFolder() {
    if (!keep && !path.empty()) remove_copy_folder(path);
  }
};

// The copies earlier installs started their installers from. An installer still running keeps its
// file, and so its folder, from being removed; the next install tries again.
void remove_earlier_copies(const fs::path& download_dir) {
  std::error_code error;
  for (fs::directory_iterator it(download_dir, error), end; !error && it != end;
       it.increment(error)) {
    if (display_path(it->path().filename()).starts_with(kInstallerCopyPrefix)) {
      remove_copy_folder(it->path());
    }
  }
}

// A folder below `download_dir` that this call created, private to the user.
Result<fs::path> new_copy_folder(const fs::path& download_dir) {
  Status made = fail("");
  for (int attempt = 0; attempt < 5; ++attempt) {
    const fs::path folder = download_dir / (std::string(kInstallerCopyPrefix) + random_hex(8));
    made = make_new_private_dir(folder);
    if (made) return folder;
  }
  return fail("cannot make a private folder for the installer in " + display_path(download_dir) +
              ": " + made.error());
}

Status copy_into(const fs::path& from, const fs::path& to) {
  Result<NewFile> file = NewFile::create(to);
  if (!file) return fail("cannot create " + display_path(to) + ": " + file.error());
  Status read =
      read_file_chunks(from, [&](std::string_view chunk) { return file.value().write(chunk); });
  if (!read) return fail("cannot copy " + display_path(from) + ": " + read.error());
  if (Status finished = file.value().finish(); !finished) {
    return fail("cannot write " + display_path(to) + ": " + finished.error());
  }
  return ok_status();
}

// Starts `"{program}" /S /UPDATE` in `folder` without waiting for it and without handing it any of
// our handles. A job this process is in (one whoever started Pellix made) is left when the job
// allows it; one that does not allow it ends with its maker, not with this process.
Status start_detached(const fs::path& program, const fs::path& folder) {
  // A Windows path holds no quotation mark, so quoting it whole reads back as the same path.
  std::wstring command_line =
      L"\"" + program.wstring() + L"\" " + std::wstring(kInstallerArguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  BOOL in_job = FALSE;
  if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job)) in_job = FALSE;
  const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_DEFAULT_ERROR_MODE;
  BOOL started = FALSE;
  DWORD error = ERROR_SUCCESS;
  if (in_job) {
    started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                               flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, folder.c_str(), &startup,
                               &info);
    error = ::GetLastError();
  }
  if (!started && (!in_job || error == ERROR_ACCESS_DENIED)) {
    started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags,
                               nullptr, folder.c_str(), &startup, &info);
    error = ::GetLastError();
  }
  if (!started) return fail(system_text(error));
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return ok_status();
}

}  // namespace

Status start_windows_installer(const UpdaterConfig& config, const VerifiedPackage& package) {
  const std::string refusal = "cannot install the update: ";
  if (Status dir = make_private_dir(config.download_dir); !dir) {
    return fail(refusal + "cannot prepare the folder " + display_path(config.download_dir) + ": " +
                dir.error());
  }
  remove_earlier_copies(config.download_dir);
  Result<fs::path> folder = new_copy_folder(config.download_dir);
  if (!folder) return fail(refusal + folder.error());
  CopyFolder cleanup{*folder};

  // The installer runs from a folder nobody else can plant a library in, under the name it has on
  // the downloads host, which it may show.
  const fs::path copy =
      *folder / path_from_utf8(package_file_name(config.platform_key, package.version));
  if (Status copied = copy_into(package.file, copy); !copied) return fail(refusal + copied.error());

  // Readers only, from here until the installer runs: whatever could still write to the folder
  // (a program of the user's) can neither change nor replace the bytes checked below.
  OwnedHandle hold(::CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (hold.handle == INVALID_HANDLE_VALUE) {
    return fail(refusal + "cannot hold " + display_path(copy) + ": " +
                system_text(::GetLastError()));
  }
  if (Result<std::string> verified = verify_package_file(config, package, copy); !verified) {
    return fail(refusal + "the copy of the update did not verify, so it was not started: " +
                verified.error());
  }
  if (Status started = start_detached(copy, *folder); !started) {
    return fail(refusal + "cannot start " + display_path(copy) + ": " + started.error());
  }
  cleanup.keep = true;
  return ok_status();
}

}  // namespace pellix
