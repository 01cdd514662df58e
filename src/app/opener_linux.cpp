/*
 * Hands URLs and files to the desktop through GIO. open_url and open_path both go through
 * launch_uri, which asks for the default handler asynchronously and reports success or a sentence
 * naming the URI. reveal_path chains two asynchronous steps: on_bus gets the session bus and calls
 * the file manager's ShowItems, and on_shown reads the reply; a failure at either step falls back
 * to opening the file's folder through open_path. Each request's state lives in a heap Launch or
 * Reveal, whose ownership passes through the callbacks' data pointer and is taken back into a
 * unique_ptr by the callback that finishes it.
 */
#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "app/opener.h"
#include "page/permissions.h"

namespace pellix {

namespace {

struct Launch {
  std::string uri;
  OpenerDone done;
};

void launch_uri(const std::string& uri, OpenerDone done) {
  // The callback's unique_ptr frees this. The copy of the URI is kept so that the error sentence
  // can still name it after the caller's string is gone.
  auto* pending = new Launch{uri, std::move(done)};
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          launch->done(ok_status());
          return;
        }
        // A failed finish with no error set still yields a sentence.
        std::string message = error != nullptr ? error->message : "no application answered";
        g_clear_error(&error);
        launch->done(fail("cannot open " + launch->uri + ": " + message));
      },
      pending);
}

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

struct Reveal {
  std::string path;
  OpenerDone done;
};

// No file manager showed the file: open its folder instead.
void open_folder_of(std::unique_ptr<Reveal> reveal) {
  Result<std::filesystem::path> folder = reveal_fallback_folder(reveal->path);
  if (!folder) {
    reveal->done(fail(folder.error()));
    return;
  }
  open_path(folder->string(), std::move(reveal->done));
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  // A null reply, whether no file manager answered or it refused, means the folder is opened
  // instead; the error itself is not kept.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (reply == nullptr) {
    open_folder_of(std::move(reveal));
    return;
  }
  g_variant_unref(reply);
  reveal->done(ok_status());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) {
    open_folder_of(std::move(reveal));
    return;
  }
  GVariantBuilder items;
  // ShowItems takes an array of URIs and a startup id; here it gets one URI and an empty id.
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", file_uri(reveal->path).c_str());
  // A file manager started on demand may take a while; nothing waits for it meanwhile.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, on_shown, reveal.release());
  // Ownership of the Reveal has passed to on_shown through release(); the bus reference from
  // g_bus_get_finish is dropped once the call is queued.
  g_object_unref(bus);
}

}  // namespace

void open_url(const std::string& url, OpenerDone done) {
  launch_uri(url, std::move(done));
}

void open_path(const std::string& path, OpenerDone done) {
  launch_uri(file_uri(path), std::move(done));
}

void reveal_path(const std::string& path, OpenerDone done) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Reveal{path, std::move(done)});
}

}  // namespace pellix
