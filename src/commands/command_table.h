// The twelve commands the page may invoke: name + one JSON object of arguments -> a JSON value
// or one error sentence. The window, pellix-invoke and the browser test transport all call this.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.h"
#include "base/task_pool.h"
#include "commands/app_state.h"
#include "sidecar/sidecar_event.h"

namespace pellix {

using CommandAnswer = Result<nlohmann::ordered_json>;
using CommandReply = std::function<void(CommandAnswer)>;

enum class CommandPlacement { MainThread, Async };

// Turns the `onEvent` value of a `run_sidecar` call (null when the call has none) into the
// channel its events go to; answers null when it cannot make one.
using ChannelOpener = std::function<std::shared_ptr<EventChannel>(const nlohmann::json* on_event)>;

// Everything a command body may reach. It must outlive every task it spawns.
struct CommandContext {
  AppState& state;
  TaskPool& tasks;
  ChannelOpener open_channel;
};

// Whether the table handles `name`, and where its body runs.
bool is_command(std::string_view name);
CommandPlacement command_placement(std::string_view name);

// Runs the command. Main-thread commands reply before this returns; async ones reply from a
// worker of `context.tasks` when their body ends. An unknown name replies with an error at once.
void dispatch(std::string_view name, const nlohmann::json& args, CommandContext& context,
              CommandReply reply);

}  // namespace pellix
