#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>

#include "dem/dem/uds_status.h"

namespace oz::dm::dem {

class Dtc;
class Event;
class Dem_thread_pool_interface;
class Operation_cycle_skeleton_wrapper_interface;

struct Operation_cycle_config {
    std::uint32_t id = 0;
    bool automatic_end = false;
    bool autostart = false;
    bool status_storage = false;
    std::uint8_t type = 0;
    std::uint32_t skeleton_id = 0;
};

// One operation cycle: tells its listening events of each start and end and
// then lets each of their DTCs recompute once. Runs on pool 0 only.
class Operation_cycle {
public:
    explicit Operation_cycle(const Operation_cycle_config& config);
    virtual ~Operation_cycle() = default;

    const Operation_cycle_config& get_config() const { return config; }
    std::uint32_t get_id() const { return config.id; }
    std::uint8_t get_state() const { return state; }
    // Restoring only: tells nobody.
    void set_state(std::uint8_t value) { state = value; }
    void set_skeleton(Operation_cycle_skeleton_wrapper_interface* wrapper) { skeleton = wrapper; }
    bool has_skeleton() const { return skeleton != nullptr; }
    // Registers under the event's DTC; a second registration changes nothing.
    void add_listener(Event& event);
    // Returns the resulting state; a request above 1 changes nothing.
    std::uint8_t on_operation_cycle_change(std::uint8_t requested);
    void post_autostart(Dem_thread_pool_interface& pool);
    void post_automatic_end(Dem_thread_pool_interface& pool);

    virtual void publish_state();
    virtual void notify_listener(Event& event, std::uint8_t cycle_state);
    virtual void notify_dtc(Dtc* dtc);

private:
    Operation_cycle_config config;
    std::unordered_map<Dtc*, std::set<Event*>> listeners;
    std::uint8_t state = cycle_state::ended;
    Operation_cycle_skeleton_wrapper_interface* skeleton = nullptr;
};

} // namespace oz::dm::dem
