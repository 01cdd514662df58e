// A child program for the Windows process tests: what it does is chosen by its first argument.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The C runtime would otherwise expand * and ? in the arguments as file names.
extern "C" int _dowildcard;
int _dowildcard = 0;

namespace {

void write_all(HANDLE handle, const std::string& bytes) {
  DWORD written = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!::WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                     nullptr)) {
      std::exit(100);
    }
    done += written;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (mode == "args") {
    // Each argument after the mode as the C runtime's parser read it, in brackets.
    std::string text;
    for (int i = 2; i < argc; ++i) text += "[" + std::string(argv[i]) + "]\n";
    write_all(out, text);
    return 0;
  }
  if (mode == "wide-args") {
    // Each argument after the mode as Windows split the wide command line, in UTF-8.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::string text;
    for (int i = 2; i < count; ++i) {
      char narrow[4096];
      const int size =
          ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, narrow, sizeof(narrow), nullptr, nullptr);
      text += "[" + std::string(narrow, size > 0 ? static_cast<std::size_t>(size - 1) : 0) + "]\n";
    }
    ::LocalFree(wide);
    write_all(out, text);
    return 0;
  }
  if (mode.rfind("--after-exit=", 0) == 0 && argc == 4 && std::string(argv[2]) == "report") {
    // Started by start_after_exit: writes the id of the process whose handle it was given, and
    // whether that process still runs, to the file named last.
    auto* earlier = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(
        std::strtoull(mode.c_str() + std::strlen("--after-exit="), nullptr, 10)));
    const DWORD id = ::GetProcessId(earlier);
    const bool running = ::WaitForSingleObject(earlier, 0) == WAIT_TIMEOUT;
    FILE* file = std::fopen(argv[3], "wb");
    if (file == nullptr) return 65;
    std::fprintf(file, "%lu %s", static_cast<unsigned long>(id), running ? "running" : "ended");
    std::fclose(file);
    return 0;
  }
  if (mode == "exit" && argc == 3) {
    // Decimal or 0x-hexadecimal, so that codes with the highest bit set can be asked for.
    return static_cast<int>(std::strtoul(argv[2], nullptr, 0));
  }
  if (mode == "echo") {
    char buffer[4096];
    DWORD got = 0;
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    while (::ReadFile(in, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
      write_all(out, std::string(buffer, got));
    }
    return 0;
  }
  if (mode == "streams" && argc == 4) {
    write_all(out, argv[2]);
    write_all(err, argv[3]);
    return 0;
  }
  if (mode == "env") {
    std::string text;
    for (int i = 2; i < argc; ++i) {
      wchar_t value[4096];
      std::wstring name(argv[i], argv[i] + std::strlen(argv[i]));
      const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value, 4096);
      if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        text += std::string(argv[i]) + " unset\n";
      } else {
        char narrow[8192];
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(length), narrow,
                                               sizeof(narrow), nullptr, nullptr);
        text +=
            std::string(argv[i]) + "=" + std::string(narrow, static_cast<std::size_t>(size)) + "\n";
      }
    }
    write_all(out, text);
    return 0;
  }
  if (mode == "lines" && argc == 3) {
    const long count = std::strtol(argv[2], nullptr, 10);
    std::string text;
    for (long i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
    write_all(out, text);
    return 0;
  }
  if (mode == "grandchild") {
    // Starts this program again to sleep, holding the same output; prints its process id.
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"child sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &info)) {
      return 65;
    }
    write_all(out, std::to_string(info.dwProcessId) + "\n");
    ::Sleep(INFINITE);
    return 0;
  }
  if (mode == "sleep") {
    ::Sleep(INFINITE);
    return 0;
  }
  return 64;
}
