#pragma once
// One call from the page over the bridge, and the means to answer it exactly once.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace fw {

// Objects keep their members in the order they were written or parsed: a value passed through
// (a probe's answer, for one) reaches the page as it was given.
using Json = nlohmann::ordered_json;

struct Answer {
  bool ok;
  Json value;         // when ok
  std::string error;  // when not ok
};

// Answers one call. Copies share the call: the first answer wins, later ones are ignored. When the
// last copy goes away unanswered, the call fails, so the page never waits forever.
// Safe to use from any thread; the page receives the answer on the main thread.
class Reply {
 public:
  using Deliver = std::function<void(Answer)>;

  explicit Reply(Deliver deliver);

  void ok(Json value) const;
  void fail(std::string message) const;
  bool answered() const;

 private:
  struct Pending;
  std::shared_ptr<Pending> pending_;
};

struct Call {
  std::string name;          // a command name, or "<service>:<operation>"
  Json args;                 // always a JSON object
  std::string window_label;  // the calling window
  std::string origin;        // the calling page's origin, e.g. "bwc://localhost"
  Reply reply;
};

}  // namespace fw
