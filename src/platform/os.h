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

}  // namespace pellix
