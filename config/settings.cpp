/*
 * Fills one Settings object from literals and the BWC_ build macros and hands every caller the
 * same read-only instance. Nothing is read from disk or the environment at run time.
 */
#include "config/settings.h"

#include "config/build_settings.h"

namespace config {
namespace {

Settings build() {
  // This leaves the plain bool and int members without a value, so a new field of that kind needs
  // an assignment below.
  Settings s;
  s.identity = {BWC_PRODUCT_NAME, BWC_VERSION, BWC_IDENTIFIER};

  WindowSettings& w = s.main_window;
  w.label = "main";
  w.create_at_start = true;
  w.start_page = "index.html";
  w.title = s.identity.product_name;
  w.width = 820;
  w.height = 900;
  w.min_width = 680;
  w.min_height = 620;
  w.centered = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.visible = w.focused = w.decorations = true;
  w.zoom_hotkeys = true;  // Ctrl+plus, Ctrl+minus and Ctrl+0; the wheel does not zoom
  w.private_browsing = false;

  s.security = {std::nullopt, false, false};
  // The trailing slash of the development address matters: is_local_content looks for the page's
  // origin plus "/" at its start.
  s.ui = {"bwc", "http://127.0.0.1:5173/", BWC_DEV_UI != 0, "/bwc/ui"};

  s.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  s.bundle.sidecar = "binaries/bwc-node";
  s.bundle.resources = {"manager/manager.cjs", "agent/agent.cjs",
                        "agent/node_modules/@quillbeck/hostwright/dist/index.js",
                        "permissions/probe.cjs"};

  UpdaterSettings& u = s.updater;
  u.endpoints = {std::string("https://") + BWC_UPDATE_HOST +
                 "/f/BrindlewoodConsole/lastest/macOS/latest.json"};
  u.pubkey = BWC_UPDATE_PUBKEY;
  u.require_signed_version = true;
  u.allow_downgrades = false;
  u.allow_insecure_transport = false;
  u.target = BWC_UPDATE_TARGET;
  u.ca_file = BWC_UPDATE_CA_FILE;

  // At login the window waits in the tray: the user asked for the Agent, not for the window.
  s.autostart = {s.identity.product_name, {"--hidden"}};
  s.test = {BWC_TEST_REPORT_MAC != 0, BWC_AUTOMATION != 0};
  return s;
}

}  // namespace

const Settings& settings() {
  // The language guarantees that build() runs once, even when several threads make the first call
  // together.
  static const Settings instance = build();
  return instance;
}

}  // namespace config
