// The page's side of an update, as the page's updater screen asks for it: the check, then
// download_and_install with its events on a channel, each batch acknowledged as the page does.
// A successful install ends the program for the installer right after its reply, so the run is
// followed as the window posts (CoreWebView::listen_to_posts), not on the scenario's ticks.
#include <memory>
#include <vector>

#include "check_log_win32.h"
#include "platform/wide_text_win32.h"
#include "scenario_steps_win32.h"
#include "ui_queue_win32.h"

namespace fake_webview2 {
namespace {

using nlohmann::json;

constexpr const char* kChannel = "channel-1";

struct UpdateRun {
  json rid;  // the check's handle on the update it offers
  long long install_id = -1;
  std::vector<json> events;
  bool finished = false;
  bool answered = false;
  json answer;
};

// Logs whether the events read as one whole download: Started first, Progress pieces adding up
// to the announced length, Finished last.
void check_download_events(const std::vector<json>& events) {
  std::size_t progress = 0;
  unsigned long long received = 0;
  for (const json& event : events) {
    if (event.value("event", "") != "Progress") continue;
    ++progress;
    received += event["data"].value("chunkLength", 0ULL);
  }
  const bool started = !events.empty() && events.front().value("event", "") == "Started";
  check(started && progress > 0 && events.back().value("event", "") == "Finished",
        "the download's events are Started, Progress…, Finished (" + std::to_string(progress) +
            " Progress)");
  if (!started) return;
  const json& data = events.front()["data"];
  if (data.contains("contentLength")) {
    check(data["contentLength"] == received,
          "the Progress pieces add up to the announced length (" + std::to_string(received) +
              " bytes)");
  }
}

// What the window posts while the install runs: the channel's batches (each acknowledged, later,
// from the message loop, as the page's script does) and the reply.
void follow_posts(PagePlayer& page, const std::shared_ptr<UpdateRun>& run) {
  page.webview().listen_to_posts([&page, run](const PostedMessage& posted) {
    const json message = json::parse(pellix::narrow(posted.text), nullptr, false);
    if (!message.is_object()) return;
    if (message.value("channel", "") == kChannel && message["batch"].is_array()) {
      for (const json& event : message["batch"]) run->events.push_back(event);
      if (!run->finished && !run->events.empty() &&
          run->events.back().value("event", "") == "Finished") {
        run->finished = true;
        check_download_events(run->events);
      }
      post_to_ui([&page] { page.post({{"delivered", kChannel}}); });
      return;
    }
    if (run->install_id >= 0 && message.contains("reply") && message["reply"] == run->install_id) {
      run->answered = true;
      run->answer = message.value("answer", json());
      const json& answer = run->answer;
      if (answer.value("ok", false)) {
        check(answer.contains("value") && answer["value"].is_null(),
              "download_and_install is answered ok with null");
      } else {
        // The reason is the page's to show; the test reads it here.
        log_line("refused: " + answer.value("error", std::string()));
      }
    }
  });
}

Step check_for_update(PagePlayer& page, const std::shared_ptr<UpdateRun>& run) {
  return page.call(
      "the update check", kStartPage,
      {{"kind", "updater"}, {"operation", "check"}, {"args", {{"timeoutMs", 30000}}}},
      KeyUse::Right, true, [run](const json& answer) {
        if (!check(answer["ok"] == true, "the update check is answered ok")) {
          log_line("check error: " + answer.value("error", std::string()));
          return;
        }
        const json& value = answer["value"];
        if (!check(value.is_object() && value.contains("rid") && value["version"].is_string() &&
                       value["currentVersion"].is_string(),
                   "the check offers an update {rid, version, currentVersion, …}")) {
          return;
        }
        run->rid = value["rid"];
        log_line("offered " + value["version"].get<std::string>() + " to " +
                 value["currentVersion"].get<std::string>());
      });
}

Step download_and_install(PagePlayer& page, const std::shared_ptr<UpdateRun>& run) {
  Step step;
  step.waits_for = "the reply to download_and_install";
  step.act = [&page, run] {
    if (run->rid.is_null()) {
      log_fail("no update to install: the check offered none");
      return;
    }
    follow_posts(page, run);
    run->install_id =
        page.post({{"kind", "updater"},
                   {"operation", "download_and_install"},
                   {"args", {{"rid", run->rid}, {"timeoutMs", 120000}, {"onEvent", kChannel}}}});
  };
  step.answered = [run] { return run->rid.is_null() || run->answered; };
  step.time_out_ms = 150000;
  return step;
}

}  // namespace

void add_update_steps(Scenario& scenario, PagePlayer& page) {
  auto run = std::make_shared<UpdateRun>();
  scenario.add(check_for_update(page, run));
  scenario.add(download_and_install(page, run));
  Step installed;
  installed.check = [run] {
    check(run->answered && run->answer.value("ok", false), "the update is installing");
  };
  scenario.add(std::move(installed));
}

void add_update_refused_steps(Scenario& scenario, PagePlayer& page) {
  auto run = std::make_shared<UpdateRun>();
  scenario.add(check_for_update(page, run));
  scenario.add(download_and_install(page, run));
  Step refused;
  refused.check = [run] {
    check(run->answered && run->answer.value("ok", true) == false,
          "download_and_install is answered ok:false");
  };
  scenario.add(std::move(refused));
}

}  // namespace fake_webview2
