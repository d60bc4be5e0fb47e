// Desktop notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus), with GIO's D-Bus client. A notification is a courtesy: the page shows the
// same facts, so a desktop without the service (or without a session bus) gets nothing and no
// error.
#include <map>
#include <string>
#include <utility>

#include "framework/linux/runtime.h"

namespace fw::linux_gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Notifier {
  GDBusConnection* bus = nullptr;
  std::map<std::string, guint32, std::less<>> shown;  // tag -> the service's id
};

Notifier& notifier() {
  static Notifier n;
  return n;
}

std::string tag_of(guint32 id) {
  for (const auto& [tag, shown_id] : notifier().shown)
    if (shown_id == id) return tag;
  return {};
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
               GVariant* parameters, gpointer) {
  if (g_str_equal(signal, "ActionInvoked") &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    std::string tag = tag_of(id);
    if (!tag.empty() && runtime().app) runtime().app->handle_notification_action(tag, action);
  } else if (g_str_equal(signal, "NotificationClosed") &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Gone: the next one of its tag is a new notification, not a replacement.
    if (std::string tag = tag_of(id); !tag.empty()) notifier().shown.erase(tag);
  }
}

// The session bus, with the service's signals followed; none without a session bus.
GDBusConnection* connection() {
  Notifier& n = notifier();
  if (n.bus) return n.bus;
  n.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (n.bus)
    g_dbus_connection_signal_subscribe(n.bus, nullptr, kService, nullptr, kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
  return n.bus;
}

struct Pending {
  std::string tag;
};

// No service on the bus (or none that can be started) is the expected case on a desktop without
// notifications; anything else the service says is its own business, and the page has the fact.
void on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (reply) {
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    notifier().shown[pending->tag] = id;
    g_variant_unref(reply);
  }
  delete pending;
}

GVariant* actions_of(const Notification& n) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // "default" is the body's own activation; its label is what a server that shows it as a button
  // writes on it.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "打开控制面板");
  for (const auto& [id, label] : n.actions) {
    g_variant_builder_add(&actions, "s", id.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  return g_variant_builder_end(&actions);
}

}  // namespace

void notify(Runtime& rt, const Notification& n) {
  GDBusConnection* bus = connection();
  if (!bus || !rt.app) return;
  const std::string& identifier = rt.app->settings().identity.identifier;
  auto shown = notifier().shown.find(n.tag);
  guint32 replaces = shown == notifier().shown.end() ? 0 : shown->second;

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(identifier.c_str()));
  GVariant* args =
      g_variant_new("(susss@as@a{sv}i)", rt.app->settings().identity.product_name.c_str(), replaces,
                    identifier.c_str(), n.summary.c_str(), n.body.c_str(), actions_of(n),
                    g_variant_builder_end(&hints), -1);
  g_dbus_connection_call(bus, kService, kPath, kService, "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified, new Pending{n.tag});
}

}  // namespace fw::linux_gtk
