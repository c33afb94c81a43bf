/*
 * Holds the state of one diagnostic event and the interface through which the rest of the DEM
 * drives it. The builder binds the event to its DTC, cycle, condition groups, skeleton and monitor
 * through plain pointers that it does not own. After that, report_monitor_action and
 * on_operation_cycle_change move its state. Administrative data handlers reach the counters
 * through the public getters and setters when the data are written or restored.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dem/aging/aging_counter.h"
#include "dem/event/event_config.h"
#include "dem/indicator/warning_indicator.h"
#include "oz/dm/foundation/serialize/serialized_data.h"

namespace oz::dm::dem {

class Dtc;
class Operation_cycle;
class Enable_condition_group;
class Storage_condition_group;
class Diagnostic_monitor_proxy_interface;
class Diagnostic_event_skeleton_wrapper_interface;
class Event_administrative_data_handler;

// One configured diagnostic event: owner and only writer of its UDS status
// byte and its counters. Every operation that changes it runs on pool 0 of
// the DEM, or at start-up before the pools run, so it holds no lock.
class Event {
public:
    // aging may be null, which setup passes when the event has no DTC or its DTC no aging
    // settings. Throws std::invalid_argument for an id above 0xFFFF.
    Event(Event_config config, const Aging_config* aging);
    virtual ~Event();
    // The event's own handlers refer back to it, and cycles, groups and memories are handed its
    // address, so it must stay where it was built.
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Binding, in the order the builder performs it.
    void set_occurrence_counter_processing(const bool* on_test_failed)
    {
        // The pointer is kept and the flag read again at each evaluation, so the flag must outlive
        // its use here and a later change takes effect. Null counts failures before confirmation
        // too.
        occurrence_counter_on_test_failed = on_test_failed;
    }
    void set_enable_condition_group(Enable_condition_group* group);
    void set_storage_condition_group(Storage_condition_group* group);
    void set_dtc(Dtc* owner) { dtc = owner; }
    void set_operation_cycle(Operation_cycle* cycle) { operation_cycle = cycle; }
    // Binds each connection to its indicator (std::out_of_range for an
    // unknown indicator id).
    void connect_indicators(const std::unordered_map<std::uint32_t, Warning_indicator*>& indicators);
    void set_event_skeleton(Diagnostic_event_skeleton_wrapper_interface* wrapper);
    void set_monitor_proxy(Diagnostic_monitor_proxy_interface* proxy) { monitor_proxy = proxy; }
    // Needed before the first report gets past the cycle and enable condition gates:
    // dtc_setting_disabled calls it unchecked, and an empty std::function throws
    // std::bad_function_call.
    void set_dtc_setting_callback(std::function<bool()> callback) { dtc_setting_enabled = std::move(callback); }
    // The indicator connections that heal in cycle `cycle_id`.
    void link_healing_cycle(std::uint32_t cycle_id);

    virtual Aging_counter& get_aging_counter() { return aging_counter; }
    virtual void on_operation_cycle_change(std::uint32_t cycle_id, std::uint8_t state);
    virtual void report_monitor_action(std::uint8_t action);
    virtual void init_monitor(std::uint8_t reason);
    virtual void clear(bool allowed);
    virtual Memory_entry_data get_memory_entry_data();
    virtual bool dtc_setting_disabled() { return !dtc_setting_enabled(); }

    const Event_config& get_config() const { return config; }
    std::uint32_t get_id() const { return config.id; }
    Dtc* get_dtc() const { return dtc; }
    std::uint8_t get_event_status() const;
    std::uint8_t get_uds_status_byte() const { return status; }
    // Restoring only: no processing, no notification.
    void set_uds_status_byte(std::uint8_t value) { status = value; }
    void notify_event_status_change(std::uint8_t old_status, std::uint8_t new_status);
    std::uint32_t get_dtc_of_event(std::uint8_t dtc_format) const;
    // No fault detection count is kept: it reads 0, and the setter drops its value.
    std::int8_t get_fault_detection_counter() const { return 0; }
    std::uint8_t get_debouncing_status() const { return 0; }
    void set_fault_detection_counter(std::int8_t) {}
    // Set by reports and cycle changes and kept until the reset call, so one set flag can stand
    // for several changes.
    bool is_administrative_data_changed() const { return administrative_data_changed; }
    void reset_administrative_data_changed() { administrative_data_changed = false; }
    bool is_aged() const;
    void on_enable_condition_group_changed(bool fulfilled);
    void on_storage_condition_group_changed(bool fulfilled);
    bool is_storage_report_dropped() const { return storage_report_dropped; }

    std::uint8_t get_failure_cycle_counter() const { return failure_cycle_counter; }
    void set_failure_cycle_counter(std::uint8_t value) { failure_cycle_counter = value; }
    std::uint8_t get_occurrence_counter() const { return occurrence_counter; }
    void set_occurrence_counter(std::uint8_t value) { occurrence_counter = value; }
    Event_condition_state& get_indicator_state() { return indicator_state; }
    bool has_connected_indicators() const { return !config.connected_indicators.empty(); }

    void add_administrative_data_handler(Event_administrative_data_handler& handler);
    void serialize_administrative_data(foundation::serialize::Serialized_data& out);
    // A handler's error ends the call and reaches the caller.
    void deserialize_administrative_data(foundation::serialize::Serialized_data& in);

private:
    void failed_processing(std::uint8_t old);
    void passed_processing(std::uint8_t old);
    bool storage_evaluation(std::uint8_t action, std::uint8_t old, std::uint8_t now);
    void update_occurrence_counter(bool created, std::uint8_t old, std::uint8_t now);
    void restart_aging();
    void start_processing(std::uint32_t cycle_id);
    void end_of_cycle_processing(std::uint32_t cycle_id);
    void publish_if_changed(std::uint8_t old);

    // Must stay declared before the threshold, whose initializer reads it: members are initialized
    // in declaration order.
    Event_config config;
    // Cycles with a failure, counted up to the threshold; reaching it sets the confirmed bit.
    std::uint8_t failure_cycle_counter = 0;
    std::uint8_t failure_cycle_counter_threshold;
    std::uint8_t status;
    Aging_counter aging_counter;
    Dtc* dtc = nullptr;
    Operation_cycle* operation_cycle = nullptr;
    // Keeps the handlers alive. The list below is the one that is walked, and its order is the
    // stored layout.
    std::vector<std::unique_ptr<Event_administrative_data_handler>> owned_handlers;
    std::vector<Event_administrative_data_handler*> handlers;
    Event_condition_state indicator_state;
    Enable_condition_group* enable_condition_group = nullptr;
    Storage_condition_group* storage_condition_group = nullptr;
    Diagnostic_monitor_proxy_interface* monitor_proxy = nullptr;
    Diagnostic_event_skeleton_wrapper_interface* event_skeleton = nullptr;
    // A report came to storage evaluation while the storage conditions were unmet.
    bool storage_report_dropped = false;
    // At 0, a test_failed edge alone does not raise it; a newly created memory entry has to set it
    // to 1 first.
    std::uint8_t occurrence_counter = 0;
    const bool* occurrence_counter_on_test_failed = nullptr;
    bool administrative_data_changed = false;
    std::function<bool()> dtc_setting_enabled;
};

} // namespace oz::dm::dem
