// Running a piece of a test as an ordinary account: the tests run as root here, and root may
// write where a user may not.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pellix::testing {

// The account the piece runs as: "nobody" when the tests run as root, else the caller itself.
uid_t unprivileged_uid();
gid_t unprivileged_gid();

// Gives `path` and everything in it to that account.
void give_to_unprivileged(const std::filesystem::path& path);

// Runs `piece` in a child process (of this account) and answers the text it returned; absent
// (with the reason in `why`) when the child did not finish. For limits that must not touch the
// test process itself (a file size limit, say).
std::optional<std::string> run_in_child(const std::function<std::string()>& piece,
                                        std::string* why);

// Runs `piece` in a child process as that account and answers the text it returned; absent
// (with the reason in `why`) when the child could not change its account or did not finish.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& piece,
                                            std::string* why);

}  // namespace pellix::testing
