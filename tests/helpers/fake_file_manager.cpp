// pellix_fake_file_manager: a file manager on the session bus (org.freedesktop.FileManager1)
// that answers when told to. It prints "ready" once it owns the name, then "ShowItems URI" for
// each call, and holds every answer until a line arrives on standard input; the line answers
// the calls held so far. It ends when standard input closes.

#include <gio/gio.h>

#include <cstdio>
#include <vector>

namespace {

constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>)";

std::vector<GDBusMethodInvocation*> held;
GMainLoop* loop = nullptr;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "ShowItems") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "only ShowItems");
    return;
  }
  GVariantIter* uris = nullptr;
  const char* startup = nullptr;
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  const char* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) std::printf("ShowItems %s\n", uri);
  g_variant_iter_free(uris);
  std::fflush(stdout);
  held.push_back(invocation);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  char* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  g_free(line);
  for (GDBusMethodInvocation* invocation : held) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  std::printf("answered %zu\n", held.size());
  std::fflush(stdout);
  held.clear();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "pellix_fake_file_manager: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 reply = 0;
  if (owned != nullptr) g_variant_get(owned, "(u)", &reply);
  if (reply != 1) {  // primary owner
    std::fprintf(stderr, "pellix_fake_file_manager: the name is taken\n");
    return 1;
  }
  g_variant_unref(owned);
  std::printf("ready\n");
  std::fflush(stdout);

  loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  g_main_loop_run(loop);
  return 0;
}
