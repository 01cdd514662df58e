#include <gio/gio.h>

#include <filesystem>

#include "app/opener.h"
#include "app/permissions.h"

namespace pellix {

namespace {

Status launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "no application answered";
    g_clear_error(&error);
    return fail("cannot open " + uri + ": " + message);
  }
  return ok_status();
}

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace

Status open_url(const std::string& url) {
  return launch_uri(url);
}

Status open_path(const std::string& path) {
  return launch_uri(file_uri(path));
}

Status reveal_path(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus != nullptr) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", file_uri(path).c_str());
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    g_object_unref(bus);
    if (result != nullptr) {
      g_variant_unref(result);
      return ok_status();
    }
  }
  g_clear_error(&error);
  Result<std::filesystem::path> folder = reveal_fallback_folder(path);
  if (!folder) return fail(folder.error());
  return open_path(folder->string());
}

}  // namespace pellix
