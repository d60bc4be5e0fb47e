// GLib's network monitor follows NetworkManager where it runs and the kernel's routes (netlink)
// elsewhere; logind announces sleep and wake with PrepareForSleep on the system bus.
#include "framework/network_return.h"

#include <gio/gio.h>

#include <functional>
#include <utility>

namespace fw {
namespace {

struct Watch {
  std::function<void(NetworkReturn)> on_return;
  bool available = false;
};

// The notification of the property rather than "network-changed": the NetworkManager monitor
// reports a change of availability only so, and the kernel's (netlink) one emits "network-changed"
// for every change of routes, many a minute while a network comes up.
void on_network_available(GObject* monitor, GParamSpec*, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  bool was_available = watch->available;
  watch->available = g_network_monitor_get_network_available(G_NETWORK_MONITOR(monitor));
  if (watch->available && !was_available) watch->on_return(NetworkReturn::Available);
}

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  gboolean going_to_sleep = TRUE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  if (!going_to_sleep) static_cast<Watch*>(data)->on_return(NetworkReturn::Resumed);
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // A container or a minimal system without a system bus: no sleep to hear of.
    g_clear_error(&error);
    return;
  }
  // Kept for the process's life, with the subscription; logind may start after the console.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1",
                                     "org.freedesktop.login1.Manager", "PrepareForSleep",
                                     "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_prepare_for_sleep, data, nullptr);
}

}  // namespace

void watch_network_returns(std::function<void(NetworkReturn)> on_return) {
  // Kept for the process's life, as the monitor and the bus are.
  auto* watch = new Watch{std::move(on_return)};
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  watch->available = g_network_monitor_get_network_available(monitor);
  g_signal_connect(monitor, "notify::network-available", G_CALLBACK(on_network_available), watch);
  g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, watch);
}

}  // namespace fw
