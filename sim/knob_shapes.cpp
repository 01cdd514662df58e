/*
 * Reads the simulator knobs that shape service answers and files, and checks that each value has
 * one of its allowed forms. service_answers parses PELLIX_SIM_SERVICE_ANSWERS into route and kind
 * pairs, and it parses again on every call. service_answer_for uses those pairs for one route.
 * check_knobs folds every parse or choice error into one failing Status.
 */
#include "knob_shapes.h"

#include <array>

#include "agents.h"
#include "sim_env.h"
#include "sim_json.h"

namespace pellix::sim {

namespace {

struct RouteAnswer {
  std::string route, kind;
};

// Accepts exactly three digits whose first is 3, 4 or 5, so "302" and "599" pass while "200",
// "600" and "30x" fail.
bool is_status(std::string_view text) {
  return text.size() == 3 && text.find_first_not_of("0123456789") == std::string_view::npos &&
         text[0] >= '3' && text[0] <= '5';
}

Result<std::vector<RouteAnswer>> service_answers() {
  std::vector<RouteAnswer> answers;
  std::optional<std::string> value = knob("PELLIX_SIM_SERVICE_ANSWERS");
  // An unset knob means no overrides, not an error.
  if (!value) return answers;
  for (const std::string& piece : split_list(*value, ',')) {
    const std::size_t equals = piece.find('=');
    // Text before the first '=' is the route and the rest is the kind, so "workspaces=404" gives
    // route workspaces and kind 404; a piece with no '=' keeps the whole piece as its route.
    RouteAnswer answer{piece.substr(0, equals),
                       equals == std::string::npos ? "" : piece.substr(equals + 1)};
    if (answer.route != "organizations" && answer.route != "workspaces" && answer.route != "*") {
      return fail("PELLIX_SIM_SERVICE_ANSWERS gives " + piece +
                  "; the route is organizations, workspaces or *");
    }
    const bool known = answer.kind == "text" || answer.kind == "long" || answer.kind == "empty" ||
                       answer.kind == "redirect" || is_status(answer.kind);
    if (!known) {
      return fail("PELLIX_SIM_SERVICE_ANSWERS gives " + piece +
                  "; an answer is a status from 300 to 599, text, long, empty or redirect");
    }
    answers.push_back(std::move(answer));
  }
  return answers;
}

Status check_choice(const char* name, std::initializer_list<std::string_view> allowed,
                    bool list = false) {
  std::optional<std::string> value = knob(name);
  if (!value) return ok_status();
  // With list set, a value such as "crlf,no-final-newline" is checked piece by piece; otherwise
  // the whole value must equal one choice.
  std::vector<std::string> pieces = list ? split_list(*value, ',') : std::vector{*value};
  for (const std::string& piece : pieces) {
    bool found = false;
    std::string names;
    for (std::string_view choice : allowed) {
      found = found || piece == choice;
      names += (names.empty() ? "" : ", ") + std::string(choice);
    }
    if (!found) return fail(std::string(name) + " gives " + piece + "; it takes " + names);
  }
  return ok_status();
}

Status check_json_object(const char* name) {
  std::optional<std::string> value = knob(name);
  if (!value) return ok_status();
  // Parsing without exceptions turns malformed text into a value that is not an object, so bad
  // JSON and non-object JSON fail alike.
  if (!json::parse(*value, nullptr, false).is_object()) {
    return fail(std::string(name) + " must be a JSON object (a patch), not " + *value);
  }
  return ok_status();
}

}  // namespace

std::optional<std::string> service_answer_for(std::string_view route) {
  Result<std::vector<RouteAnswer>> answers = service_answers();
  // A malformed knob yields no override here; check_knobs is where it gets reported.
  if (!answers) return std::nullopt;
  for (const RouteAnswer& answer : *answers) {
    // The first matching entry wins and "*" matches any route, so with "*=500,organizations=text"
    // organizations gets 500.
    if (answer.route == route || answer.route == "*") return answer.kind;
  }
  return std::nullopt;
}

Status check_knobs() {
  if (auto listed = listed_agents(); !listed) return fail(listed.error());
  if (auto facts = detect_facts(); !facts) return fail(facts.error());
  if (auto answers = service_answers(); !answers) return fail(answers.error());
  // Every check in the list runs before the loop, but only the first failure in this order is
  // returned.
  for (const Status& status : {
           check_choice("PELLIX_SIM_DELIVERY",
                        {"ok", "refuse", "refuse-once", "fail", "fail-once", "ok-then-fail"}),
           check_choice("PELLIX_SIM_HOOK_FORM", {"single", "double", "bare", "link"}),
           check_choice("PELLIX_SIM_EXTRA_RECORD", {"active", "revoked", "damaged"}),
           check_choice("PELLIX_SIM_LOG_SHAPE", {"crlf", "invalid-utf8", "no-final-newline"}, true),
           check_json_object("PELLIX_SIM_STATUS_PATCH"),
           check_json_object("PELLIX_SIM_REPORT_PATCH"),
           check_json_object("PELLIX_SIM_RECORD_PATCH"),
       }) {
    if (!status) return status;
  }
  return ok_status();
}

}  // namespace pellix::sim
