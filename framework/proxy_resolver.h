#pragma once
// What the desktop says about the proxy for an address (framework/linux/proxy_resolver.cpp: GLib's
// default proxy resolver, which follows GNOME's settings, the session's proxy variables and, with
// libproxy, PAC files and the other desktops' settings).

#include <functional>
#include <string>
#include <vector>

#include "framework/result.h"

namespace fw::proxy_resolver {

// The proxies to try for `uri`, in order: "direct://" for none, else "http://host:port",
// "socks5://…" and the like, credentials included where the desktop keeps them. `done` is called
// once, on the main thread. Call it from the main thread.
void lookup(const std::string& uri, std::function<void(Result<std::vector<std::string>>)> done);

}  // namespace fw::proxy_resolver
