// The page's only door to the service: a POST with the stored sign-in token, for the two routes
// that list the user's organisations and workspaces and nothing else.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.h"
#include "state/sign_in_config.h"

namespace pellix {

inline constexpr std::chrono::seconds kApiPostTimeout{15};

// Reads the sign-in configuration afresh (after the route check) and posts `body` to the route.
// Answers the service's JSON in its own member order, or one sentence: the route refused, not
// signed in, the client's transport error, or "{status}: {first 300 characters of the body}".
Result<nlohmann::ordered_json> api_post(std::string_view path, const nlohmann::json& body,
                                        std::chrono::milliseconds timeout = kApiPostTimeout);

// Same rules with a given configuration.
Result<nlohmann::ordered_json> api_post_with(const SignInConfig& config, std::string_view path,
                                             const nlohmann::json& body,
                                             std::chrono::milliseconds timeout);

}  // namespace pellix
