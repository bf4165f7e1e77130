// Whether the current connection may carry a large download without cost to the learner.
//
// Linux decision: the answer comes from GIO's GNetworkMonitor (NetworkManager's metered flag when
// NetworkManager runs). No network, connectivity other than full, or a metered connection answer
// false; anything else answers true. Roaming and data-limit flags have no source here: the
// metered flag stands for them.
//
// Thread-safety: `unrestricted` is called on the main thread (the monitor belongs to the default
// main context).
#pragma once

#include <memory>

namespace fernwick::platform {

class ConnectionCost {
public:
    virtual ~ConnectionCost() = default;
    // True when the connection is up, fully connected and not metered; false on any doubt.
    virtual bool unrestricted() = 0;
};

// The system's answer through GNetworkMonitor.
std::shared_ptr<ConnectionCost> system_connection_cost();

}  // namespace fernwick::platform
