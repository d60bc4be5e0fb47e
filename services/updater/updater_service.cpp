#include "services/updater/updater_service.h"

#include <mutex>
#include <optional>

#include "services/updater/updater.h"
#include "services/updater/version.h"

namespace services {
namespace {

using fw::Json;

// A handle or channel id: a whole number that fits 32 bits.
std::optional<std::uint32_t> handle_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  std::int64_t value = it->get<std::int64_t>();
  // Checked in 64 bits before narrowing: a cast alone would turn -1 into 4294967295 and 4294967296
  // into 0, which could name another handle.
  if (value < 0 || value > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// A missing text becomes an explicit null, so the record keeps its "body" and "date" keys either
// way.
Json optional_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The version as the panel shows it, after its own "v": without the manifest's leading "v"s.
Json update_record(fw::ResourceId rid, const updater::OfferedUpdate& u) {
  return {{"rid", rid},
          {"version", std::string(updater::without_v_prefix(u.version))},
          {"currentVersion", u.current_version},
          {"body", optional_json(u.manifest.notes)},
          {"date", optional_json(u.manifest.pub_date)},
          {"rawJson", u.manifest.raw}};
}

void check(fw::App& app, fw::Call& call) {
  app.spawn_blocking([app = &app, reply = call.reply] {
    auto result = updater::check_for_update(app->settings());
    if (!result.ok()) return reply.fail(result.error());
    // Success with null tells the page that nothing newer is offered, as distinct from a failed
    // check.
    if (!result.value()) return reply.ok(nullptr);
    // Shared from here on: the resource table hands this same object to the later calls, and
    // install compares its address.
    auto update = std::make_shared<updater::OfferedUpdate>(std::move(*result.value()));
    reply.ok(update_record(app->resources().add(update), *update));
  });
}

// Progress for the page's channel. emit_to_channel queues each event for the main thread, in
// order, from any thread.
updater::DownloadEvents channel_events(fw::App* app, std::string window, std::uint32_t channel) {
  auto emit = [=](const Json& event) { app->emit_to_channel(window, channel, event); };
  auto started = [=](std::optional<std::uint64_t> total) {
    Json data = Json::object();
    if (total) data["contentLength"] = *total;
    emit({{"event", "Started"}, {"data", data}});
  };
  auto progress = [=](std::size_t chunk) {
    emit({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
  };
  auto finished = [=] { emit({{"event", "Finished"}}); };
  return {started, progress, finished};
}

// The answer goes through the main thread's queue too, so the page has every event before it.
void download(fw::App& app, fw::Call& call) {
  auto rid = handle_arg(call.args, "rid");
  auto channel = handle_arg(call.args, "onEvent");
  if (!channel) return call.reply.fail("The download needs a progress channel (`onEvent`).");
  // A missing or malformed `rid` and one that finds no offer both end in a null pointer, hence in
  // the same failure.
  auto update = rid ? app.resources().get<updater::OfferedUpdate>(*rid) : nullptr;
  if (!update) return call.reply.fail("The update handle is not valid.");

  auto events = channel_events(&app, call.window_label, *channel);
  app.spawn_blocking([app = &app, reply = call.reply, update, events] {
    auto result = updater::download_update(update, app->settings(), events);
    if (!result.ok()) return app->post([reply, error = result.error()] { reply.fail(error); });
    // The unique pointer becomes a shared one, so the table and a running installation can own the
    // archive together; its file goes away with the last owner.
    std::shared_ptr<updater::DownloadedUpdate> bytes = std::move(result.value());
    fw::ResourceId bytes_rid = app->resources().add(bytes);
    app->post([reply, bytes_rid] { reply.ok(bytes_rid); });
  });
}

void install(fw::App& app, fw::Call& call) {
  auto rid = handle_arg(call.args, "rid");
  auto bytes_rid = handle_arg(call.args, "bytesRid");
  auto update = rid ? app.resources().get<updater::OfferedUpdate>(*rid) : nullptr;
  if (!update) return call.reply.fail("The update handle is not valid.");
  auto bytes = bytes_rid ? app.resources().get<updater::DownloadedUpdate>(*bytes_rid) : nullptr;
  if (!bytes) return call.reply.fail("The downloaded update handle is not valid.");
  // Compares identity, not version text: if two checks offer the same release, an archive
  // downloaded for the first offer is refused with the handle of the second.
  if (bytes->update() != update)
    return call.reply.fail("The downloaded update does not belong to this update.");
  auto executable = app.executable_path();
  if (!executable.ok()) return call.reply.fail(executable.error());

  // Holding `bytes` keeps the archive's descriptor open until the installation ends, whatever
  // becomes of its handle meanwhile.
  app.spawn_blocking([app = &app, reply = call.reply, bytes, exe = executable.value()] {
    // One installation at a time: a second one waits and then installs over the first.
    static std::mutex installing;
    std::lock_guard lock(installing);
    std::error_code ec;
    // Symbolic links are resolved first, because the bundle is derived from the path's own
    // folders: "/Apps/X.app/Contents/MacOS/x" gives the bundle "/Apps/X.app" and the relative path
    // "Contents/MacOS/x".
    std::filesystem::path canonical_exe = std::filesystem::canonical(exe, ec);
    if (ec) return reply.fail("The running executable was not found: " + ec.message());
    auto bundle = updater::bundle_of_executable(canonical_exe);
    auto status = updater::install_update(*bytes, app->settings(), bundle,
                                          canonical_exe.lexically_relative(bundle));
    if (!status.ok()) return reply.fail(status.error());
    reply.ok(nullptr);
  });
}

}  // namespace

fw::Service updater_service() {
  return {"updater", {{"check", check}, {"download", download}, {"install", install}}};
}

}  // namespace services
