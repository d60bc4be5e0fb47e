/*
 * Rations reloads by keeping the granted times, oldest first.
 */
#include "framework/interface_reloads.h"

namespace fw {

bool InterfaceReloads::may_reload(Clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() >= kWindow) reloads_.pop_front();
  // A refusal is not recorded, so retrying never prolongs the wait.
  if (reloads_.size() >= kMaxReloads) return false;
  reloads_.push_back(now);
  return true;
}

}  // namespace fw
