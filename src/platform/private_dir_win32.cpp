#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <system_error>
#include <vector>

#include "platform/private_dir.h"
#include "platform/process_user_win32.h"

namespace pellix {

namespace {

Failure system_error(DWORD error) {
  return fail(std::system_category().message(static_cast<int>(error)));
}

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// Owned by the user, full control for the user alone, nothing inherited from the parent.
Result<std::unique_ptr<void, LocalFreeDeleter>> private_descriptor(PSID user) {
  LPWSTR user_text = nullptr;
  if (!::ConvertSidToStringSidW(user, &user_text)) return system_error(::GetLastError());
  const std::wstring sddl =
      L"O:" + std::wstring(user_text) + L"D:P(A;OICI;FA;;;" + std::wstring(user_text) + L")";
  ::LocalFree(user_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return system_error(::GetLastError());
  }
  return std::unique_ptr<void, LocalFreeDeleter>(descriptor);
}

// The user and the rules a private folder gets: owned by the user, full control for the user
// alone, nothing inherited from the parent.
struct PrivateRules {
  std::vector<unsigned char> user;
  std::unique_ptr<void, LocalFreeDeleter> descriptor;
};

Result<PrivateRules> private_rules() {
  Result<std::vector<unsigned char>> user = current_user_sid();
  if (!user) return fail(user.error());
  auto descriptor = private_descriptor(user.value().data());
  if (!descriptor) return fail(descriptor.error());
  return PrivateRules{std::move(user.value()), std::move(descriptor.value())};
}

// Creates the folder with the private rules; false (the system's error in GetLastError) when it
// fails.
bool create_private_folder(const std::filesystem::path& dir, const PrivateRules& rules) {
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), rules.descriptor.get(), FALSE};
  return ::CreateDirectoryW(dir.c_str(), &attributes) != FALSE;
}

}  // namespace

// The folder is created with rules that let the user alone in; one that exists already must be a
// real folder of the user's own, and gets the same rules.
Status make_private_dir(const std::filesystem::path& dir) {
  std::error_code error;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), error);
  if (error) return fail(error.message());
  Result<PrivateRules> private_rules_made = private_rules();
  if (!private_rules_made) return fail(private_rules_made.error());
  PrivateRules& wanted = private_rules_made.value();
  const PSID user_sid = wanted.user.data();

  if (create_private_folder(dir, wanted)) return ok_status();
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return system_error(::GetLastError());

  const DWORD kind = ::GetFileAttributesW(dir.c_str());
  if (kind == INVALID_FILE_ATTRIBUTES) return system_error(::GetLastError());
  if ((kind & FILE_ATTRIBUTE_DIRECTORY) == 0 || (kind & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail("it is not a folder");
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR held = nullptr;
  if (DWORD failed =
          ::GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                  nullptr, nullptr, nullptr, &held)) {
    return system_error(failed);
  }
  const bool own = owner != nullptr && ::EqualSid(owner, user_sid);
  ::LocalFree(held);
  if (!own) return fail("it belongs to another user");

  BOOL present = FALSE, defaulted = FALSE;
  PACL rules = nullptr;
  ::GetSecurityDescriptorDacl(wanted.descriptor.get(), &present, &rules, &defaulted);
  std::wstring name = dir.wstring();
  if (DWORD failed =
          ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, rules, nullptr)) {
    return system_error(failed);
  }
  return ok_status();
}

// CreateDirectoryW fails on any existing name, a link or a junction included; the folder it makes
// has the private rules from its first instant.
Status make_new_private_dir(const std::filesystem::path& dir) {
  Result<PrivateRules> rules = private_rules();
  if (!rules) return fail(rules.error());
  if (create_private_folder(dir, rules.value())) return ok_status();
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return fail("it exists already");
  return system_error(error);
}

}  // namespace pellix
