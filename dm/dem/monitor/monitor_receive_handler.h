#pragma once

#include <vector>

namespace oz::dm::dem {

class Event;
class Diagnostic_monitor_proxy_interface;
class Dem_thread_pool_interface;

// Hands the MonitorAction samples of one DiagnosticMonitor service to every
// event that names it. Each notification becomes one task on pool 0, and
// only while the DEM runs. The proxy's cache holds only what arrived since
// its last update, so it is read once per notification for all events.
class Monitor_receive_handler {
public:
    Monitor_receive_handler(Diagnostic_monitor_proxy_interface& proxy, Event& event) : proxy(proxy), events{&event} {}

    const Diagnostic_monitor_proxy_interface& monitor() const { return proxy; }
    // Set-up only, before the first notification.
    void add_event(Event& event) { events.push_back(&event); }
    // Called by the proxy for each MonitorAction notification.
    void on_notification(Dem_thread_pool_interface& pool0);
    // Reports every cached sample, in arrival order, to each event (runs on
    // pool 0).
    void on_monitor_action();

private:
    Diagnostic_monitor_proxy_interface& proxy;
    std::vector<Event*> events;
};

} // namespace oz::dm::dem
