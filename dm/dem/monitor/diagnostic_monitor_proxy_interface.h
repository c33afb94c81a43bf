#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace oz::dm::dem {

// What the event core needs of an application's DiagnosticMonitor service:
// whether it is there, its received MonitorAction samples and InitMonitor.
class Diagnostic_monitor_proxy_interface {
public:
    virtual bool is_monitor_available() = 0;
    // Fetches newly received samples into the cache.
    virtual void update() = 0;
    // The cached samples in arrival order.
    virtual std::vector<std::shared_ptr<const std::uint8_t>> get_cached_samples() = 0;
    // Fire and forget.
    virtual void InitMonitor(std::uint8_t reason) = 0;

protected:
    ~Diagnostic_monitor_proxy_interface() = default;
};

} // namespace oz::dm::dem
