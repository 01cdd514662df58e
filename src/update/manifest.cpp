#include "update/manifest.h"

#include <cstddef>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "update/semver.h"

namespace pellix {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxManifestSize = 1024 * 1024;

// Only an https address with a host names a package the program will download.
bool is_https_url(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  const char host_start = url[kScheme.size()];
  if (host_start == '/' || host_start == '?' || host_start == '#' || host_start == '@') {
    return false;
  }
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// Quotes a platform key in a message when it is short; other keys are left out.
std::string platform_name(const std::string& key) {
  if (key.size() > 40) return "a platform";
  for (char c : key) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "a platform";
  }
  return "platform \"" + key + "\"";
}

// An optional string member: absent or null leave `out` empty.
Status optional_text(const json& object, const char* name, std::string& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return ok_status();
  if (!it->is_string()) {
    return fail(std::string("the update manifest's \"") + name + "\" is not a string.");
  }
  out = it->get<std::string>();
  return ok_status();
}

Result<UpdatePackage> parse_package(const std::string& key, const json& value) {
  const std::string who = "the update manifest's entry for " + platform_name(key);
  if (!value.is_object()) return fail(who + " is not an object.");
  UpdatePackage package;
  auto url = value.find("url");
  if (url == value.end() || !url->is_string()) return fail(who + " has no \"url\" string.");
  package.url = url->get<std::string>();
  if (!is_https_url(package.url)) return fail(who + " has a \"url\" that is not an https address.");
  auto signature = value.find("signature");
  if (signature == value.end() || !signature->is_string() ||
      signature->get_ref<const std::string&>().empty()) {
    return fail(who + " has no \"signature\" text.");
  }
  package.signature = signature->get<std::string>();
  return package;
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view json_text) {
  if (json_text.size() > kMaxManifestSize) {
    return fail("the update manifest is larger than 1 MiB, so it was not read.");
  }
  if (json_nesting_depth(json_text) > kMaxJsonNesting) {
    return fail("the update manifest nests deeper than any manifest does, so it was not read.");
  }
  json root;
  try {
    root = json::parse(json_text);
  } catch (const json::parse_error& e) {
    return fail("the update manifest is not valid JSON (the fault is near byte " +
                std::to_string(e.byte) + ").");
  } catch (const json::exception&) {
    return fail("the update manifest is not valid JSON.");
  }
  if (!root.is_object()) return fail("the update manifest is not a JSON object.");

  UpdateManifest manifest;
  auto version = root.find("version");
  if (version == root.end() || !version->is_string()) {
    return fail("the update manifest has no \"version\" string.");
  }
  manifest.version = version->get<std::string>();
  if (Result<SemVer> parsed = parse_semver(manifest.version); !parsed) {
    // "the version ... is not a semantic version: ..." read as the manifest's version.
    return fail("the update manifest's " + parsed.error().substr(parsed.error().find(' ') + 1));
  }
  if (Status notes = optional_text(root, "notes", manifest.notes); !notes)
    return fail(notes.error());
  if (Status date = optional_text(root, "pub_date", manifest.pub_date); !date)
    return fail(date.error());

  auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object()) {
    return fail("the update manifest has no \"platforms\" object.");
  }
  for (const auto& [key, value] : platforms->items()) {
    Result<UpdatePackage> package = parse_package(key, value);
    if (!package) return fail(package.error());
    manifest.platforms.emplace(key, std::move(package).value());
  }
  return manifest;
}

}  // namespace pellix
