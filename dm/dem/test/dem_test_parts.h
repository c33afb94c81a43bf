/*
 * Collects what the DEM core publishes into plain vectors in arrival order, so a test can compare
 * a whole sequence and not just the last value. Dem_parts shares one event, monitor, DTC
 * information and indicator recorder among the objects it creates, so entries from several events
 * land in the same vector with nothing to tell them apart. Cycles, memories and indicators have to
 * be added before the DTCs and events that are linked to them.
 */
#pragma once

// Small recording stand-ins for the service wrappers and monitor proxies the
// DEM core talks to, and a builder of wired events and DTCs.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "dem/dtc/dtc.h"
#include "dem/event/event.h"
#include "dem/memory_manager/memory_manager_dtc.h"
#include "dem/monitor/diagnostic_monitor_proxy_interface.h"
#include "dem/operation_cycle/operation_cycle.h"
#include "dem/services_impl/diagnostic_event_skeleton_wrapper_interface.h"
#include "dem/services_impl/dtc_information_skeleton_wrapper_interface.h"
#include "dem/services_impl/indicator_skeleton_wrapper_interface.h"
#include "dem/services_impl/operation_cycle_skeleton_wrapper_interface.h"

namespace oz::dm::dem::testing {

struct Recording_event_skeleton final : Diagnostic_event_skeleton_wrapper_interface {
    bool update_event_status(std::uint8_t status) override
    {
        published.push_back(status);
        return true;
    }
    std::vector<std::uint8_t> published;
};

// The test fills available and samples. get_cached_samples returns a copy of the vector and does
// not empty it, so a second call yields the same samples until the test changes them.
struct Recording_monitor final : Diagnostic_monitor_proxy_interface {
    bool is_monitor_available() override { return available; }
    void update() override {}
    std::vector<std::shared_ptr<const std::uint8_t>> get_cached_samples() override { return samples; }
    void InitMonitor(std::uint8_t reason) override { reasons.push_back(reason); }
    bool available = true;
    std::vector<std::shared_ptr<const std::uint8_t>> samples;
    std::vector<std::uint8_t> reasons;
};

// Plays both roles in one object because add_memory registers it once for status changes and once
// for the entry count. Only the writers lock here: a test that reads while another thread may
// still report has to hold mutex itself.
struct Recording_dtc_information final :
    Dtc_information_skeleton_wrapper_interface,
    Diagnostic_event_memory_skeleton_wrapper_interface {
    bool send_dtc_status_changed(const Dtc_status_change& change) override
    {
        std::lock_guard lock(mutex);
        changes.push_back(change);
        return true;
    }
    bool update_number_of_stored_events(std::uint32_t count) override
    {
        std::lock_guard lock(mutex);
        counts.push_back(count);
        return true;
    }
    std::mutex mutex;
    std::vector<Dtc_status_change> changes;
    std::vector<std::uint32_t> counts;
};

struct Recording_cycle_skeleton final : Operation_cycle_skeleton_wrapper_interface {
    void update_state(std::uint8_t state) override { states.push_back(state); }
    std::vector<std::uint8_t> states;
};

struct Recording_indicator final : Indicator_skeleton_wrapper_interface {
    void update_indicator_status(std::uint8_t status) override { published.push_back(status); }
    std::vector<std::uint8_t> published;
};

// Owns a set of DEM objects wired the way the builder wires them.
struct Dem_parts {
    // The start comes before any event listens to the cycle, since add_event registers the
    // listener later. Pass false to let a test start the cycle with its events already attached.
    Operation_cycle& add_cycle(std::uint32_t id, bool started = true)
    {
        auto& cycle = cycles.emplace_back(Operation_cycle_config{.id = id});
        if (started) {
            cycle.set_state(cycle_state::started);
        }
        return cycle;
    }
    // The origin doubles as the id: origin 2 gives a memory with id 2 and memory_origin 2.
    Memory_manager_dtc& add_memory(foundation::persistency::Persistency_interface* persistency = nullptr,
                                   std::uint16_t origin = 1, Clear_dtc_config clear = {})
    {
        auto& memory = memories.emplace_back(Memory_manager_dtc_config{.id = origin, .memory_origin = origin},
                                             persistency, &dtc_groups, clear);
        memory.set_dtc_information_skeleton(&dtc_information);
        memory.set_number_of_stored_event_entries_updater(&dtc_information);
        return memory;
    }
    // Each DTC gets a props entry of its own under the same id, so DTCs never share properties
    // here. With a null memory the DTC stays unlinked; otherwise the link is made in both
    // directions.
    Dtc& add_dtc(std::uint32_t id, std::optional<std::uint32_t> number, Memory_manager_dtc* memory,
                 std::vector<Extended_data_record> records = {})
    {
        auto& properties = props.emplace_back(Dtc_props{.id = id});
        auto& dtc = dtcs.emplace_back(Dtc_config{.id = id, .dtc_number = number, .props_id = id}, properties);
        dtc.set_records(std::move(records));
        dtc.set_trigger_setting(&trigger);
        if (memory) {
            memory->add_dtc(&dtc);
            dtc.set_memory_manager(memory);
        }
        return dtc;
    }
    Event& add_event(Event_config config, Operation_cycle& cycle, Dtc* dtc = nullptr,
                     const Aging_config* aging = nullptr)
    {
        auto& event = events.emplace_back(std::move(config), aging);
        event.set_occurrence_counter_processing(&occurrence_counter_on_test_failed);
        if (dtc) {
            // Both pools are null unless the test sets them before this call.
            dtc->add_event(event, pool0, pool1);
        }
        event.set_operation_cycle(&cycle);
        // The map holds only the indicators added so far, so add_indicator comes before the event
        // whose config names them.
        event.connect_indicators(indicators_by_id);
        event.set_event_skeleton(&event_skeleton);
        event.set_monitor_proxy(&monitor);
        // Reads the flag at each call, so a test can flip dtc_setting_on after wiring. The
        // captured address stays right because the mutex in dtc_information makes Dem_parts
        // neither copyable nor movable.
        event.set_dtc_setting_callback([this] { return dtc_setting_on; });
        cycle.add_listener(event);
        // Reads the connections back from the event because config was moved from above.
        for (const auto& connection : event.get_config().connected_indicators) {
            event.link_healing_cycle(connection.healing_cycle);
        }
        // Drops what the wiring published, so a test sees only later statuses. The recorder is
        // shared, so this also discards the statuses of events added earlier.
        event_skeleton.published.clear();
        return event;
    }
    Warning_indicator& add_indicator(std::uint32_t id, std::uint8_t threshold)
    {
        auto& indicator =
            indicators.emplace_back(Warning_indicator_config{.id = id, .healing_cycle_counter_threshold = threshold});
        indicator.set_skeleton(&indicator_skeleton);
        // A repeated id redirects the map to the newer indicator, while the older one stays in the
        // deque.
        indicators_by_id[id] = &indicator;
        return indicator;
    }

    Storage_trigger trigger = Storage_trigger::test_failed;
    bool occurrence_counter_on_test_failed = true;
    bool dtc_setting_on = true;
    std::vector<std::uint32_t> dtc_groups;
    Dem_thread_pool_interface* pool0 = nullptr;
    Dem_thread_pool_interface* pool1 = nullptr;
    Recording_event_skeleton event_skeleton;
    Recording_monitor monitor;
    Recording_dtc_information dtc_information;
    Recording_indicator indicator_skeleton;
    // Deques, because emplace_back leaves references to existing elements valid; a growing vector
    // would invalidate the references and pointers handed out above. Members are destroyed in
    // reverse order, so events go before the DTCs, memories and cycles they are linked to, and the
    // recorders outlast them.
    std::deque<Operation_cycle> cycles;
    std::deque<Memory_manager_dtc> memories;
    std::deque<Dtc_props> props;
    std::deque<Dtc> dtcs;
    std::deque<Event> events;
    std::deque<Warning_indicator> indicators;
    std::unordered_map<std::uint32_t, Warning_indicator*> indicators_by_id;
};

} // namespace oz::dm::dem::testing
