/*
 * Copies of a Reply share one Pending, whose atomic flag lets a single answer through to the
 * deliver function.
 */
#include "framework/call.h"

namespace fw {

struct Reply::Pending {
  explicit Pending(Deliver d) : deliver(std::move(d)) {}
  // Runs on whichever thread releases the last copy, so deliver must be callable from there.
  ~Pending() {
    if (!answered.exchange(true)) deliver({false, nullptr, "the call ended without an answer"});
  }
  void answer(Answer a) {
    if (!answered.exchange(true)) deliver(std::move(a));
  }

  Deliver deliver;
  std::atomic<bool> answered{false};
};

Reply::Reply(Deliver deliver) : pending_(std::make_shared<Pending>(std::move(deliver))) {}

void Reply::ok(Json value) const {
  pending_->answer({true, std::move(value), {}});
}

void Reply::fail(std::string message) const {
  pending_->answer({false, nullptr, std::move(message)});
}

bool Reply::answered() const {
  return pending_->answered.load();
}

}  // namespace fw
