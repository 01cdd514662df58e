// What the update host stand-in serves for a path, and the certificate it makes at start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix::update_host {

struct Served {
  enum class Kind { Nothing, Manifest, Package };
  Kind kind = Kind::Nothing;
  std::filesystem::path relative;  // inside the served folder
};

// "/updater/latest.json" is the manifest; "/{name}" a file directly in the folder, for a plain
// name (no folders, nothing hidden, no "..") ; anything else nothing.
Served what_to_serve(std::string_view path);

std::string content_type_of(const std::filesystem::path& file);

// A key and a self-signed certificate for 127.0.0.1 (cert.pem, key.pem in `folder`, made
// private to the user), made by /usr/bin/openssl.
Status make_certificate(const std::filesystem::path& folder);

}  // namespace pellix::update_host
