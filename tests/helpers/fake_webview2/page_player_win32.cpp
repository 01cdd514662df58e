/*
 * Plays the page's side of the bridge. read_key finds the key in the scripts the window added and
 * keyed_text stamps it onto a message. A Step from call has three parts: act records how many
 * messages the window has posted, then posts; answered scans the later posts for one whose "reply"
 * equals the message's id; check inspects that reply. Their shared state lives in a shared_ptr'd
 * Pending, so it outlives call and the Step's copies. call and post both draw ids from next_id_,
 * starting at 100, so no two messages share an id.
 */
#include "page_player_win32.h"

#include <memory>

#include "check_log_win32.h"
#include "platform/wide_text_win32.h"

namespace fake_webview2 {
namespace {

using nlohmann::json;

// An empty text also passes; bridge_key_in checks the length first.
bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The reply with `id` among the messages posted since `from`, if there is one yet.
std::optional<json> reply_among(const std::vector<PostedMessage>& posted, std::size_t from,
                                const json& id, bool* as_json) {
  // Starts at `from` so replies to earlier steps, above all those with a null id, are not taken
  // for this one.
  for (std::size_t i = from; i < posted.size(); ++i) {
    // Parsing without exceptions gives a discarded value for text that is not JSON, which
    // is_object rejects, so such posts are skipped.
    const json message = json::parse(pellix::narrow(posted[i].text), nullptr, false);
    if (!message.is_object() || !message.contains("reply") || message["reply"] != id) continue;
    *as_json = posted[i].as_json;
    return message;
  }
  return std::nullopt;
}

}  // namespace

// From "  const key = 'ab…';" takes the text up to the next quote; it must be exactly 64
// characters of 0-9 and a-f, or nothing is returned.
std::optional<std::string> bridge_key_in(const std::wstring& script) {
  const std::string text = pellix::narrow(script);
  const std::string opening = "const key = '";
  const std::size_t at = text.find(opening);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + opening.size();
  const std::size_t end = text.find('\'', start);
  if (end == std::string::npos) return std::nullopt;
  std::string key = text.substr(start, end - start);
  if (key.size() != 64 || !is_lower_hex(key)) return std::nullopt;
  return key;
}

// The first script holding a key wins; with none, key_ keeps its earlier value and the check fails
// while it is empty.
void PagePlayer::read_key() {
  for (const std::wstring& script : webview().scripts()) {
    if (std::optional<std::string> key = bridge_key_in(script)) {
      key_ = *key;
      break;
    }
  }
  check(!key_.empty(), "an injected script holds a bridge key of 64 lowercase hex digits");
}

// Missing adds no "bridge" field. Wrong flips the first digit: "a3…" becomes "03…" and "0f…"
// becomes "1f…"; with no key read, it sends "1" followed by 63 zeros.
std::wstring PagePlayer::keyed_text(json message, KeyUse key_use) const {
  if (key_use == KeyUse::Right) {
    message["bridge"] = key_;
  } else if (key_use == KeyUse::Wrong) {
    // Another key of the same form: the right one with its first digit changed.
    std::string other = key_.empty() ? std::string(64, '0') : key_;
    other[0] = other[0] == '0' ? '1' : '0';
    message["bridge"] = other;
  }
  return pellix::widen(message.dump());
}

Step PagePlayer::call(std::string what, std::wstring source, json message, KeyUse key_use,
                      bool with_id, std::function<void(const json& answer)> check_answer) {
  struct Pending {
    std::size_t posted_from = 0;
    json id;
    json reply;
    bool as_json = false;
  };
  auto pending = std::make_shared<Pending>();
  // Without an id the message carries no "id" field, and the reply sought is the one whose "reply"
  // is null.
  pending->id = with_id ? json(next_id_++) : json(nullptr);
  if (with_id) message["id"] = pending->id;
  Step step;
  step.waits_for = "the reply to " + what;
  step.act = [this, pending, source, message, key_use] {
    // Recorded just before posting, so only the window's posts from this message on are searched.
    pending->posted_from = webview().posted().size();
    webview().raise_web_message(source, keyed_text(message, key_use));
  };
  step.answered = [this, pending] {
    std::optional<json> reply =
        reply_among(webview().posted(), pending->posted_from, pending->id, &pending->as_json);
    if (reply) pending->reply = std::move(*reply);
    return reply.has_value();
  };
  step.check = [pending, what, check_answer] {
    // The reply must be posted as a string, not as JSON.
    check(!pending->as_json, "the reply to " + what + " is posted with PostWebMessageAsString");
    const json answer = pending->reply.value("answer", json());
    // A reply without an object "answer" holding a boolean "ok" fails here and stops before
    // check_answer could read missing fields.
    if (!check(answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean(),
               "the reply to " + what + " holds an answer {\"ok\": true|false, …}"))
      return;
    check_answer(answer);
  };
  return step;
}

long long PagePlayer::post(json message) {
  // No step is made; the returned id is how a caller finds the window's reply among the posted
  // messages.
  const long long id = next_id_++;
  message["id"] = id;
  webview().raise_web_message(kStartPage, keyed_text(std::move(message), KeyUse::Right));
  return id;
}

}  // namespace fake_webview2
