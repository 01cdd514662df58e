// Which system's rules apply. Policy functions take this as data so every flavour can be tested
// on any machine; `kNativeOs` is the one this build runs on.
#pragma once

#include <string_view>

namespace pellix {

enum class OsFlavor { Windows, MacOS, Linux };

#if defined(_WIN32)
inline constexpr OsFlavor kNativeOs = OsFlavor::Windows;
#elif defined(__APPLE__)
inline constexpr OsFlavor kNativeOs = OsFlavor::MacOS;
#else
inline constexpr OsFlavor kNativeOs = OsFlavor::Linux;
#endif

// The short name the state report and the update policy use: "windows", "macos", "linux".
constexpr std::string_view os_name(OsFlavor os) {
  switch (os) {
    case OsFlavor::Windows:
      return "windows";
    case OsFlavor::MacOS:
      return "macos";
    case OsFlavor::Linux:
      return "linux";
  }
  return "linux";
}

// The processor architecture's short name, as the state report and the update packages' platform
// keys write it: "x86_64", "aarch64".
constexpr std::string_view arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace pellix
