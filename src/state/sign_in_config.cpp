#include "state/sign_in_config.h"

#include "platform/env.h"
#include "platform/path_text.h"
#include "state/host_env.h"

namespace pellix {

std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

SignInConfig sign_in_config_from(std::string path, const std::optional<json>& file,
                                 const std::optional<std::string>& api_url_env) {
  const json empty = json::object();
  const json& config = file ? *file : empty;

  SignInConfig out;
  out.path = std::move(path);
  if (std::optional<std::string> token = get_string(config, "token"); token && !token->empty()) {
    out.token = std::move(token);
  }
  out.api_url = trim_trailing_slashes(
      api_url_env.value_or(get_string(config, "apiUrl").value_or(PELLIX_DEFAULT_API_URL)));
  out.app_url = get_string(config, "appUrl").value_or(PELLIX_DEFAULT_APP_URL);
  out.org_slug = get_string(config, "orgSlug");
  out.workspace_slug = get_string(config, "workspaceSlug");
  out.logged_in = out.token.has_value();
  return out;
}

SignInConfig read_sign_in_config() {
  const HostEnv env = take_host_env();
  const std::filesystem::path file = sign_in_config_file(env);
  return sign_in_config_from(display_path(file), read_json_file(file), env_text("PELLIX_API_URL"));
}

}  // namespace pellix
