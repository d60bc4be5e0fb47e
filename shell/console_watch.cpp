#include "shell/console_watch.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "framework/exit_intent.h"
#include "manager/manager_process.h"
#include "manager_client/manager_client.h"
#include "services/desktop_settings/desktop_settings.h"
#include "services/installed_version/installed_version.h"
#include "shell/desktop_news.h"
#include "shell/quit.h"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kShownInterval = 5s;
constexpr auto kHiddenInterval = 10s;
constexpr auto kRetryInterval = 1s;    // after a check that got no answer
constexpr auto kAnswerPatience = 20s;  // no answer for this long: the manager hangs
constexpr auto kCheckTimeout = 4s;
constexpr auto kLinkPatience = 30s;  // a link lost this long is news
constexpr const char* kTitle = "Brindlewood Console";

struct Health {
  std::string agent_state;
  bool connected = false;
  bool paired = false;
  std::map<std::string, std::pair<long long, std::string>> news;  // kind -> (count, text)
};

struct Watch {
  NewsRules rules;
  bool enabled = true;
  unsigned generation = 0;  // of the check scheduled last: only the newest runs
  bool scheduled = false;
  bool asking = false;
  std::optional<pid_t> pid;  // the manager the answers below are from
  Clock::time_point last_answer{};
  std::optional<Health> health;
  std::map<std::string, long long> counts;  // news counted so far from this manager
  bool rebase = false;  // the next answer's counts are taken as seen: switched off, nothing is due
  std::optional<Clock::time_point> link_lost_since;
  bool link_loss_told = false;
  manager::ManagerState::Kind manager_kind = manager::ManagerState::Kind::Running;
  std::string upgrade_told;

  explicit Watch(std::chrono::milliseconds gap) : rules(gap) {}
};

std::shared_ptr<Watch> watch_of(fw::App& app) {
  return app.state<Watch>();
}

bool window_shown(fw::App& app) {
  auto window = app.window(kMainWindow);
  return window && !window->hidden();
}

bool window_focused(fw::App& app) {
  auto window = app.window(kMainWindow);
  return window && window->focused();
}

void show(fw::App& app, const News& news) {
  fw::Notification n{news_tag(news.kind), news.summary, news.body, {}};
  if (news.kind == NewsKind::Upgrade) n.actions = {{"relaunch", "立即重新启动"}};
  app.notify(n);
}

void offer(fw::App& app, Watch& watch, News news) {
  NewsKind kind = news.kind;
  auto now = Clock::now();
  if (auto shown = watch.rules.offer(std::move(news), watch.enabled, window_focused(app), now))
    return show(app, *shown);
  auto due = watch.rules.due_at(kind);
  if (!due) return;
  app.post_after(std::chrono::duration_cast<std::chrono::milliseconds>(*due - now) + 10ms, [&app,
                                                                                            kind] {
    auto watch = watch_of(app);
    if (!watch) return;
    if (auto held = watch->rules.take_due(kind, watch->enabled, window_focused(app), Clock::now()))
      show(app, *held);
  });
}

std::optional<services::InstalledChange> upgrade_waiting(fw::App& app) {
  auto installed = app.state<services::InstalledVersion>();
  if (!installed) return std::nullopt;
  auto change = installed->change();
  if (!services::is_version_change(change)) return std::nullopt;
  return change;
}

// The state in words and the icon's variant, most pressing first.
fw::TrayState tray_state(fw::App& app, const Watch& watch) {
  auto said = [](std::string icon, std::string text) {
    return fw::TrayState{std::move(icon), std::string(kTitle) + " — " + text, text};
  };
  if (upgrade_waiting(app)) return said("upgrade", "新版本等待重新启动");
  auto holder = app.state<manager::ManagerProcess>();
  if (!holder || !holder->holds_manager()) return said("stopped", "Agent 管理器未运行");
  if (!watch.health) return said("unlinked", "正在连接 Agent 管理器");
  const Health& h = *watch.health;
  if (!h.paired) return said("unlinked", "未配对");
  if (h.agent_state == "restarting") return said("stopped", "Agent 正在重新启动");
  if (h.agent_state != "running") return said("stopped", "Agent 已停止");
  if (h.connected) return said("", "已连接");
  return said("unlinked", "未连接到服务器");
}

void show_tray_state(fw::App& app, const Watch& watch) {
  app.set_tray_state("main-tray", tray_state(app, watch));
}

void observe_upgrade(fw::App& app, Watch& watch) {
  auto change = upgrade_waiting(app);
  std::string version = change ? change->version : "";
  if (version == watch.upgrade_told) return;
  watch.upgrade_told = version;
  if (change)
    offer(app, watch,
          {NewsKind::Upgrade, "新版本已安装",
           "Brindlewood Console " + version + " 已安装，重新启动后生效"});
}

void observe_manager(fw::App& app, Watch& watch) {
  auto holder = app.state<manager::ManagerProcess>();
  if (!holder) return;
  const manager::ManagerState& state = holder->supervision().state();
  using Kind = manager::ManagerState::Kind;
  Kind was = std::exchange(watch.manager_kind, state.kind);
  if (state.kind == was || state.kind == Kind::Running) return;
  if (state.kind == Kind::Stopped && holder->supervision().refused())
    return;  // the upgrade says it
  if (state.kind == Kind::Restarting)
    offer(app, watch, {NewsKind::Manager, "Agent 管理器意外退出", state.message});
  else
    offer(app, watch, {NewsKind::Manager, "Agent 管理器已停止", state.message});
}

void observe_link(fw::App& app, Watch& watch, const Health& h, Clock::time_point now) {
  bool lost = h.paired && h.agent_state == "running" && !h.connected;
  if (!lost) {
    watch.link_lost_since.reset();
    if (std::exchange(watch.link_loss_told, false) && h.connected)
      offer(app, watch, {NewsKind::Link, "已重新连接到服务器", "Agent 与服务器的连接已恢复"});
    return;
  }
  if (!watch.link_lost_since) watch.link_lost_since = now;
  if (!watch.link_loss_told && now - *watch.link_lost_since >= kLinkPatience) {
    watch.link_loss_told = true;
    offer(app, watch,
          {NewsKind::Link, "与服务器的连接已断开", "已断开超过 30 秒，Agent 正在重新连接"});
  }
}

void observe_news(fw::App& app, Watch& watch, const Health& h) {
  static const std::pair<const char*, std::pair<NewsKind, const char*>> kinds[] = {
      {"agentEnded", {NewsKind::Agent, "Agent 已停止"}},
      {"agentStartFailed", {NewsKind::Agent, "Agent 无法启动"}},
      {"extensionInstalled", {NewsKind::Extension, "扩展已安装，等待信任"}},
  };
  for (const auto& [name, what] : kinds) {
    auto found = h.news.find(name);
    if (found == h.news.end()) continue;
    long long& seen = watch.counts[name];
    if (found->second.first > seen)
      offer(app, watch, {what.first, what.second, found->second.second});
    seen = found->second.first;
  }
}

std::optional<Health> parse_health(const std::string& body) {
  fw::Json json = fw::Json::parse(body, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  Health h;
  h.agent_state = json.value("agentState", "");
  h.connected = json.value("connected", false);
  h.paired = json.value("paired", false);
  if (auto news = json.find("news"); news != json.end() && news->is_object())
    for (const auto& [kind, entry] : news->items())
      if (entry.is_object()) h.news[kind] = {entry.value("count", 0LL), entry.value("text", "")};
  return h;
}

void schedule(fw::App& app, Watch& watch, std::chrono::milliseconds delay);

// How often to look now; none while nobody looks and nothing could be told.
std::optional<std::chrono::milliseconds> interval(fw::App& app, const Watch& watch) {
  if (window_shown(app)) return kShownInterval;
  if (watch.enabled) return kHiddenInterval;
  return std::nullopt;
}

void schedule_next(fw::App& app, Watch& watch, bool answered) {
  auto every = interval(app, watch);
  if (!every) return;
  schedule(app, watch, answered ? *every : std::chrono::milliseconds(kRetryInterval));
}

void on_answer(fw::App& app, Watch& watch, pid_t pid, const fw::local_http::Answer& answer) {
  watch.asking = false;
  bool answered = answer.outcome == fw::local_http::Answer::Outcome::Answered;
  if (answered && watch.pid == pid) {
    auto now = Clock::now();
    watch.last_answer = now;
    if (auto health = answer.status == 200 ? parse_health(answer.body) : std::nullopt) {
      observe_news(app, watch, *health);
      watch.rebase = false;
      observe_link(app, watch, *health, now);
      watch.health = std::move(health);
    }
  }
  show_tray_state(app, watch);
  schedule_next(app, watch, answered);
}

void check(fw::App& app, Watch& watch) {
  watch.scheduled = false;
  if (watch.asking) return;
  auto holder = app.state<manager::ManagerProcess>();
  auto pid = holder ? holder->held_pid() : std::nullopt;
  auto now = Clock::now();
  if (!pid) {
    watch.pid.reset();
    watch.health.reset();
    show_tray_state(app, watch);
    return;  // the next start tells the observer, which looks again
  }
  if (watch.pid != pid) {  // a new manager: its news are counted from nothing
    watch.pid = pid;
    watch.last_answer = now;
    watch.counts.clear();
    watch.health.reset();
  }
  auto silent = now - watch.last_answer;
  if (silent >= kAnswerPatience) {
    holder->end_hung(*pid);  // its end comes through the supervision, which tells the observer
    return;
  }
  watch.asking = true;
  auto timeout = std::min<Clock::duration>(kCheckTimeout, kAnswerPatience - silent);
  manager_client::Request request{
      "GET", "/api/health", "",
      std::chrono::duration_cast<std::chrono::milliseconds>(timeout) + 1ms};
  manager_client::ask(app, request, [&app, pid = *pid](fw::local_http::Answer answer) {
    if (auto watch = watch_of(app)) on_answer(app, *watch, pid, answer);
  });
}

void schedule(fw::App& app, Watch& watch, std::chrono::milliseconds delay) {
  if (watch.scheduled && delay > std::chrono::milliseconds(0)) return;
  watch.scheduled = true;
  unsigned generation = ++watch.generation;
  app.post_after(delay, [&app, generation] {
    auto watch = watch_of(app);
    if (watch && watch->generation == generation) check(app, *watch);
  });
}

// The manager's state changed: the tray and the notifications follow at once, and a new manager
// is looked at as soon as it can answer.
void on_manager_change(fw::App& app) {
  auto watch = watch_of(app);
  if (!watch) return;
  observe_manager(app, *watch);
  show_tray_state(app, *watch);
  if (!watch->asking) schedule_next(app, *watch, true);
}

std::chrono::milliseconds news_gap(fw::App& app) {
  // The tests' build shortens the minute, so that a held notification is seen replacing another.
  if (app.settings().test.automation)
    if (const char* gap = std::getenv("BWC_TEST_NOTIFICATION_GAP_MS"))
      return std::chrono::milliseconds(std::atoll(gap));
  return std::chrono::minutes(1);
}

void on_notification_action(fw::App& app, const std::string& tag, const std::string& action) {
  if (tag == news_tag(NewsKind::Upgrade) && action == "relaunch") return fw::restart_for_real(app);
  show_main_window(app);
}

}  // namespace

void start_console_watch(fw::App& app) {
  auto watch = std::make_shared<Watch>(news_gap(app));
  watch->enabled = services::notifications_enabled(
      services::desktop_settings_file(app.settings().identity.identifier));
  app.manage(watch);
  app.manage(
      std::make_shared<MainWindowShown>(MainWindowShown{[&app] { wake_console_watch(app); }}));
  app.set_notification_handler(on_notification_action);
  if (auto holder = app.state<manager::ManagerProcess>())
    holder->set_observer([&app] { on_manager_change(app); });
  observe_manager(app, *watch);  // a first start that failed before the watch began
  observe_upgrade(app, *watch);
  show_tray_state(app, *watch);
  schedule(app, *watch, std::chrono::milliseconds(0));
}

void wake_console_watch(fw::App& app) {
  auto watch = watch_of(app);
  if (watch && !watch->scheduled && !watch->asking) schedule(app, *watch, 0ms);
}

void on_notifications_switched(fw::App& app, bool enabled) {
  auto watch = watch_of(app);
  if (!watch) return;
  // What happened while they were off is not told now.
  if (enabled && !watch->enabled) watch->rebase = true;
  watch->enabled = enabled;
  wake_console_watch(app);
}

// The bundle's stamp changed (services::watch_installed_version).
void on_installed_change(fw::App& app) {
  auto watch = watch_of(app);
  if (!watch) return;
  observe_upgrade(app, *watch);
  show_tray_state(app, *watch);
}

}  // namespace shell
