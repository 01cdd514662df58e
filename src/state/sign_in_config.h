// The sign-in the command line tool keeps in config.json; read only, never written here.
#pragma once

#include <optional>
#include <string>

#include "state/json_file.h"

namespace pellix {

struct SignInConfig {
  std::string path;  // display form of config.json, whether or not it exists
  std::string api_url;
  std::string app_url;
  std::optional<std::string> org_slug;
  std::optional<std::string> workspace_slug;
  bool logged_in = false;
  std::optional<std::string> token;  // secret: never shown, logged or answered
};

// Reads config.json afresh through a new HostEnv; never fails.
SignInConfig read_sign_in_config();

// The rules alone: `file` is the parsed config.json (absent when unusable) and `api_url_env`
// the value of PELLIX_API_URL when it is set.
SignInConfig sign_in_config_from(std::string path, const std::optional<json>& file,
                                 const std::optional<std::string>& api_url_env);

// Removes every trailing "/".
std::string trim_trailing_slashes(std::string url);

}  // namespace pellix
