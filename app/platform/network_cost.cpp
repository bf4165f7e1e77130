/*
 * Reports whether the network may be used freely by asking GIO's network monitor afresh on each
 * call; a missing monitor counts as restricted.
 */
#include "fernwick/platform/network_cost.hpp"

#include <gio/gio.h>

namespace fernwick::platform {

namespace {

class MonitorConnectionCost final : public ConnectionCost {
public:
    bool unrestricted() override {
        GNetworkMonitor* monitor = g_network_monitor_get_default();
        if (monitor == nullptr || !g_network_monitor_get_network_available(monitor)) {
            return false;
        }
        // A network behind a captive portal can count as available, so full connectivity is asked
        // for too.
        if (g_network_monitor_get_connectivity(monitor) != G_NETWORK_CONNECTIVITY_FULL) {
            return false;
        }
        return !g_network_monitor_get_network_metered(monitor);
    }
};

}  // namespace

std::shared_ptr<ConnectionCost> system_connection_cost() { return std::make_shared<MonitorConnectionCost>(); }

}  // namespace fernwick::platform
