// The real pellix-web from the bin folder, in a fresh home with the stand-in tools beside it:
// what a browser test sees of it over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
#include "sim/stand_in.h"
#include "state/host_env.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The live processes whose environment names `home` as HOME.
std::set<int> processes_in(const fs::path& home) {
  // The comparison takes exactly one whole environment entry, so it matches only when that entry
  // equals "HOME=<home>" in full; a process whose HOME is "<home>x" does not count.
  const std::string wanted = "HOME=" + home.string();
  std::set<int> found;
  std::error_code error;
  // With the error_code overload, an unreadable /proc leaves the iterator at its end instead of
  // throwing, and the set comes back empty.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries are process folders; "self" and the other named entries are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string environ;
    try {
      environ = testing::read_file(entry.path() / "environ");
    } catch (const std::exception&) {
      continue;  // gone, or not ours
    }
    std::size_t start = 0;
    while (start < environ.size()) {
      // Entries are NUL-separated and the last may lack its NUL. In "A=1\0HOME=/h\0", the first
      // pass covers 0..3 and the second starts at 4 and ends at 11, a length of 7.
      std::size_t end = environ.find('\0', start);
      if (end == std::string::npos) end = environ.size();
      // The name has already been checked to be all digits, so stoi can parse it. A duplicate
      // entry inserts the same pid once.
      if (environ.compare(start, end - start, wanted) == 0) found.insert(std::stoi(name));
      start = end + 1;
    }
  }
  return found;
}

// The src of every script element, in order.
std::vector<std::string> script_sources(const std::string& html) {
  std::vector<std::string> sources;
  // The search restarts one past each match. "</script" never matches "<script", so closing tags
  // are not counted.
  for (std::size_t at = html.find("<script"); at != std::string::npos;
       at = html.find("<script", at + 1)) {
    const std::size_t end = html.find('>', at);
    const std::size_t src = html.find("src=\"", at);
    // The src must fall before this tag's own '>'. Without that check, an inline <script> would
    // take the src of a later tag. The value starts five characters on, past `src="`.
    if (end == std::string::npos || src == std::string::npos || src > end) continue;
    sources.push_back(html.substr(src + 5, html.find('"', src + 5) - (src + 5)));
  }
  return sources;
}

bool all_hex(std::string_view text) {
  // An empty view also passes, which is why the caller checks the length as well.
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Each test gets its own pellix-web, started from program_dir(). The first stdout line gives the
// port and token that every request below uses. Later tests expect that process's environment to
// name world_.home() as HOME.
class PellixWeb : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<fs::path> bin = program_dir();
    ASSERT_TRUE(bin.has_value());
    ProcessOptions options;
    options.program = *bin / "pellix-web";
    options.pipe_stdout = true;
    // The program folder comes first in PATH, so a program looked up by name is found there before
    // /usr/bin or /bin.
    options.extra_env = {{"PATH", bin->string() + ":/usr/bin:/bin"},
                         // Keeps `agent detect` running until it is stopped.
                         {"PELLIX_SIM_DELAY", "agent detect=600000"}};
    Result<Process> started = Process::start(options);
    ASSERT_TRUE(started.ok()) << started.error();
    web_ = std::move(started).value();

    PipeReader out = *web_.take_stdout();
    std::string line;
    char buffer[256];
    // A read may return part of a line, so bytes pile up until a newline arrives. A read of zero
    // bytes means the pipe closed before the address was printed.
    while (line.find('\n') == std::string::npos) {
      Result<std::size_t> got = out.read(buffer);
      ASSERT_TRUE(got.ok() && *got > 0) << "pellix-web ended before it printed its address";
      line.append(buffer, *got);
    }
    line.resize(line.find('\n'));
    // The failure messages never print the line: it holds the token.
    constexpr std::string_view kStart = "http://127.0.0.1:", kQuery = "/?token=";
    const std::size_t query = line.find(kQuery);
    ASSERT_TRUE(line.starts_with(kStart) && query != std::string::npos)
        << "the first line is not the address";
    const std::string port = line.substr(kStart.size(), query - kStart.size());
    token_ = line.substr(query + kQuery.size());
    // Allowing at most five digits keeps stoi from overflowing.
    ASSERT_TRUE(!port.empty() && port.size() <= 5 &&
                port.find_first_not_of("0123456789") == std::string::npos)
        << "no port in the address";
    ASSERT_TRUE(token_.size() == 64 && all_hex(token_)) << "no 64-digit token in the address";
    port_ = std::stoi(port);
  }

  void TearDown() override {
    // A test that has already waited for the process sets ended_, so TearDown does not signal or
    // wait for a reaped pid a second time.
    if (web_.pid() > 0 && !ended_) {
      ::kill(web_.pid(), SIGTERM);
      (void)web_.wait();
    }
  }

  httplib::Client client() const {
    httplib::Client client("127.0.0.1", port_);
    // The read timeout is long enough for an /api/events poll that waits for new messages.
    client.set_read_timeout(std::chrono::seconds(60));
    return client;
  }

  httplib::Headers with_token() const { return {{"X-Pellix-Token", token_}}; }

  // POSTs to /api with the token; the answer's status and JSON body.
  std::pair<int, json> api(const std::string& path, const json& body) {
    httplib::Result result =
        client().Post(("/api/" + path).c_str(), with_token(), body.dump(), "application/json");
    // With no answer, the failure is recorded without stopping the test. Status 0 and a null body
    // then make the caller's own checks fail.
    if (!result) {
      ADD_FAILURE() << "no answer to " << path;
      return {0, json()};
    }
    // Parsing with exceptions off turns a body that is not JSON into a discarded value, which
    // equals nothing the tests expect.
    return {result->status, json::parse(result->body, nullptr, false)};
  }

  json invoke(const std::string& command, const json& args) {
    auto [status, reply] = api("invoke", {{"command", command}, {"args", args}});
    // A command that fails still answers 200; the failure sits in the ok/error envelope, as
    // log_tail shows below.
    EXPECT_EQ(status, 200) << command;
    return reply;
  }

  // Polls /api/events until `channel` sent "terminated"; that channel's messages in order.
  std::vector<json> messages_until_terminated(const std::string& channel) {
    std::vector<json> messages;
    // `after` is the highest seq seen so far, including events of other channels, so each poll
    // asks only for newer events. The loop gives up after 50 polls, or at once when the reply has
    // no events array.
    std::uint64_t after = 0;
    for (int polls = 0; polls < 50; ++polls) {
      auto [status, reply] = api("events", {{"page", "web-test"}, {"after", after}});
      EXPECT_EQ(status, 200);
      if (!reply["events"].is_array()) break;
      for (const json& event : reply["events"]) {
        // Seq must rise strictly across polls and within one reply.
        EXPECT_GT(event["seq"].get<std::uint64_t>(), after) << "a message came twice";
        after = event["seq"].get<std::uint64_t>();
        if (event["channel"] != channel) continue;
        messages.push_back(event["message"]);
        if (event["message"]["event"] == "terminated") return messages;
      }
    }
    ADD_FAILURE() << "the run did not end";
    return messages;
  }

  testing::StandIn world_;
  Process web_;
  bool ended_ = false;
  int port_ = 0;
  std::string token_;
};

TEST_F(PellixWeb, ServesThePageWithTheTransportToTheTokenOnly) {
  httplib::Result refused = client().Get("/");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  // A well-formed token of the right length that is not this server's token is refused just like
  // no token.
  refused = client().Get("/?token=" + std::string(64, '0'));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  httplib::Result page = client().Get("/?token=" + token_);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& html = page->body;
  const std::size_t meta = html.find("<meta name=\"pellix-web-token\" content=\"" + token_ + "\">");
  const std::size_t transport = html.find("<script src=\"/__pellix/web_transport.js\"></script>");
  ASSERT_NE(meta, std::string::npos) << "the page has no token for the transport";
  ASSERT_NE(transport, std::string::npos) << "the page has no transport";
  // A classic script runs when the parser reaches it, so the meta tag must already be in the
  // document at that point.
  EXPECT_LT(meta, transport);
  // The page's own first script comes after the transport.
  const std::vector<std::string> sources = script_sources(html);
  ASSERT_GE(sources.size(), 2u);
  EXPECT_EQ(sources[0], "/__pellix/web_transport.js");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("connect-src 'self'"),
            std::string::npos);
  const std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

  // The cookie alone carries the page's relative addresses and the transport.
  const std::string pair = cookie.substr(0, cookie.find(';'));
  const httplib::Headers with_cookie = {{"Cookie", "theme=dark; " + pair}};
  std::string own = sources[1];
  // A relative "./app.js" becomes "/app.js", a path the client can request.
  if (own.starts_with("./")) own.erase(0, 1);
  for (const std::string& path : {own, std::string("/__pellix/web_transport.js")}) {
    httplib::Result file = client().Get(path.c_str(), with_cookie);
    ASSERT_TRUE(file) << path;
    EXPECT_EQ(file->status, 200) << path;
    EXPECT_EQ(client().Get(path.c_str())->status, 401) << path;
  }
  httplib::Result script = client().Get("/__pellix/web_transport.js", with_cookie);
  EXPECT_NE(script->body.find("__PELLIX_TRANSPORT__"), std::string::npos);
  EXPECT_EQ(script->body.find(token_), std::string::npos) << "the script carries no token";
}

TEST_F(PellixWeb, RefusesCallsWithoutTheTokenOrFromElsewhere) {
  const std::string own_origin = "http://127.0.0.1:" + std::to_string(port_);
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  // The cookie that opens the page's files does not authorize API calls. A right token with a
  // foreign Origin or Host is refused with 403, which keeps it apart from the 401 for token
  // faults.
  const Case cases[] = {
      {"no token", {}, 401},
      {"a wrong token", {{"X-Pellix-Token", std::string(64, 'a')}}, 401},
      {"a cut token", {{"X-Pellix-Token", token_.substr(0, 63)}}, 401},
      {"the token as a cookie",
       {{"Cookie", "pellix_web_" + std::to_string(port_) + "=" + token_}},
       401},
      {"another origin", {{"X-Pellix-Token", token_}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"a null origin", {{"X-Pellix-Token", token_}, {"Origin", "null"}}, 403},
      {"another host",
       {{"X-Pellix-Token", token_}, {"Host", "localhost:" + std::to_string(port_)}},
       403},
      {"its own origin", {{"X-Pellix-Token", token_}, {"Origin", own_origin}}, 200},
  };
  const std::string body = R"({"command":"update_policy","args":{}})";
  for (const Case& c : cases) {
    httplib::Result result = client().Post("/api/invoke", c.headers, body, "application/json");
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, c.status) << c.what;
    if (c.status != 200) {
      // A refused call must not carry an "ok" field, so no command result reaches the caller.
      EXPECT_EQ(result->body.find("\"ok\""), std::string::npos) << c.what;
    }
  }
  httplib::Result recorded = client().Get("/api/recorded");
  ASSERT_TRUE(recorded);
  // Reading the record needs the token too.
  EXPECT_EQ(recorded->status, 401);
}

TEST_F(PellixWeb, AnswersCommandsAndStreamsARunThroughTheEvents) {
  const json state = invoke("desktop_state", json::object());
  ASSERT_EQ(state["ok"], true) << state;
  EXPECT_TRUE(state["value"].contains("cli_install"));
  EXPECT_EQ(state["value"]["sidecar_dir"], program_dir()->string())
      << "its program folder is its own folder";

  // "many" is not a line count, so the command fails inside the envelope.
  const json failed = invoke("log_tail", {{"lines", "many"}});
  EXPECT_EQ(failed["ok"], false);
  EXPECT_TRUE(failed["error"].is_string());

  const json run = invoke(
      "run_sidecar",
      {{"sidecar", "pellix"}, {"args", {"agent", "status", "--json"}}, {"onEvent", "web-test-1"}});
  ASSERT_EQ(run["ok"], true) << run;
  // The last test treats this number as the child's process id.
  EXPECT_TRUE(run["value"].is_number_unsigned());
  const std::vector<json> messages = messages_until_terminated("web-test-1");
  ASSERT_GE(messages.size(), 2u);
  std::string report;
  // Every message but the last must be a stdout line. Joined with "\n", they rebuild the child's
  // output, which is then parsed as one JSON document.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    ASSERT_EQ(messages[i]["event"], "stdout") << messages[i];
    report += messages[i]["data"].get<std::string>() + "\n";
  }
  EXPECT_EQ(messages.back(), json({{"event", "terminated"}, {"data", {{"code", 0}}}}));
  // Every line arrived, in order: together they are the stand-in's status report.
  EXPECT_EQ(json::parse(report, nullptr, false)["enrolled"], false) << report;

  // Answers go out plain even to a browser that accepts them compressed: on loopback that would
  // only hold the lines back. (The page has not asked past the run's last messages yet, so the
  // events call answers at once.)
  httplib::Client plain = client();
  // With decompression off, a compressed answer would show its Content-Encoding header instead of
  // being unpacked silently by the client.
  plain.set_decompress(false);
  httplib::Headers headers = with_token();
  headers.emplace("Accept-Encoding", "gzip, deflate, br");
  for (const char* path : {"/api/events", "/api/invoke"}) {
    const json body = std::string(path) == "/api/events"
                          ? json{{"page", "web-test"}, {"after", 0}}
                          : json{{"command", "desktop_state"}, {"args", json::object()}};
    httplib::Result answer = plain.Post(path, headers, body.dump(), "application/json");
    ASSERT_TRUE(answer) << path;
    EXPECT_FALSE(answer->has_header("Content-Encoding")) << path;
    EXPECT_TRUE(json::parse(answer->body, nullptr, false).is_object()) << path;
  }

  auto [closed, reply] = api("close_channel", {{"channel", "web-test-1"}});
  EXPECT_EQ(closed, 200);
  // Closing a channel whose run has already ended still succeeds.
  EXPECT_EQ(reply, json({{"ok", true}, {"value", nullptr}}));
}

TEST_F(PellixWeb, RecordsShellAndUpdaterOperationsInsteadOfPerformingThem) {
  auto [opened, open_reply] =
      api("shell", {{"operation", "open_url"}, {"argument", "https://pellix.dev/docs"}});
  EXPECT_EQ(opened, 200);
  EXPECT_EQ(open_reply, json({{"ok", true}, {"value", nullptr}}));
  auto [refused, refusal] =
      api("shell", {{"operation", "open_url"}, {"argument", "javascript:alert(1)"}});
  EXPECT_EQ(refused, 200);
  // A javascript: URL is refused in the envelope, not by HTTP status.
  EXPECT_EQ(refusal["ok"], false);
  auto [checked, update] = api("updater", {{"operation", "check"}, {"args", {{"timeoutMs", 1}}}});
  EXPECT_EQ(checked, 200);
  EXPECT_EQ(update, json({{"ok", true}, {"value", nullptr}})) << "no update is ever offered";

  httplib::Result recorded = client().Get("/api/recorded", with_token());
  ASSERT_TRUE(recorded);
  ASSERT_EQ(recorded->status, 200);
  // Only the two granted operations appear, in order. The refused URL is absent, and the updater's
  // operation is prefixed "updater:" with its args as the argument.
  EXPECT_EQ(json::parse(recorded->body, nullptr, false),
            json::parse(R"([{"operation":"open_url","argument":"https://pellix.dev/docs"},
                            {"operation":"updater:check","argument":{"timeoutMs":1}}])"));
}

TEST_F(PellixWeb, SigtermStopsEveryRunAndExitsZero) {
  const json run = invoke(
      "run_sidecar",
      {{"sidecar", "pellix"}, {"args", {"agent", "detect", "--json"}}, {"onEvent", "web-test-2"}});
  ASSERT_EQ(run["ok"], true) << run;
  const int id = run["value"].get<int>();
  // The child must be seen running "detect" before the signal. The delay set in SetUp keeps it
  // alive until it is stopped.
  ASSERT_TRUE(testing::eventually([&] { return testing::process_running(id, {"detect"}); }));
  const std::set<int> in_home = processes_in(world_.home());
  EXPECT_EQ(in_home.count(id), 1u);
  // Both the child and pellix-web itself carry the fixture's HOME, so the check at the end covers
  // both.
  EXPECT_EQ(in_home.count(web_.pid()), 1u);

  ASSERT_EQ(::kill(web_.pid(), SIGTERM), 0);
  Result<ExitStatus> status = web_.wait();
  // ended_ is set before the assertions below, so TearDown skips the reaped pid even if one of
  // them fails.
  ended_ = true;
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->code, std::optional<int>(0));
  // No process with that HOME outlives pellix-web, so the run it started was stopped as well.
  EXPECT_EQ(processes_in(world_.home()), std::set<int>()) << "left behind";
}

}  // namespace
}  // namespace pellix
