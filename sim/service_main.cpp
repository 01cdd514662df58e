#include "service_main.h"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "knob_shapes.h"
#include "service_link.h"
#include "sim_env.h"
#include "sim_files.h"

namespace pellix::sim {

namespace fs = std::filesystem;

namespace {

struct Workspace {
  const char* slug;
  const char* name;
};

struct Organization {
  const char* slug;
  const char* name;
  const char* role;
  std::vector<Workspace> workspaces;
};

// What each kind of user belongs to: someone who signed in, and someone who just signed up
// and named their first organization and workspace.
const std::vector<Organization>& organizations_of(const std::string& user) {
  // Any user other than "newcomer" gets the member tables. They are static, so the returned
  // references outlive each call, and login relies on each table's first entry having a workspace.
  static const std::vector<Organization> kMember = {
      {"acme",
       "Acme Corp",
       "admin",
       {{"platform", "Platform"}, {"research", "Research"}, {"sandbox", "Sandbox"}}},
      {"globex", "Globex", "member", {{"default", "Default"}, {"ml-ops", "ML Ops"}}},
      {"initech", "Initech", "member", {{"main", "Main"}}},
  };
  static const std::vector<Organization> kNewcomer = {
      {"my-team", "My Team", "owner", {{"first-workspace", "First workspace"}}},
  };
  return user == "newcomer" ? kNewcomer : kMember;
}

std::string id_of(std::string_view kind, std::string_view slug) {
  // An id is the kind, an underscore and 12 characters taken from position 4 of fingerprint(slug).
  // Workspaces pass "org/workspace" so that equal workspace slugs in two organizations give
  // different inputs.
  return std::string(kind) + "_" + fingerprint(slug).substr(4, 12);
}

struct Session {
  std::string user;
  long long expires_at = 0;  // seconds since the epoch; 0 for never
};

// Wall-clock seconds, used for session expiry; idleness uses the steady clock instead.
long long epoch_now() {
  return static_cast<long long>(std::time(nullptr));
}

// Escapes the request path before it is placed in the page, for example "/app<b>" becomes
// "/app&lt;b&gt;".
std::string html_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void answer_json(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(dump_pretty(body), "application/json");
}

void answer_error(httplib::Response& response, int status, std::string_view code,
                  std::string_view message) {
  // Error shape {"error":{"code","message"}}, which service_refusal on the tool side reads.
  answer_json(response, status, {{"error", {{"code", code}, {"message", message}}}});
}

class Service {
 public:
  explicit Service(fs::path dir) : dir_(std::move(dir)) { load_sessions(); }

  void routes(httplib::Server& server) {
    server.Get("/sim/ping", [this](const httplib::Request&, httplib::Response& response) {
      // Every route calls touch, pings included, so the tool's own checks also keep the service
      // from idling out.
      touch();
      answer_json(response, 200, {{"service", "pellix-sim"}, {"pid", ::getpid()}});
    });
    server.Post("/sim/login", [this](const httplib::Request& request, httplib::Response& response) {
      touch();
      login(request, response);
    });
    server.Post(
        "/sim/revoke", [this](const httplib::Request& request, httplib::Response& response) {
          touch();
          json body = json::parse(request.body, nullptr, false);
          // Revoke only echoes the id back; no session or file is changed.
          if (!body.is_object() || !body.contains("host_enrollment_id")) {
            return answer_error(response, 400, "bad_request", "host_enrollment_id is missing");
          }
          answer_json(response, 200, {{"revoked", body["host_enrollment_id"]}});
        });
    // Each user route is registered twice, plain and under /sim/moved. The moved copies are never
    // shaped, so following the 307 shape lands on a normal answer instead of another redirect.
    for (const char* prefix : {"", "/sim/moved"}) {
      const bool moved = *prefix != '\0';
      server.Post(std::string(prefix) + "/v1/user/organizations",
                  [this, moved](const httplib::Request& request, httplib::Response& response) {
                    touch();
                    if (moved || !shaped("organizations", request, response)) {
                      list_organizations(request, response);
                    }
                  });
      server.Post(std::string(prefix) + "/v1/user/workspaces",
                  [this, moved](const httplib::Request& request, httplib::Response& response) {
                    touch();
                    if (moved || !shaped("workspaces", request, response)) {
                      list_workspaces(request, response);
                    }
                  });
    }
    server.Get("/app.*", [this](const httplib::Request& request, httplib::Response& response) {
      touch();
      response.set_content(
          "<!doctype html><meta charset=utf-8><title>Pellix (stand-in)</title>"
          "<h1>Pellix stand-in</h1><p>This page stands in for the Pellix web app at <code>" +
              html_text(request.path) + "</code>.</p>",
          "text/html; charset=utf-8");
    });
  }

  std::chrono::steady_clock::time_point last_request() const {
    // Rebuilds a time point from the tick count that touch stored.
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_request_.load()));
  }

 private:
  // Stored as a raw count in an atomic because handler threads write it while run_service's loop
  // reads it.
  void touch() { last_request_ = std::chrono::steady_clock::now().time_since_epoch().count(); }

  // Runs only from the constructor, before any route exists, so it takes no lock. Entries without
  // a token are skipped, a missing user becomes "member", and a non-integer expires_at stays 0.
  void load_sessions() {
    json file = read_json_object(dir_ / "sessions.json");
    auto list = file.find("sessions");
    if (list == file.end() || !list->is_array()) return;
    for (const json& entry : *list) {
      std::optional<std::string> token = get_string(entry, "token");
      if (!token) continue;
      Session session;
      session.user = get_string(entry, "user").value_or("member");
      if (auto at = entry.find("expires_at"); at != entry.end() && at->is_number_integer()) {
        session.expires_at = at->get<long long>();
      }
      sessions_[*token] = session;
    }
  }

  // Called with the lock held.
  void save_sessions() {
    json list = json::array();
    for (const auto& [token, session] : sessions_) {
      json entry = {{"token", token}, {"user", session.user}};
      // 0 is written as null; on reload null is not an integer, so the session comes back as never
      // expiring.
      entry["expires_at"] = session.expires_at ? json(session.expires_at) : json(nullptr);
      list.push_back(std::move(entry));
    }
    (void)write_json_file(dir_ / "sessions.json", {{"sessions", list}});
  }

  void login(const httplib::Request& request, httplib::Response& response) {
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) return answer_error(response, 400, "bad_request", "body is not JSON");
    Session session;
    session.user = body.value("signup", false) ? "newcomer" : "member";
    // ttl_s is relative. For example, ttl_s 60 at epoch 1000 gives 1060, while ttl_s 0 gives an
    // already expired session, since user_of needs expires_at greater than now.
    if (auto ttl = body.find("ttl_s"); ttl != body.end() && ttl->is_number_integer()) {
      session.expires_at = epoch_now() + ttl->get<long long>();
    }
    const std::string token = "pxs_" + random_hex(24);
    {
      // The lock covers both the map change and the file write, so concurrent logins cannot
      // interleave their saves.
      std::lock_guard<std::mutex> lock(mutex_);
      sessions_[token] = session;
      save_sessions();
    }
    const Organization& first = organizations_of(session.user).front();
    answer_json(response, 200,
                {{"token", token},
                 {"email", session.user == "newcomer" ? "new.user@example.com" : "dev@example.com"},
                 {"orgSlug", first.slug},
                 {"workspaceSlug", first.workspaces.front().slug}});
  }

  // PELLIX_SIM_SERVICE_ANSWERS and PELLIX_SIM_SERVICE_DELAY_MS for a user route: answers the
  // shaped answer and true, or false to answer as usual. The stand-in tool's own requests are
  // never shaped, so a machine can still be enrolled while the program sees the shape.
  bool shaped(std::string_view route, const httplib::Request& request,
              httplib::Response& response) {
    // Tested first, so the tool's requests skip even the delay.
    if (request.get_header_value("User-Agent") == "pellix-sim") return false;
    // The delay applies to every other request on these routes, whether or not a shape is chosen.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(knob_number("PELLIX_SIM_SERVICE_DELAY_MS", 0)));
    std::optional<std::string> kind = service_answer_for(route);
    if (!kind) return false;
    if (*kind == "empty") {
      // The empty shape still requires a valid token; when user_of has already answered 401,
      // returning true keeps that answer.
      if (!user_of(request, response)) return true;
      if (route == "organizations") {
        answer_json(response, 200, {{"organizations", json::array()}});
      } else {
        json body = json::parse(request.body, nullptr, false);
        const std::string slug = get_string(body, "orgSlug").value_or("");
        answer_json(response, 200,
                    {{"organization", {{"id", id_of("org", slug)}, {"slug", slug}}},
                     {"workspaces", json::array()}});
      }
      return true;
    }
    if (*kind == "redirect") {
      response.status = 307;
      response.set_header("Location", "/sim/moved/v1/user/" + std::string(route));
      return true;
    }
    if (*kind == "text") {
      response.status = 502;
      response.set_content(
          "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1>"
          "<p>The upstream server did not answer.</p></body></html>",
          "text/html");
      return true;
    }
    // Pads the message by repeating a sentence that holds non-ASCII text until it reaches at least
    // 1200 bytes.
    if (*kind == "long") {
      std::string message = "the service failed while listing your " + std::string(route) + ":";
      while (message.size() < 1200) message += " näive retry after the backend comes back ✓";
      answer_error(response, 500, "internal", message);
      return true;
    }
    // Any other kind is expected to be a numeric HTTP status; statuses other than 403 and 429 get
    // the generic "unavailable" error.
    const int status = std::stoi(*kind);
    if (status == 429) response.set_header("Retry-After", "30");
    if (status == 403) {
      answer_error(response, 403, "forbidden",
                   "your role does not allow listing " + std::string(route));
    } else if (status == 429) {
      answer_error(response, 429, "rate_limited", "too many requests; try again in 30 seconds");
    } else {
      answer_error(response, status, "unavailable", "the service is unavailable right now");
    }
    return true;
  }

  // The user behind the request's Bearer token; answers 401 itself when there is none.
  std::optional<std::string> user_of(const httplib::Request& request, httplib::Response& response) {
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // Only the exact, case-sensitive "Bearer " prefix is accepted.
    if (header.starts_with(kBearer)) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = sessions_.find(header.substr(kBearer.size()));
      if (found != sessions_.end() &&
          (found->second.expires_at == 0 || found->second.expires_at > epoch_now())) {
        return found->second.user;
      }
      // A known but expired token gets session_expired and stays in the map; a missing, malformed
      // or unknown token falls through to unauthorized.
      if (found != sessions_.end()) {
        answer_error(response, 401, "session_expired", "the session has expired; sign in again");
        return std::nullopt;
      }
    }
    answer_error(response, 401, "unauthorized", "missing or unknown API token");
    return std::nullopt;
  }

  void list_organizations(const httplib::Request& request, httplib::Response& response) {
    std::optional<std::string> user = user_of(request, response);
    if (!user) return;
    json list = json::array();
    for (const Organization& org : organizations_of(*user)) {
      list.push_back({{"id", id_of("org", org.slug)},
                      {"slug", org.slug},
                      {"name", org.name},
                      {"role", org.role}});
    }
    answer_json(response, 200, {{"organizations", list}});
  }

  void list_workspaces(const httplib::Request& request, httplib::Response& response) {
    std::optional<std::string> user = user_of(request, response);
    if (!user) return;
    json body = json::parse(request.body, nullptr, false);
    std::optional<std::string> slug = body.is_object() ? get_string(body, "orgSlug") : std::nullopt;
    // A body that is not an object is treated the same as one without orgSlug.
    if (!slug) return answer_error(response, 400, "bad_request", "orgSlug is missing");
    for (const Organization& org : organizations_of(*user)) {
      if (org.slug != *slug) continue;
      json list = json::array();
      for (const Workspace& workspace : org.workspaces) {
        list.push_back({{"id", id_of("ws", std::string(org.slug) + "/" + workspace.slug)},
                        {"slug", workspace.slug},
                        {"name", workspace.name}});
      }
      return answer_json(response, 200,
                         {{"organization", {{"id", id_of("org", org.slug)}, {"slug", org.slug}}},
                          {"workspaces", list}});
    }
    // Reached when the slug is not one of this user's organizations.
    answer_error(response, 404, "not_found", "you are not a member of an organization " + *slug);
  }

  fs::path dir_;
  // Guards sessions_ and the writes to sessions.json.
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
  // Starts at construction time, so the idle limit counts from startup even if no request ever
  // arrives.
  std::atomic<std::chrono::steady_clock::rep> last_request_{
      std::chrono::steady_clock::now().time_since_epoch().count()};
};

}  // namespace

int run_service(const fs::path& service_dir) {
  ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored above so that writing to a client that hung up fails the write instead of
  // ending the process.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  // Blocked before any thread starts, so only the wait below receives them.
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Gives up before binding anything when the folder is missing.
  if (!fs::is_directory(service_dir)) return 1;
  Service service(service_dir);
  httplib::Server server;
  service.routes(server);

  int port = -1;
  // Reusing the remembered port keeps addresses already written into config.json valid; any free
  // port is the fallback.
  if (std::optional<ServiceFile> remembered = read_service_file(service_dir)) {
    if (server.bind_to_port("127.0.0.1", remembered->port)) port = remembered->port;
  }
  if (port < 0) port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  const int pid = static_cast<int>(::getpid());
  // service.json is written only after binding, and its pid is what start_service waits to see
  // change.
  if (!write_json_file(service_dir / "service.json", {{"port", port}, {"pid", pid}})) return 1;

  // The server runs on its own thread while this thread does the stop checks.
  std::thread serving([&server] { server.listen_after_bind(); });
  const auto idle_limit = std::chrono::seconds(knob_number("PELLIX_SIM_SERVICE_IDLE_S", 1800));
  // The 500 ms tick sets how often the stop conditions are checked; the idle limit defaults to
  // 1800 s.
  const timespec tick{0, 500 * 1000 * 1000};
  while (true) {
    // sigtimedwait returns the signal number when a stop signal is pending, and -1 when the tick
    // times out.
    if (::sigtimedwait(&stop_signals, nullptr, &tick) > 0) break;
    if (!fs::is_directory(service_dir)) break;
    std::optional<ServiceFile> current = read_service_file(service_dir);
    // A newer instance that rewrote service.json makes this one exit, so each folder keeps a
    // single live service.
    if (!current || current->pid != pid) break;
    if (std::chrono::steady_clock::now() - service.last_request() > idle_limit) break;
  }
  // stop lets listen_after_bind return, so the join below can finish.
  server.stop();
  serving.join();
  return 0;
}

}  // namespace pellix::sim
