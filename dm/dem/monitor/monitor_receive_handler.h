#pragma once

namespace oz::dm::dem {

class Event;
class Diagnostic_monitor_proxy_interface;
class Dem_thread_pool_interface;

// Hands the MonitorAction samples of an event's DiagnosticMonitor service to
// the event. Each notification becomes one task on pool 0, and only while
// the DEM runs.
class Monitor_receive_handler {
public:
    Monitor_receive_handler(Diagnostic_monitor_proxy_interface& proxy, Event& event) : proxy(proxy), event(event) {}

    // Called by the proxy for each MonitorAction notification.
    void on_notification(Dem_thread_pool_interface& pool0);
    // Reports every cached sample, in arrival order (runs on pool 0).
    void on_monitor_action();

private:
    Diagnostic_monitor_proxy_interface& proxy;
    Event& event;
};

} // namespace oz::dm::dem
