// The resolver's lookup runs on its own (a PAC script may take a while); the answer comes back on
// the main loop.
#include "framework/proxy_resolver.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace fw::proxy_resolver {
namespace {

using Done = std::function<void(Result<std::vector<std::string>>)>;

void on_resolved(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
  if (!proxies) {
    std::string message = error ? error->message : "no answer";
    g_clear_error(&error);
    return (*done)(Failure{"the proxy resolver failed: " + message});
  }
  std::vector<std::string> list;
  for (gchar** proxy = proxies; *proxy; ++proxy) list.emplace_back(*proxy);
  g_strfreev(proxies);
  (*done)(std::move(list));
}

}  // namespace

void lookup(const std::string& uri, std::function<void(Result<std::vector<std::string>>)> done) {
  g_proxy_resolver_lookup_async(g_proxy_resolver_get_default(), uri.c_str(), nullptr, on_resolved,
                                new Done(std::move(done)));
}

}  // namespace fw::proxy_resolver
