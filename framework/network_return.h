#pragma once
// The desktop's word that the network may be usable again (framework/linux/network_return.cpp):
// its network monitor reports the network available after it was not, or the system resumed from
// sleep. A link that waits out a back-off, or runs on a socket from before, can then connect at
// once instead of after half a minute.

#include <functional>

namespace fw {

enum class NetworkReturn {
  Available,  // the network monitor: available again
  Resumed,    // logind: the system woke up from sleep
};

// Calls `on_return` on the main thread at each such report, for the rest of the process's life.
// Signals only: nothing runs between them. Without a system bus (or without logind on it) resumes
// are not seen; the network monitor alone then tells.
void watch_network_returns(std::function<void(NetworkReturn)> on_return);

}  // namespace fw
