// Changing a link place only while it still holds what a check saw there, so an entry that
// appears between the check and the change is never replaced or removed.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace pellix {

enum class LinkStatus { Absent, Own, Foreign };

// What is at `link` now: nothing, a symbolic link `is_own_link` holds for (tool `name`), or
// anything else.
LinkStatus symlink_entry_status(const std::filesystem::path& link, std::string_view name);

// Puts a symbolic link to `target` at `link` in one step, where the place still holds what the
// check saw: nothing (`seen` Absent) or a link of ours (`seen` Own). Answers false, with the
// place as it was, when something else is there by now.
Result<bool> put_link_where_seen(const std::filesystem::path& link,
                                 const std::filesystem::path& target, LinkStatus seen,
                                 std::string_view name);

// Removes `link` while `status_of` still finds it ours; false, with the place as it was, when
// something else took its place. A link already gone counts as removed.
Result<bool> remove_own_link(
    const std::filesystem::path& link,
    const std::function<LinkStatus(const std::filesystem::path&)>& status_of);

}  // namespace pellix
