#include "web/web_calls.h"

#include <future>
#include <memory>
#include <utility>

#include "app/permissions.h"
#include "state/host_env.h"
#include "state/json_file.h"

namespace pellix {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kNotUnderstood = "the page sent a message the program does not understand";

WebAnswer envelope(const Result<ordered_json>& result, int status = 200) {
  ordered_json body = ordered_json::object();
  body["ok"] = result.ok();
  if (result.ok()) {
    body["value"] = *result;
  } else {
    body["error"] = result.error();
  }
  return {status, dump_compact(body)};
}

WebAnswer not_understood() {
  return envelope(fail(kNotUnderstood), 400);
}

// The request body as a JSON object; absent for anything else.
std::optional<json> parse_object(const std::string& body) {
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

WebCalls::WebCalls(AppState& state, TaskPool& tasks)
    : state_(state),
      context_{state, tasks, [this](const json* on_event) -> std::shared_ptr<EventChannel> {
                 if (on_event == nullptr || !on_event->is_string()) return nullptr;
                 const std::string& channel = on_event->get_ref<const std::string&>();
                 if (channel.empty()) return nullptr;
                 queue_.open(channel);
                 return std::make_shared<QueueChannel>(queue_, channel);
               }} {}

WebAnswer WebCalls::invoke(const std::string& body) {
  std::optional<json> message = parse_object(body);
  if (!message) return not_understood();
  const std::string command = get_string(*message, "command").value_or("");
  const json args = message->value("args", json::object());

  std::promise<CommandAnswer> answered;
  const auto reply = [&answered](CommandAnswer answer) { answered.set_value(std::move(answer)); };
  if (command_placement(command) == CommandPlacement::MainThread) {
    std::lock_guard<std::mutex> lock(main_thread_);
    dispatch(command, args, context_, reply);
  } else {
    dispatch(command, args, context_, reply);
  }
  CommandAnswer answer = answered.get_future().get();
  if (command == "run_sidecar" && answer.ok() && answer->is_number_unsigned()) {
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.insert(answer->get<std::uint32_t>());
  }
  return envelope(answer);
}

WebAnswer WebCalls::shell(const std::string& body) {
  std::optional<json> message = parse_object(body);
  if (!message) return not_understood();
  const std::string name = get_string(*message, "operation").value_or("");
  const std::string argument = get_string(*message, "argument").value_or("");
  Result<ShellOperation> operation = granted_shell_operation(name);
  Status allowed = operation ? check_shell_argument(*operation, argument, take_host_env().home)
                             : Status(fail(operation.error()));
  if (!allowed) return envelope(fail(allowed.error()));
  record(name, argument);
  return envelope(ordered_json(nullptr));
}

WebAnswer WebCalls::updater(const std::string& body) {
  std::optional<json> message = parse_object(body);
  if (!message) return not_understood();
  const std::string name = "updater:" + get_string(*message, "operation").value_or("");
  Result<UpdaterOperation> operation = granted_updater_operation(name);
  if (!operation) return envelope(fail(operation.error()));
  // No update is ever offered, so a check answers null and there is nothing to download.
  record(name, ordered_json(message->value("args", json::object())));
  return envelope(ordered_json(nullptr));
}

WebAnswer WebCalls::events(const std::string& body, std::chrono::milliseconds wait) {
  std::optional<json> message = parse_object(body);
  if (!message) return not_understood();
  std::uint64_t after = 0;
  if (message->contains("after")) {
    const json& value = (*message)["after"];
    if (!value.is_number_unsigned()) return not_understood();
    after = value.get<std::uint64_t>();
  }
  std::string answer = "{\"events\":[";
  bool first = true;
  for (const QueuedMessage& queued : queue_.fetch_after(after, wait)) {
    if (!first) answer += ',';
    first = false;
    answer += "{\"seq\":" + std::to_string(queued.seq) + ",\"channel\":";
    append_json_string(answer, queued.channel);
    answer += ",\"message\":";
    answer += queued.message;  // already JSON
    answer += '}';
  }
  answer += "]}";
  return {200, std::move(answer)};
}

WebAnswer WebCalls::close_channel(const std::string& body) {
  std::optional<json> message = parse_object(body);
  if (!message) return not_understood();
  std::optional<std::string> channel = get_string(*message, "channel");
  if (!channel) return not_understood();
  queue_.close(*channel);
  return envelope(ordered_json(nullptr));
}

WebAnswer WebCalls::recorded() const {
  ordered_json list = ordered_json::array();
  for (const RecordedOperation& entry : recorded_operations()) {
    list.push_back({{"operation", entry.operation}, {"argument", entry.argument}});
  }
  return {200, dump_compact(list)};
}

std::vector<RecordedOperation> WebCalls::recorded_operations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recorded_;
}

void WebCalls::record(std::string operation, ordered_json argument) {
  std::lock_guard<std::mutex> lock(mutex_);
  recorded_.push_back({std::move(operation), std::move(argument)});
}

void WebCalls::shut_down() {
  queue_.shut_down();
}

void WebCalls::stop_runs() {
  std::set<std::uint32_t> runs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    runs.swap(runs_);
  }
  std::vector<std::shared_ptr<Process>> stopped;
  {
    std::lock_guard<std::mutex> lock(main_thread_);
    for (std::uint32_t id : runs) {
      // kill_sidecar's steps, keeping the child so that its end can be waited for.
      std::optional<Running::Entry> entry = state_.running.remove(id);
      if (!entry) continue;
      (void)entry->process->terminate();
      stopped.push_back(entry->process);
    }
  }
  for (const std::shared_ptr<Process>& process : stopped) (void)process->wait();
}

}  // namespace pellix
