#include "update/updater_operations.h"

#include <cstdint>
#include <limits>
#include <string>

namespace pellix {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::chrono::milliseconds kCheckTimeout{30'000};
constexpr std::chrono::milliseconds kDownloadTimeout{30 * 60'000};

class Arguments {
 public:
  Arguments(UpdaterOperation operation, const json& args) : operation_(operation), args_(args) {}

  Result<std::uint32_t> rid() const {
    const json* value = find("rid");
    if (value == nullptr) return invalid("rid", "it is missing");
    Result<std::uint64_t> number = whole_number("rid", *value);
    if (!number) return fail(number.error());
    if (*number > std::numeric_limits<std::uint32_t>::max()) return fail("no such update handle");
    return static_cast<std::uint32_t>(*number);
  }

  Result<std::chrono::milliseconds> timeout(std::chrono::milliseconds fallback) const {
    const json* value = find("timeoutMs");
    if (value == nullptr || value->is_null()) return fallback;
    Result<std::uint64_t> number = whole_number("timeoutMs", *value);
    if (!number) return fail(number.error());
    if (*number == 0) return invalid("timeoutMs", "a time-out must be above 0");
    // Nobody waits longer than a day; larger numbers mean the same.
    const std::uint64_t day = 24 * 60 * 60 * 1000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*number, day)));
  }

  Status channel() const {
    const json* value = find("onEvent");
    if (value != nullptr && !value->is_null() && !value->is_string()) {
      return invalid("onEvent", "it is not an event channel");
    }
    return ok_status();
  }

 private:
  const json* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }

  Result<std::uint64_t> whole_number(const char* key, const json& value) const {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return invalid(key, "it is not a whole number of at least 0");
  }

  Failure invalid(const char* key, const std::string& why) const {
    return fail("invalid argument `" + std::string(key) + "` for updater." +
                std::string(updater_operation_name(operation_)) + ": " + why);
  }

  UpdaterOperation operation_;
  const json& args_;
};

ordered_json handle_json(const UpdateHandleInfo& info) {
  ordered_json out = ordered_json::object();
  out["rid"] = info.rid;
  out["version"] = info.version;
  out["currentVersion"] = info.current_version;
  out["date"] = info.date ? ordered_json(*info.date) : ordered_json(nullptr);
  out["body"] = info.body ? ordered_json(*info.body) : ordered_json(nullptr);
  return out;
}

Result<ordered_json> done(const Status& status) {
  if (!status) return fail(status.error());
  return ordered_json(nullptr);
}

}  // namespace

std::string_view updater_operation_name(UpdaterOperation operation) {
  switch (operation) {
    case UpdaterOperation::Check:
      return "check";
    case UpdaterOperation::Download:
      return "download";
    case UpdaterOperation::Install:
      return "install";
    case UpdaterOperation::DownloadAndInstall:
      return "download_and_install";
    case UpdaterOperation::Release:
      return "release";
  }
  return "";
}

Result<ordered_json> run_updater_operation(Updater& updater, UpdaterOperation operation,
                                           const json& args,
                                           const std::shared_ptr<EventChannel>& events) {
  const Arguments arguments(operation, args);
  if (operation == UpdaterOperation::Check) {
    Result<std::chrono::milliseconds> timeout = arguments.timeout(kCheckTimeout);
    if (!timeout) return fail(timeout.error());
    Result<std::optional<UpdateHandleInfo>> found = updater.check(*timeout);
    if (!found) return fail(found.error());
    return found->has_value() ? handle_json(**found) : ordered_json(nullptr);
  }

  Result<std::uint32_t> rid = arguments.rid();
  if (!rid) return fail(rid.error());
  switch (operation) {
    case UpdaterOperation::Install:
      return done(updater.install(*rid));
    case UpdaterOperation::Release:
      return done(updater.release(*rid));
    default:
      break;
  }

  Result<std::chrono::milliseconds> timeout = arguments.timeout(kDownloadTimeout);
  if (!timeout) return fail(timeout.error());
  if (Status channel = arguments.channel(); !channel) return fail(channel.error());
  const DownloadProgress progress = [&events](const DownloadEvent& event) {
    if (events) events->send(download_event_json(event));
  };
  if (operation == UpdaterOperation::Download) {
    return done(updater.download(*rid, *timeout, progress));
  }
  return done(updater.download_and_install(*rid, *timeout, progress));
}

}  // namespace pellix
