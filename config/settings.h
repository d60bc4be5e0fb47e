#pragma once
// The application's settings: fixed at build time, built once, shared read-only afterwards.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct WindowSettings {
  std::string label;
  bool create_at_start;
  std::string start_page;
  std::string title;
  int width, height;
  int min_width, min_height;
  bool centered;
  bool resizable, maximizable, minimizable, closable;
  bool visible, focused, decorations;
  bool zoom_hotkeys;
  bool private_browsing;
  std::optional<std::string> theme;  // none: follow the system
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none: nothing is added
  bool local_file_protocol;
  bool inject_global_bridge;
};

struct InterfaceSource {
  std::string scheme;   // documents embedded in the executable are served here
  std::string dev_url;  // development builds load this instead
  bool use_dev_server;
  std::string resource_prefix;  // where the embedded documents live in the GLib resources
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::string sidecar;  // the Node.js runtime beside the executable
  std::vector<std::string> resources;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file
  bool require_signed_version;
  bool allow_downgrades;
  bool allow_insecure_transport;
  std::string target;   // manifest key of this build's platform
  std::string ca_file;  // test builds only: extra trusted certificate authority
};

struct AutostartSettings {
  std::string name;  // registered under the product name
  std::vector<std::string> extra_args;
};

struct TestSettings {
  bool report_mac_platform;
  // Only the build the end-to-end tests drive: `--automation` lets a WebDriver session take the
  // window (and so the bridge). The application's own build refuses the option.
  bool automation;
};

struct Settings {
  Identity identity;
  WindowSettings main_window;
  SecuritySettings security;
  InterfaceSource ui;
  BundleSettings bundle;
  UpdaterSettings updater;
  AutostartSettings autostart;
  TestSettings test;
};

// Built on first use and never changed afterwards.
const Settings& settings();

}  // namespace config
