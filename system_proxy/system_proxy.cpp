#include "system_proxy/system_proxy.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/agent_folder.h"
#include "framework/private_file.h"
#include "framework/proxy_resolver.h"
#include "manager_client/manager_client.h"

namespace system_proxy {
namespace {

using manager_client::Answer;

// The manager holds the question until it has one; asked again after this long without one.
constexpr std::chrono::milliseconds kQuestionPatience = std::chrono::hours(1);
constexpr std::chrono::milliseconds kAnswerPatience{5000};

class Follower : public std::enable_shared_from_this<Follower> {
 public:
  explicit Follower(fw::App& app) : app_(app) {}

  // Asks the manager for the address it wants an answer for. A question already on its way is
  // asked again once it ends: the Agent's folder changed meanwhile, perhaps for a new manager.
  void ask() {
    if (busy_) {
      changed_meanwhile_ = true;
      return;
    }
    busy_ = true;
    changed_meanwhile_ = false;
    manager_client::ask(app_, {"GET", "/api/system-proxy/question", "", kQuestionPatience},
                        [self = shared_from_this()](Answer answer) { self->on_question(answer); });
  }

 private:
  void on_question(const Answer& answer) {
    if (answer.outcome == Answer::Outcome::Answered && answer.status == 200) {
      auto body = fw::Json::parse(answer.body, nullptr, false);
      if (body.is_object() && body["serverUrl"].is_string())
        return resolve(body["serverUrl"].get<std::string>());
    }
    busy_ = false;
    // No manager answers now (ended, or not serving yet): its successor's key is a change of
    // the folder, which asks again. A held question that outlived its patience is asked anew.
    if (answer.outcome == Answer::Outcome::TimedOut || changed_meanwhile_) ask();
  }

  void resolve(std::string server_url) {
    fw::proxy_resolver::lookup(server_url, [self = shared_from_this(), server_url](
                                               fw::Result<std::vector<std::string>> proxies) {
      self->post(server_url, proxies);
    });
  }

  // A failed lookup is posted too: the manager then connects directly and logs why.
  void post(const std::string& server_url, const fw::Result<std::vector<std::string>>& proxies) {
    fw::Json body{{"serverUrl", server_url}, {"proxies", fw::Json::array()}};
    if (proxies.ok())
      for (const auto& proxy : proxies.value()) body["proxies"].push_back(proxy);
    else
      body["error"] = proxies.error();
    manager_client::ask(app_, {"POST", "/api/system-proxy", body.dump(), kAnswerPatience},
                        [self = shared_from_this()](Answer answer) {
                          self->busy_ = false;
                          // Refused: asking again would be answered with the same address.
                          bool taken =
                              answer.outcome == Answer::Outcome::Answered && answer.status == 200;
                          if (taken || self->changed_meanwhile_) self->ask();
                        });
  }

  fw::App& app_;
  bool busy_ = false;
  bool changed_meanwhile_ = false;
};

}  // namespace

void follow(fw::App& app) {
  auto follower = std::make_shared<Follower>(app);
  auto folder = config::agent_folder();
  // The manager makes it too; it must exist to be watched before the first manager writes its key.
  (void)fw::private_file::create_folders(folder, 0700);
  app.watch_folder(folder, [follower] { follower->ask(); });
  follower->ask();
}

}  // namespace system_proxy
