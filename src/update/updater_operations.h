// The updater as the page calls it: an operation name and one JSON object of arguments in, a
// JSON answer or one error sentence out, download events as JSON messages on a channel.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "sidecar/sidecar_event.h"
#include "update/updater.h"

namespace pellix {

enum class UpdaterOperation { Check, Download, Install, DownloadAndInstall, Release };

// The page's name of the operation: "check", "download", "install", "download_and_install",
// "release".
std::string_view updater_operation_name(UpdaterOperation operation);

// Runs the operation to its end; call it off the main thread. Arguments:
//   check                  {timeoutMs} -> null or {rid, version, currentVersion, date, body}
//   download               {rid, timeoutMs, onEvent} -> null
//   install                {rid} -> null
//   download_and_install   {rid, timeoutMs, onEvent} -> null
//   release                {rid} -> null
// `timeoutMs` may be left out (30 seconds for a check, 30 minutes for a download). The download
// events go to `events` (which may be null) as download_event_json writes them.
Result<nlohmann::ordered_json> run_updater_operation(Updater& updater, UpdaterOperation operation,
                                                     const nlohmann::json& args,
                                                     const std::shared_ptr<EventChannel>& events);

}  // namespace pellix
