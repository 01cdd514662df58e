#include "web/web_calls.h"

#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "state/json_file.h"

namespace pellix {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

WebAnswer not_understood() {
  return {400, page_envelope(fail(kNotUnderstood))};
}

// The request body as a JSON object; absent for anything else.
std::optional<json> parse_object(const std::string& body) {
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

WebCalls::WebCalls(AppState& state, TaskPool& tasks) : calls_(state, tasks, *this) {}

WebAnswer WebCalls::call(const char* kind, const std::string& body) {
  std::optional<json> message = parse_object(body);
  if (!message) return not_understood();
  (*message)["kind"] = kind;
  std::promise<PageAnswer> answered;
  calls_.handle(*message,
                [&answered](PageAnswer answer) { answered.set_value(std::move(answer)); });
  const PageAnswer answer = answered.get_future().get();
  return {answer.understood ? 200 : 400, page_envelope(answer.result)};
}

WebAnswer WebCalls::invoke(const std::string& body) {
  return call("invoke", body);
}

WebAnswer WebCalls::shell(const std::string& body) {
  return call("shell", body);
}

WebAnswer WebCalls::updater(const std::string& body) {
  return call("updater", body);
}

void WebCalls::shell_operation(ShellOperation operation, const std::string& argument,
                               StatusReply done) {
  record(std::string(shell_operation_name(operation)), argument);
  done(ok_status());
}

// No update is ever offered, so a check answers null and there is nothing to download.
CommandAnswer WebCalls::updater_operation(UpdaterOperation operation, const json& args,
                                          std::shared_ptr<EventChannel>) {
  record("updater:" + std::string(updater_operation_name(operation)), ordered_json(args));
  return ordered_json(nullptr);
}

std::shared_ptr<EventChannel> WebCalls::open_channel(const std::string& token) {
  queue_.open(token);
  return std::make_shared<QueueChannel>(queue_, token);
}

WebAnswer WebCalls::events(const std::string& body, std::chrono::milliseconds wait) {
  std::optional<json> message = parse_object(body);
  if (!message) return not_understood();
  std::optional<std::string> page = get_string(*message, "page");
  if (!page) return not_understood();
  std::uint64_t after = 0;
  if (message->contains("after")) {
    const json& value = (*message)["after"];
    if (!value.is_number_unsigned()) return not_understood();
    after = value.get<std::uint64_t>();
  }
  const FetchedMessages fetched = queue_.fetch_after(*page, after, wait);
  std::string answer = "{\"events\":[";
  bool first = true;
  for (const QueuedMessage& queued : fetched.messages) {
    if (!first) answer += ',';
    first = false;
    answer += "{\"seq\":" + std::to_string(queued.seq) + ",\"channel\":";
    append_json_string(answer, queued.channel);
    answer += ",\"message\":";
    answer += queued.message;  // already JSON
    answer += '}';
  }
  answer += fetched.busy ? "],\"busy\":true}" : "],\"busy\":false}";
  return {200, std::move(answer)};
}

WebAnswer WebCalls::close_channel(const std::string& body) {
  std::optional<json> message = parse_object(body);
  if (!message) return not_understood();
  std::optional<std::string> channel = get_string(*message, "channel");
  if (!channel) return not_understood();
  queue_.close(*channel);
  return {200, page_envelope(ordered_json(nullptr))};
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
  calls_.stop_runs();
}

}  // namespace pellix
