/*
 * Answers the page's about and save requests. A save first collects its content and a suggested
 * name, then goes through `ask_and_save`, which opens the dialog and leaves the writing to a
 * worker once a path is chosen. Text is written by `write_file_replacing`, the diagnostics archive
 * by the about module's own writer. No state is kept between calls: what the later steps need
 * travels inside the closures.
 */
#include "commands/saving.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

#include "about/about_info.h"
#include "about/diagnostics.h"
#include "commands/agent_key.h"
#include "commands/args.h"
#include "config/agent_folder.h"
#include "framework/os_error.h"
#include "manager/manager_process.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

std::string cannot_write(const fs::path& path, int error) {
  return "Cannot write " + path.string() + ": " + fw::os_error_text(error);
}

// Shows the dialog; `save` runs on a worker with the chosen path and answers the call with it.
void ask_and_save(fw::App& app, const fw::Reply& reply, fw::SaveDialogRequest request,
                  std::function<fw::Result<bool>(const fs::path&)> save) {
  // A text handed back here means the dialog was refused, and it becomes the failure below.
  // Otherwise the callback answers, possibly after this function has returned, so it holds the
  // reply and `save` by value.
  auto refused =
      fw::choose_save_path(app, std::move(request),
                           [&app, reply, save = std::move(save)](std::optional<fs::path> chosen) {
                             if (!chosen) return reply.ok(nullptr);
                             app.spawn_blocking([reply, save, path = *chosen] {
                               auto saved = save(path);
                               if (saved.ok())
                                 reply.ok(path.string());
                               else
                                 reply.fail(saved.error());
                             });
                           });
  if (refused) reply.fail(*refused);
}

// "brindlewood-console-diagnostics-20270104-1415.tar.gz", in local time.
std::string diagnostics_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // A stamp such as 20270104-141530 takes 15 characters plus the terminator, so 32 leaves ample
  // room.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string(about::kArchiveFolder) + "-" + stamp + ".tar.gz";
}

fw::Json console_view(fw::App& app) {
  fw::Json problems = fw::Json::array();
  for (const fw::StartupProblem& problem : app.startup_problems())
    problems.push_back({{"what", problem.what}, {"error", problem.error}});
  return {{"manager", manager::manager_state(app)}, {"startupProblems", problems}};
}

// Keeps only the strings of a JSON array: ["a", 1, null, "b"] gives a and b. Anything but an
// array, null included, gives an empty list.
std::vector<std::string> string_list(const fw::Json& value) {
  std::vector<std::string> out;
  if (value.is_array())
    for (const fw::Json& item : value)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

fw::Result<bool> write_file_replacing(const fs::path& path, std::string_view bytes) {
  const fs::path partial = about::partial_beside(path);
  // "x": created here, never an existing file written through.
  std::FILE* out = std::fopen(partial.c_str(), "wbx");
  // Returns before the clean-up below: a partial file that already exists was not made by this
  // call and must not be removed by it.
  if (!out) return fw::Failure{cannot_write(path, errno)};
  int error = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) error = errno;
  // Buffered bytes may reach the file only at close, so a full disk can first show here. An
  // earlier write error is kept, being the first cause.
  if (std::fclose(out) != 0 && error == 0) error = errno;
  std::error_code ec;
  // The rename swaps the finished file in as one step; until then `path` keeps its old content. It
  // is skipped after an error, which leaves `ec` clear.
  if (error == 0) fs::rename(partial, path, ec);
  if (ec) error = ec.value();
  if (error != 0) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return fw::Failure{cannot_write(path, error)};
  }
  return true;
}

void send_about(fw::App& app, fw::Call& call) {
  call.reply.ok(about::about_info(app));
}

void save_text_file(fw::App& app, fw::Call& call) {
  auto text = required_string(call.args, call.name, "text");
  if (!text.ok()) return call.reply.fail(text.error());
  auto name = required_string(call.args, call.name, "suggested_name");
  if (!name.ok()) return call.reply.fail(name.error());
  auto title = optional_string(call.args, call.name, "title");
  if (!title.ok()) return call.reply.fail(title.error());

  fw::SaveDialogRequest request{title.value().value_or("保存"),
                                name.value(),
                                {{"文本文件", {"*.txt", "*.log"}}, {"所有文件", {"*"}}},
                                call.window_label};
  ask_and_save(app, call.reply, std::move(request),
               [text = std::move(text.value())](const fs::path& path) {
                 return write_file_replacing(path, text);
               });
}

void save_diagnostics(fw::App& app, fw::Call& call) {
  fw::Json about = about::about_info(app);
  about["licences"].erase("texts");
  // These values are gathered before the dialog opens, so the console's state is that of the
  // request, however long the user takes to choose a path.
  about::DiagnosticsInput input{std::move(about),
                                console_view(app),
                                call.args.value("status", fw::Json(nullptr)),
                                call.args.value("extensions", fw::Json(nullptr)),
                                string_list(call.args.value("secrets", fw::Json(nullptr))),
                                config::agent_folder(),
                                agent_key_path(),
                                fw::system_info(),
                                about::desktop_environment()};
  fw::SaveDialogRequest request{
      "保存诊断信息", diagnostics_name(), {{"压缩包 (*.tar.gz)", {"*.tar.gz"}}}, call.window_label};
  ask_and_save(app, call.reply, std::move(request),
               [input = std::move(input)](const fs::path& path) {
                 return about::write_archive(path, about::diagnostics_files(input));
               });
}

}  // namespace commands
