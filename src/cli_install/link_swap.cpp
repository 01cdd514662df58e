/*
 * Replaces or removes a tool's symbolic link only while its place still holds what an earlier look
 * found there. A new link is first created under a temporary name beside the link. It is then
 * moved in by a rename that refuses to replace, or swapped in by an exchange whose displaced entry
 * is inspected and swapped back unless it was one of ours. Removal renames the link aside first
 * and judges the moved entry, so what is deleted is exactly what was checked.
 */
#include "cli_install/link_swap.h"

#include "cli_install/link_policy.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

Failure cannot_write(const fs::path& link, const std::error_code& error) {
  return fail("cannot write " + display_path(link) + ": " + error.message());
}

// Answers true when the temporary link took the empty place. Answers false, after removing the
// temporary, when something got there first, and a failure for any other error.
Result<bool> move_in_without_replacing(const fs::path& temp, const fs::path& link) {
  const std::error_code error = rename_without_replacing(temp, link);
  if (!error) return true;
  std::error_code ignored;
  fs::remove(temp, ignored);
  if (error == std::errc::file_exists) return false;
  return cannot_write(link, error);
}

}  // namespace

LinkStatus symlink_entry_status(const fs::path& link, std::string_view name) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(link, error);
  // Any error from symlink_status reads as Absent, not only a missing entry.
  if (error) return LinkStatus::Absent;
  if (!fs::is_symlink(status)) return LinkStatus::Foreign;
  const fs::path destination = fs::read_symlink(link, error);
  if (error || !is_own_link(display_path(destination), name)) return LinkStatus::Foreign;
  return LinkStatus::Own;
}

Result<bool> put_link_where_seen(const fs::path& link, const fs::path& target, LinkStatus seen,
                                 std::string_view name) {
  // A foreign entry is never touched, and nothing is created for it.
  if (seen == LinkStatus::Foreign) return false;
  remove_stale_temps_beside(link);
  // The temporary sits in the same folder as the link, so the later rename or exchange never
  // crosses a file system.
  const fs::path temp = temp_path_beside(link);
  std::error_code error;
  fs::create_symlink(target, temp, error);
  if (error) return cannot_write(link, error);
  if (seen == LinkStatus::Absent) return move_in_without_replacing(temp, link);

  // Swapped in one step; what came out is looked at and put back unless it was ours.
  error = exchange_entries(temp, link);
  // The exchange found the place empty, so the move falls back to the non-replacing rename used
  // for Absent.
  if (error == std::errc::no_such_file_or_directory) {
    return move_in_without_replacing(temp, link);  // ours went meanwhile
  }
  if (error == std::errc::operation_not_supported) {
    // No swap on this file system: the check is repeated right before the rename instead.
    if (symlink_entry_status(link, name) == LinkStatus::Own)
      fs::rename(temp, link, error);
    else
      error = std::make_error_code(std::errc::file_exists);
    if (!error) return true;
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (error == std::errc::file_exists) return false;
    return cannot_write(link, error);
  }
  if (error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return cannot_write(link, error);
  }
  // After the exchange, `temp` holds what was at the link. When that was not an own link, a second
  // exchange puts it back and returns the new link to `temp`.
  const bool was_ours = symlink_entry_status(temp, name) == LinkStatus::Own;
  if (!was_ours && exchange_entries(temp, link)) {
    return fail("cannot put back " + display_path(link) + ": it is now at " + display_path(temp));
  }
  // Either way `temp` now holds something to discard: the replaced own link, or the new link after
  // a put-back.
  fs::remove(temp, error);
  return was_ours;
}

Result<bool> remove_own_link(const fs::path& link,
                             const std::function<LinkStatus(const fs::path&)>& status_of) {
  // Moved aside first, so what is removed is exactly what was looked at.
  const fs::path aside = temp_path_beside(link);
  std::error_code error = rename_without_replacing(link, aside);
  if (error == std::errc::no_such_file_or_directory) return true;
  if (error) return fail("cannot remove " + display_path(link) + ": " + error.message());
  // Ownership is judged by the caller's `status_of`, applied to the entry at its moved-aside name.
  if (status_of(aside) != LinkStatus::Own) {
    error = rename_without_replacing(aside, link);
    if (error) {
      return fail("cannot put back " + display_path(link) + ": it is now at " +
                  display_path(aside));
    }
    return false;
  }
  fs::remove(aside, error);
  if (error) return fail("cannot remove " + display_path(link) + ": " + error.message());
  return true;
}

}  // namespace pellix
