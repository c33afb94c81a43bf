/*
 * Wires a small DEM in code and puts recorders and a scripted data element where its outside
 * partners would be, so that a test can inspect what reaches them. Setup goes from the bottom up,
 * with cycles first, then properties, the memory, the DTCs and last the events, because later
 * steps look up or take the address of what earlier ones made. The DEM's objects are handed
 * addresses of the builder's members, so the builder has to outlive their use. Timeouts and the
 * clear configuration are read during setup, so a test changes them before it.
 */
#pragma once

// A configuration built in code, the way the "dem" section builder wires it:
// cycle 1 (autostart, automatic end), cycle 2 (state stored), one event
// memory (origin 1) with DTC 1 (0x123456, no records) and DTC 2 (0x10, one
// record of one external element), events 5 (DTC 1), 9 (DTC 2) and 11 (no
// DTC).

#include <deque>
#include <future>
#include <mutex>

#include "dem/dem/dem.h"
#include "dem/services_impl/operation_cycle_skeleton_wrapper_interface.h"
#include "dem_test_parts.h"

namespace oz::dm::dem::testing {

// An application's data element: answers when the test says so, or never.
struct Test_data_element final : External_data_element_handler_interface {
    std::shared_future<foundation::serialize::Serialized_data> request_read(const Meta_info&) override
    {
        // The lock covers the counter, the switch and the bytes together, so a test that touches
        // them while requests may be running has to hold it too.
        std::lock_guard lock(mutex);
        ++requests;
        if (answer_at_once) {
            std::promise<foundation::serialize::Serialized_data> promise;
            foundation::serialize::Serialized_data value;
            value.data = bytes;
            promise.set_value(value);
            // The promise dies on return, but its value is already set and the shared state lives
            // on in the future, so the caller finds it ready.
            return promise.get_future().share();
        }
        // Keeping the promise alive is what leaves the future pending: destroying it unset would
        // make the future ready with broken_promise. A test can still answer late through the kept
        // promise.
        return unanswered.emplace_back().get_future().share();
    }
    bool get_read_result(const std::shared_future<foundation::serialize::Serialized_data>& result,
                         foundation::serialize::Serialized_data& out) override
    {
        // Blocks until the promise is set, so a caller that must not hang waits on the future with
        // a timeout first.
        out = result.get();
        return out.error;
    }
    foundation::serialize::Serialized_data failure_value() const override
    {
        foundation::serialize::Serialized_data value;
        value.data = {0xFF, 0xFF};
        value.error = true;
        return value;
    }
    std::mutex mutex;
    int requests = 0;
    bool answer_at_once = true;
    std::vector<std::uint8_t> bytes{0x12, 0x34};
    std::deque<std::promise<foundation::serialize::Serialized_data>> unanswered;
};

struct Test_builder final : Setup_config_interface {
    void setup(const nlohmann::json& section, DEM& dem) override
    {
        auto& o = dem.objects();
        auto& pools = dem.get_thread_pools();
        auto* persistency = dem.get_persistency();
        dem.get_administrative_data_memory().set_persistency(persistency);
        dem.get_uds_status_byte_memory().set_persistency(persistency);
        dem.get_operation_cycle_memory().set_persistency(persistency);

        auto& cycle1 =
            o.operation_cycles.try_emplace(1, Operation_cycle_config{.id = 1, .automatic_end = true, .autostart = true})
                .first->second;
        cycle1.set_skeleton(&cycle_skeleton);
        // A pool keeps posted tasks queued until its workers start. If pool 0 starts after setup,
        // the events attached in the last loop are already listeners when the queue runs.
        cycle1.post_autostart(pools.pool(0));
        auto& cycle2 =
            o.operation_cycles.try_emplace(2, Operation_cycle_config{.id = 2, .status_storage = true}).first->second;
        cycle2.set_skeleton(&cycle_skeleton);
        dem.get_operation_cycle_memory().add_operation_cycle(&cycle2);

        o.memory_entry_storage_trigger = Storage_trigger::test_failed;
        // Has to come before the memory manager is made, which takes this configuration as a
        // constructor argument.
        o.clear_dtc_config = clear_config;
        o.extended_data_records.try_emplace(
            1, Extended_data_record_config{.id = 1, .trigger = Storage_trigger::test_failed, .update = true});
        o.dtc_props.try_emplace(1, Dtc_props{.id = 1, .memory_destination = {1}});
        o.dtc_props.try_emplace(2, Dtc_props{.id = 2, .extended_data_records = {1}, .memory_destination = {1}});
        auto& memory = o.memory_managers
                           .try_emplace(1, Memory_manager_dtc_config{.id = 1, .memory_origin = 1}, persistency,
                                        &o.uds_dtc_groups, o.clear_dtc_config)
                           .first->second;
        memory.set_storage_refs(&pools.pool(0), &pools.pool(1));
        memory.set_dtc_information_skeleton(&dtc_information);
        memory.set_number_of_stored_event_entries_updater(&dtc_information);
        memory.set_flush_timeout(flush_timeout);

        for (const std::uint32_t id : {1U, 2U}) {
            auto& dtc =
                o.dtcs
                    .try_emplace(id, Dtc_config{.id = id, .dtc_number = id == 1 ? 0x123456U : 0x10U, .props_id = id},
                                 o.dtc_props.at(id))
                    .first->second;
            std::vector<Extended_data_record> records;
            // DTC 1 lists no records, so this loop is skipped and it gets an empty vector; DTC 2
            // gets one record bound to the shared data element.
            for (const auto record_id : o.dtc_props.at(id).extended_data_records) {
                records.emplace_back(o.extended_data_records.at(record_id)).add_data_element(data_element);
            }
            dtc.set_records(std::move(records));
            memory.add_dtc(&dtc);
            dtc.set_memory_manager(&memory);
            dtc.set_trigger_setting(&o.memory_entry_storage_trigger);
            dtc.get_storage_trigger().set_read_timeout(read_timeout);
        }

        const std::uint32_t event_ids[] = {5, 9, 11};
        for (const auto id : event_ids) {
            // The offset shifts only the stored id: with 100 the events become 105, 109 and 111,
            // while the DTC choice below still tests the plain 5, 9 and 11. The section must be a
            // JSON object, since value() throws on other types, null included.
            Event_config config{.id = id + (section.value("event_id_offset", 0U)), .operation_cycle_id = 1};
            if (id != 11) {
                config.dtc_id = id == 5 ? 1 : 2;
            }
            auto& event = o.events.try_emplace(config.id, config, nullptr).first->second;
            dem.get_administrative_data_memory().add_event(&event);
            dem.get_uds_status_byte_memory().add_event(&event);
            event.set_occurrence_counter_processing(dem.get_occurrence_counter_processing());
            // Event 11 left dtc_id empty, so it joins no DTC but still gets a cycle, a skeleton
            // and a monitor.
            if (config.dtc_id) {
                o.dtcs.at(*config.dtc_id).add_event(event, &pools.pool(0), &pools.pool(1));
            }
            event.set_operation_cycle(&o.operation_cycles.at(config.operation_cycle_id));
            event.set_event_skeleton(&event_skeleton);
            event.set_monitor_proxy(&monitor);
            event.set_dtc_setting_callback(dem.dtc_setting_enabled());
            o.operation_cycles.at(config.operation_cycle_id).add_listener(event);
            // Kept in the order 5, 9, 11, so events[1] is the one with DTC 2. The pointers lead
            // into the DEM's objects, and a second setup would append to them.
            events.push_back(&event);
        }
    }

    // Both cycles report here and only the state is kept, so the list alone does not tell which
    // cycle an entry came from.
    struct Recording_cycle final : Operation_cycle_skeleton_wrapper_interface {
        void update_state(std::uint8_t state) override
        {
            std::lock_guard lock(mutex);
            states.push_back(state);
        }
        std::mutex mutex;
        std::vector<std::uint8_t> states;
    };

    Clear_dtc_config clear_config;
    std::chrono::milliseconds read_timeout{2000};
    std::chrono::milliseconds flush_timeout{5000};
    Test_data_element data_element;
    Recording_event_skeleton event_skeleton;
    Recording_monitor monitor;
    Recording_dtc_information dtc_information;
    Recording_cycle cycle_skeleton;
    std::vector<Event*> events;
};

} // namespace oz::dm::dem::testing
