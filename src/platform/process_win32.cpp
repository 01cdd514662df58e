#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/wide_text_win32.h"

namespace pellix {

namespace {

std::string os_text(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

HANDLE as_handle(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

NativeHandle as_native(HANDLE handle) {
  return reinterpret_cast<NativeHandle>(handle);
}

// A handle closed on scope exit unless released.
struct OwnedHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) ::CloseHandle(handle);
  }
  HANDLE release() { return std::exchange(handle, INVALID_HANDLE_VALUE); }
};

// Both ends of one anonymous pipe. Neither is inheritable: the child gets its end through the
// handle list of its start-up information alone, so a child started at the same moment on
// another thread never holds it (it would keep the pipe from ever reaching its end).
struct PipeEnds {
  OwnedHandle read;
  OwnedHandle write;
};

// 0 or the system's error number. The child's end is made inheritable; the handle list below
// still limits the child to the handles named there.
DWORD open_pipe(PipeEnds& ends, bool child_reads) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  if (!::CreatePipe(&ends.read.handle, &ends.write.handle, &attributes, 0)) return ::GetLastError();
  HANDLE child_end = child_reads ? ends.read.handle : ends.write.handle;
  if (!::SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return ::GetLastError();
  }
  return 0;
}

DWORD open_null_device(OwnedHandle& handle, bool for_reading) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  handle.handle =
      ::CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING, 0, nullptr);
  return handle.handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Our environment with the added variables put over it (names compare without regard to case,
// as Windows compares them), as the double-NUL-terminated block CreateProcessW takes.
std::wstring child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::wstring, std::wstring>> added;
  for (const auto& [name, value] : extra) {
    std::wstring wide_name = widen(name);
    std::erase_if(added, [&](const auto& entry) { return same_name(entry.first, wide_name); });
    added.emplace_back(std::move(wide_name), widen(value));
  }
  std::wstring block;
  if (wchar_t* own = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      std::wstring_view text(entry);
      // Entries such as "=C:=C:\\folder" begin with "=": their name goes on to the second "=".
      const std::size_t equals = text.find(L'=', 1);
      std::wstring_view name = text.substr(0, equals);
      const bool overridden = std::any_of(added.begin(), added.end(), [&](const auto& entry_added) {
        return same_name(entry_added.first, name);
      });
      if (!overridden) {
        block += text;
        block += L'\0';
      }
    }
    ::FreeEnvironmentStringsW(own);
  }
  for (const auto& [name, value] : added) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// The start-up information naming the three handles the child inherits, and no other.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  ~InheritedHandles() {
    if (initialised_) ::DeleteProcThreadAttributeList(list());
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // 0 or the system's error number.
  DWORD prepare() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return ::GetLastError();
    initialised_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return ::GetLastError();
    }
    return 0;
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  bool initialised_ = false;
};

// A batch file given to CreateProcessW runs through cmd.exe, which reads the command line by
// its own rules, not the C runtime's: an argument such as x"&calc&" would run calc.
bool is_batch_file(const std::filesystem::path& program) {
  const std::wstring extension = program.extension().wstring();
  return same_name(extension, L".cmd") || same_name(extension, L".bat");
}

// A job for the child and everything it starts, so that stopping it stops them all. Programs
// that mean to leave a process running (a daemon) start it with CREATE_BREAKAWAY_FROM_JOB.
HANDLE create_child_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The exit code of a child this program stopped; reported as no code, as a signal is elsewhere.
constexpr UINT kStoppedCode = 0xC000013A;  // STATUS_CONTROL_C_EXIT

}  // namespace

struct Process::Child {
  HANDLE process = nullptr;
  HANDLE job = nullptr;  // absent when the system would not give the child one
  DWORD pid = 0;
  std::mutex mutex;
  bool ended = false;
  bool stopped = false;
  ExitStatus status;

  ~Child() {
    if (job != nullptr) ::CloseHandle(job);
    if (process != nullptr) ::CloseHandle(process);
  }

  // Notes the exit code once the process has ended. Called with the mutex held.
  bool note_end() {
    if (ended) return true;
    if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return false;
    ended = true;
    status = stopped && code == kStoppedCode ? ExitStatus{} : ExitStatus{static_cast<int>(code)};
    return true;
  }
};

Result<Process> Process::start(const ProcessOptions& options) {
  auto cannot_start = [&](DWORD error) {
    return fail("cannot start " + display_path(options.program) + ": " + os_text(error));
  };

  if (is_batch_file(options.program)) {
    return fail("cannot start " + display_path(options.program) +
                ": batch files are not started directly, since cmd.exe would read their arguments "
                "by rules of its own");
  }
  Result<std::string> line = windows_command_line(display_path(options.program), options.args);
  if (!line) return fail("cannot start " + display_path(options.program) + ": " + line.error());

  PipeEnds in, out, err;
  OwnedHandle null_in, null_out, null_err;
  if (options.pipe_stdin) {
    if (DWORD error = open_pipe(in, true)) return cannot_start(error);
  } else if (DWORD error = open_null_device(null_in, true)) {
    return cannot_start(error);
  }
  if (options.pipe_stdout) {
    if (DWORD error = open_pipe(out, false)) return cannot_start(error);
  } else if (DWORD error = open_null_device(null_out, false)) {
    return cannot_start(error);
  }
  if (options.pipe_stderr) {
    if (DWORD error = open_pipe(err, false)) return cannot_start(error);
  } else if (DWORD error = open_null_device(null_err, false)) {
    return cannot_start(error);
  }
  HANDLE child_in = options.pipe_stdin ? in.read.handle : null_in.handle;
  HANDLE child_out = options.pipe_stdout ? out.write.handle : null_out.handle;
  HANDLE child_err = options.pipe_stderr ? err.write.handle : null_err.handle;

  std::vector<HANDLE> inherited{child_in, child_out};
  if (child_err != child_out) inherited.push_back(child_err);
  InheritedHandles handles(inherited);
  if (DWORD error = handles.prepare()) return cannot_start(error);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in;
  startup.StartupInfo.hStdOutput = child_out;
  startup.StartupInfo.hStdError = child_err;
  startup.lpAttributeList = handles.list();

  std::wstring application = options.program.wstring();
  std::wstring command_line = widen(*line);
  std::wstring environment = child_environment(options.extra_env);
  PROCESS_INFORMATION info{};
  // The program is used as given, never searched for on PATH; no console window appears. It
  // starts suspended until it is in its job, so nothing it starts can be outside it.
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                            EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                        environment.data(), nullptr, &startup.StartupInfo, &info)) {
    return cannot_start(::GetLastError());
  }
  Process process;
  process.child_ = std::make_unique<Child>();
  process.child_->process = info.hProcess;
  process.child_->pid = info.dwProcessId;
  // Without a job (the system refused one) stopping reaches the child alone.
  process.child_->job = create_child_job();
  if (process.child_->job != nullptr &&
      !::AssignProcessToJobObject(process.child_->job, info.hProcess)) {
    ::CloseHandle(std::exchange(process.child_->job, nullptr));
  }
  const bool resumed = ::ResumeThread(info.hThread) != static_cast<DWORD>(-1);
  const DWORD resume_error = ::GetLastError();
  ::CloseHandle(info.hThread);
  if (!resumed) {
    ::TerminateProcess(info.hProcess, kStoppedCode);
    return cannot_start(resume_error);
  }
  // The child's ends close with `in`, `out` and `err`; ours move into the Process.
  if (options.pipe_stdin) process.stdin_ = PipeWriter(as_native(in.write.release()));
  if (options.pipe_stdout) process.stdout_ = PipeReader(as_native(out.read.release()));
  if (options.pipe_stderr) process.stderr_ = PipeReader(as_native(err.read.release()));
  return process;
}

Process::Process() = default;

Process::~Process() {
  release();
}

Process::Process(Process&& other) noexcept
    : child_(std::move(other.child_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    child_ = std::move(other.child_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

// Windows keeps no zombies: closing our handle is all there is to release, ended or not.
void Process::release() {
  stdin_.close();
  stdout_.close();
  stderr_.close();
  child_.reset();
}

Result<std::optional<ExitStatus>> Process::try_wait() {
  if (!child_) return fail(os_text(ERROR_INVALID_HANDLE));
  std::lock_guard lock(child_->mutex);
  if (!child_->note_end()) return std::optional<ExitStatus>();
  return std::optional<ExitStatus>(child_->status);
}

Result<ExitStatus> Process::wait() {
  if (!child_) return fail(os_text(ERROR_INVALID_HANDLE));
  // The handle keeps the process id ours however long this waits, so terminate may run on
  // another thread meanwhile.
  if (::WaitForSingleObject(child_->process, INFINITE) == WAIT_FAILED) {
    return fail(os_text(::GetLastError()));
  }
  std::lock_guard lock(child_->mutex);
  if (!child_->note_end()) return fail(os_text(::GetLastError()));
  return child_->status;
}

Status Process::terminate() {
  if (!child_) return ok_status();
  std::lock_guard lock(child_->mutex);
  if (child_->note_end()) return ok_status();
  child_->stopped = true;
  // The job takes what the child started along; the child itself goes either way.
  if (child_->job != nullptr) (void)::TerminateJobObject(child_->job, kStoppedCode);
  if (!::TerminateProcess(child_->process, kStoppedCode)) {
    const DWORD error = ::GetLastError();
    // Access is denied to a process that is ending already.
    if (::WaitForSingleObject(child_->process, 0) == WAIT_OBJECT_0) return ok_status();
    return fail("cannot stop process " + std::to_string(child_->pid) + ": " + os_text(error));
  }
  return ok_status();
}

int Process::pid() const {
  return child_ ? static_cast<int>(child_->pid) : -1;
}

Result<std::size_t> PipeReader::read(std::span<char> buffer) {
  if (!is_open()) return fail(os_text(ERROR_INVALID_HANDLE));
  DWORD count = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (::ReadFile(as_handle(handle_), buffer.data(), wanted, &count, nullptr)) return count;
  const DWORD error = ::GetLastError();
  // The writer closed its end: the end of the stream.
  if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
  return fail(os_text(error));
}

namespace {

// Bytes waiting in the pipe; absent at the end of the stream (the writer closed its end).
Result<std::optional<DWORD>> bytes_waiting(NativeHandle handle) {
  DWORD waiting = 0;
  if (::PeekNamedPipe(as_handle(handle), nullptr, 0, nullptr, &waiting, nullptr)) {
    return std::optional<DWORD>(waiting);
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_BROKEN_PIPE) return std::optional<DWORD>();
  return fail(os_text(error));
}

}  // namespace

// Anonymous pipes cannot be waited on together with an event, so the pipe is looked at between
// short waits on the wake signal (1 ms, growing to 10 ms while it stays quiet).
Result<PipeReady> PipeReader::wait_readable(const WakeSignal& wake) const {
  if (!is_open()) return fail(os_text(ERROR_INVALID_HANDLE));
  DWORD pause = 1;
  for (;;) {
    Result<std::optional<DWORD>> waiting = bytes_waiting(handle_);
    if (!waiting) return fail(waiting.error());
    if (!waiting->has_value() || **waiting > 0) return PipeReady::Readable;
    if (::WaitForSingleObject(as_handle(wake.handle()), pause) == WAIT_OBJECT_0) {
      return PipeReady::Woken;
    }
    pause = std::min<DWORD>(pause * 2, 10);
  }
}

Result<std::optional<std::size_t>> PipeReader::read_ready(std::span<char> buffer) {
  if (!is_open()) return fail(os_text(ERROR_INVALID_HANDLE));
  Result<std::optional<DWORD>> waiting = bytes_waiting(handle_);
  if (!waiting) return fail(waiting.error());
  if (!waiting->has_value()) return std::optional<std::size_t>(0);
  if (**waiting == 0) return std::optional<std::size_t>();
  const std::size_t wanted = std::min<std::size_t>(buffer.size(), **waiting);
  Result<std::size_t> count = read(buffer.first(wanted));
  if (!count) return fail(count.error());
  return std::optional<std::size_t>(*count);
}

Result<std::size_t> PipeReader::available() const {
  if (!is_open()) return fail(os_text(ERROR_INVALID_HANDLE));
  Result<std::optional<DWORD>> waiting = bytes_waiting(handle_);
  if (!waiting) return fail(waiting.error());
  return static_cast<std::size_t>(waiting->value_or(0));
}

void PipeReader::close() {
  if (handle_ != kNoHandle) ::CloseHandle(as_handle(handle_));
  handle_ = kNoHandle;
}

Result<WakeSignal> WakeSignal::create() {
  // Manual reset: once raised it stays raised for every waiter.
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return fail(os_text(::GetLastError()));
  return WakeSignal(as_native(event));
}

WakeSignal::~WakeSignal() {
  if (handle_ != kNoHandle) ::CloseHandle(as_handle(handle_));
}

WakeSignal& WakeSignal::operator=(WakeSignal&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::CloseHandle(as_handle(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

void WakeSignal::raise() {
  if (handle_ != kNoHandle) ::SetEvent(as_handle(handle_));
}

Status PipeWriter::write(std::string_view bytes) {
  if (!is_open()) return fail(os_text(ERROR_INVALID_HANDLE));
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(as_handle(handle_), bytes.data(), wanted, &written, nullptr)) {
      return fail(os_text(::GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return ok_status();
}

void PipeWriter::close() {
  if (handle_ != kNoHandle) ::CloseHandle(as_handle(handle_));
  handle_ = kNoHandle;
}

}  // namespace pellix
