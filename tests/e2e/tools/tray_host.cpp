// A stand-in tray host for end-to-end tests, on the test's private session bus.
//
//   bwc-test-tray-host watch [--no-host] own org.kde.StatusNotifierWatcher; print "ready", then one
//                                        line "item <bus name> <object path>" per registered icon.
//                                        With --no-host it reports no tray host until one
//                                        registers (as a panel does when it starts later)
//   bwc-test-tray-host host              register a tray host with the watcher
//   bwc-test-tray-host unhost            the tray host leaves (as when the desktop's panel ends)
//   bwc-test-tray-host menu NAME PATH    print the icon's menu entries, one JSON object a line
//   bwc-test-tray-host click NAME PATH ID  activate a menu entry as a click would
//
// With a watcher that reports a host, an AppIndicator exports its menu over com.canonical.dbusmenu
// instead of falling back to an invisible XEmbed icon.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// watch() parses this at start-up and GDBus checks incoming calls against it, so on_watcher_call
// sees only the methods declared here, with arguments of the declared types. A method added here
// also needs its own branch there, because the last branch takes whatever is not an item
// registration for a host change.
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <!-- The stand-in's own: a real watcher sees a host leave when its bus name goes. -->
    <method name="BwcTestUnregisterHost"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// One string per registration, the bus name directly followed by the object path, as in
// ":1.7/StatusNotifierItem". An item that registers twice is listed twice.
std::vector<std::string> registered_items;
// Belongs to the watch process, where watch() replaces this initial value. The host and unhost
// commands run as other processes and change it over the bus.
bool host_registered = true;

// Ends the process with status 1, so code after a failed step needs no recovery path. A null error
// prints "failed" as the reason.
[[noreturn]] void fail(const std::string& what, GError* error) {
  std::fprintf(stderr, "bwc-test-tray-host: %s: %s\n", what.c_str(),
               error ? error->message : "failed");
  std::exit(1);
}

// Runs on the main loop of watch(). It updates the shared state first, then answers the caller,
// emits the signal and prints the line, so whoever reacts to the signal or the line reads the new
// state.
void on_watcher_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // "&s" borrows the string from params, hence the copies into name and path.
    g_variant_get(params, "(&s)", &service);
    // AppIndicator sends its object path; other items send a bus name.
    std::string name = service[0] == '/' ? sender : service;
    // From sender ":1.7", the service "/menu/item" gives ":1.7" and "/menu/item"; the service
    // "org.example.Item" gives that name and the default path.
    std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
    registered_items.push_back(name + path);
    // A null value is the empty reply, which fits a method declared without output arguments. This
    // call also gives up the invocation, so it must not be answered again.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The null destination broadcasts the signal to whoever subscribed.
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherInterface,
                                  "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", registered_items.back().c_str()), nullptr);
    std::printf("item %s %s\n", name.c_str(), path.c_str());
    // Standard output is block-buffered when it is a pipe, so a test waiting for the line would
    // not see it without the flush.
    std::fflush(stdout);
    return;
  }
  // RegisterStatusNotifierHost, or the stand-in's BwcTestUnregisterHost
  host_registered = g_strcmp0(method, "RegisterStatusNotifierHost") == 0;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Sent on each such call, even when the flag already had that value.
  g_dbus_connection_emit_signal(
      connection, nullptr, kWatcherPath, kWatcherInterface,
      host_registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
      nullptr);
  std::printf(host_registered ? "host\n" : "no host\n");
  std::fflush(stdout);
}

// GDBus asks only for properties declared readable in the XML, so whatever passes the two name
// checks is RegisteredStatusNotifierItems.
GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* property, GError**, gpointer) {
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(host_registered);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder items;
  // The type is given up front so that an empty list still ends as a valid empty "as".
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const std::string& item : registered_items) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

// The object is exported before the name is requested, so a test that has read "ready" can call
// the watcher at once.
void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Called when another process already owns the name, and also if the name or the connection is
// lost later.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "bwc-test-tray-host: cannot own %s\n", name);
  std::exit(1);
}

int watch(bool with_host) {
  host_registered = with_host;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) fail("session bus", error);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
  if (!node) fail("interface", error);
  // No setter, since the interface declares its properties read-only.
  static const GDBusInterfaceVTable vtable = {on_watcher_call, on_watcher_property, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, kWatcherPath, node->interfaces[0], &vtable, nullptr,
                                         nullptr, &error))
    fail("register the watcher", error);
  // Without DO_NOT_QUEUE a second watcher would wait silently for the name instead of ending
  // through on_name_lost.
  g_bus_own_name_on_connection(bus, kWatcherInterface, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                               on_name_acquired, on_name_lost, nullptr, nullptr);
  // No pointer to the loop is kept, so nothing here quits it: watch runs until on_name_lost or a
  // signal ends the process.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

// Blocks for the reply, ten seconds at the longest. GDBus turns a reply of another type than
// reply_type into an error, and errors end the process, so callers may unpack the result
// unchecked. They own it and must unref it.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
               const char* method, GVariant* params, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, params,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                10000, nullptr, &error);
  if (!reply) fail(std::string(interface) + "." + method, error);
  return reply;
}

// Asks the icon for the object path of its menu, which menu() and click() need before they can
// talk to it. Properties.Get wraps its value in a variant inside the reply tuple, hence the two
// steps of unpacking.
std::string menu_path(GDBusConnection* bus, const char* name, const char* item_path) {
  GVariant* reply = call(bus, name, item_path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  // Copied here because the text belongs to inner, released next.
  std::string path = g_variant_get_string(inner, nullptr);
  g_variant_unref(inner);
  g_variant_unref(reply);
  return path;
}

// The fallback stands in for a key that is absent and for one whose value is not a string.
std::string property_text(GVariant* props, const char* key, const char* fallback) {
  const gchar* value = nullptr;
  if (g_variant_lookup(props, key, "&s", &value)) return value;
  return fallback;
}

// dbusmenu leaves out properties that have their default value, and for "enabled" and "visible"
// that is true, so a missing key reads as true.
bool property_flag(GVariant* props, const char* key) {
  gboolean value = TRUE;
  // "b" writes a gboolean, which is the size of an int, so the target must not be a C++ bool.
  g_variant_lookup(props, key, "b", &value);
  return value;
}

// One layout node: (id, {properties}, [children as variants]).
void print_entries(GVariant* node, int depth) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // "@" hands out the two containers as new references, released at the end of the function.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  // The root at depth 0 only holds the menu, so it gets no line. Top-level entries have depth 1
  // and those of a submenu below them depth 2.
  if (depth > 0) {
    nlohmann::json entry = {{"id", id},
                            {"label", property_text(props, "label", "")},
                            {"type", property_text(props, "type", "standard")},
                            {"enabled", property_flag(props, "enabled")},
                            {"visible", property_flag(props, "visible")},
                            {"depth", depth}};
    // dump() escapes line breaks inside a label, which keeps each entry on one line.
    std::printf("%s\n", entry.dump().c_str());
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  // Each child arrives boxed in a variant and must be unboxed before it matches the node format.
  // Both references are ours to release.
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    GVariant* inner = g_variant_get_variant(child);
    print_entries(inner, depth + 1);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

int menu(const char* name, const char* item_path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) fail("session bus", error);
  std::string path = menu_path(bus, name, item_path);
  // "^as" reads up to the null, so this is an empty list, which asks GetLayout for all properties.
  const gchar* no_props[] = {nullptr};
  // Parent 0 is the root of the menu and depth -1 means no limit, so one call brings all submenus
  // the icon reports.
  GVariant* reply = call(bus, name, path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, no_props), "(u(ia{sv}av))");
  // Child 0 of the reply is the layout's revision number; the tree is child 1.
  GVariant* root = g_variant_get_child_value(reply, 1);
  print_entries(root, 0);
  std::fflush(stdout);
  g_variant_unref(root);
  g_variant_unref(reply);
  return 0;
}

// The process ends right after registering, yet the host stays registered: the watcher keeps a
// flag and does not follow the bus name sent here.
int host() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) fail("session bus", error);
  GVariant* reply =
      call(bus, kWatcherInterface, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierHost",
           g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), "()");
  g_variant_unref(reply);
  return 0;
}

// Undoes host() by clearing the watcher's flag, whichever process set it.
int unhost() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) fail("session bus", error);
  GVariant* reply = call(bus, kWatcherInterface, kWatcherPath, kWatcherInterface,
                         "BwcTestUnregisterHost", nullptr, "()");
  g_variant_unref(reply);
  return 0;
}

int click(const char* name, const char* item_path, const char* id_text) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) fail("session bus", error);
  std::string path = menu_path(bus, name, item_path);
  gint32 id = static_cast<gint32>(std::strtol(id_text, nullptr, 10));
  // The id is the one menu() printed. The event's data and timestamp are filled with zeros.
  GVariant* reply = call(bus, name, path.c_str(), "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
  g_variant_unref(reply);
  return 0;
}

}  // namespace

// Each command must have its exact number of arguments. Anything else prints the usage and returns
// 2, which a test can tell from the 1 of a failed operation.
int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "watch" && argc == 2) return watch(true);
  if (command == "watch" && argc == 3 && std::string(argv[2]) == "--no-host") return watch(false);
  if (command == "host" && argc == 2) return host();
  if (command == "unhost" && argc == 2) return unhost();
  if (command == "menu" && argc == 4) return menu(argv[2], argv[3]);
  if (command == "click" && argc == 5) return click(argv[2], argv[3], argv[4]);
  std::fprintf(
      stderr,
      "usage: bwc-test-tray-host watch [--no-host] | host | unhost | menu NAME PATH | click NAME "
      "PATH ID\n");
  return 2;
}
