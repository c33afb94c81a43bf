/*
 * Turns monitor reports and operation cycle changes into the UDS status byte and counters of one
 * event. A report must pass the cycle, enable condition and DTC setting gates; then failed or
 * passed processing edits the status, which goes to the event skeleton and the DTC. A cycle start
 * resets the per-cycle bits, while a cycle end heals indicators, ages the event and may drop the
 * pending bit. Both paths compare the counters before and after to learn whether the
 * administrative data have changed. Reports have no effect on the counters until a bound operation
 * cycle is started.
 */
#include "dem/event/event.h"

#include <stdexcept>
#include <string>

#include "dem/conditions/conditions.h"
#include "dem/dem/uds_status.h"
#include "dem/dtc/dtc.h"
#include "dem/event_administrative_data_handlers/event_administrative_data_handlers.h"
#include "dem/monitor/diagnostic_monitor_proxy_interface.h"
#include "dem/operation_cycle/operation_cycle.h"
#include "dem/services_impl/diagnostic_event_skeleton_wrapper_interface.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem {

using namespace uds_status;

namespace {

// True only for a 0 to 1 edge of the bit. Swapping old and now finds the falling edge, as
// storage_evaluation does for a passed test.
bool newly_set(std::uint8_t old, std::uint8_t now, std::uint8_t bit) { return (old & bit) == 0 && (now & bit) != 0; }

std::uint64_t bit_of(Storage_trigger trigger) { return std::uint64_t{1} << static_cast<std::uint64_t>(trigger); }

} // namespace

Event::Event(Event_config configuration, const Aging_config* aging)
    : config(std::move(configuration)), failure_cycle_counter_threshold(config.failure_cycle_counter_threshold),
      status(initial)
{
    // The stored administrative data carry 16 bits of the id: a larger id
    // could be written but never restored.
    if (config.id > 0xFFFF) {
        throw std::invalid_argument("diagnostic_event id " + std::to_string(config.id) + " is above 0xFFFF");
    }
    aging_counter.init(aging);
    create_administrative_data_handlers(*this, owned_handlers);
    indicator_state.init(&config.connected_indicators);
}

// Defined here, where the handler type is complete: the header only forward declares it, and
// unique_ptr needs the full type to delete it.
Event::~Event() = default;

void Event::set_enable_condition_group(Enable_condition_group* group)
{
    enable_condition_group = group;
    if (group) {
        group->add_event(*this);
    }
}

void Event::set_storage_condition_group(Storage_condition_group* group)
{
    storage_condition_group = group;
    if (group) {
        group->add_event(*this);
    }
}

void Event::connect_indicators(const std::unordered_map<std::uint32_t, Warning_indicator*>& indicators)
{
    indicator_state.connect_events(indicators);
}

void Event::set_event_skeleton(Diagnostic_event_skeleton_wrapper_interface* wrapper)
{
    event_skeleton = wrapper;
    if (wrapper) {
        wrapper->update_event_status(get_event_status());
    }
}

void Event::link_healing_cycle(std::uint32_t cycle_id)
{
    for (const auto& connection : config.connected_indicators) {
        if (connection.healing_cycle == cycle_id) {
            indicator_state.add_healing_cycle(cycle_id, connection.id);
        }
    }
}

std::uint8_t Event::get_event_status() const { return status & event_status_mask; }

void Event::notify_event_status_change(std::uint8_t old_status, std::uint8_t new_status)
{
    if ((old_status & event_status_mask) != (new_status & event_status_mask) && event_skeleton) {
        event_skeleton->update_event_status(new_status & event_status_mask);
    }
}

void Event::publish_if_changed(std::uint8_t old) { notify_event_status_change(old, status); }

void Event::report_monitor_action(std::uint8_t action)
{
    if (action == monitor_action::reset_test_failed) {
        status &= ~test_failed;
    }
    if (operation_cycle == nullptr || operation_cycle->get_state() != cycle_state::started) {
        return;
    }
    if (enable_condition_group && !enable_condition_group->is_fulfilled()) {
        return;
    }
    if (dtc_setting_disabled()) {
        return;
    }
    const std::uint8_t old = status;
    Memory_entry_data before;
    // Once the flag is set it stays set until it is reset, so the two snapshots, which each build
    // a map, would tell nothing new and are skipped.
    const bool compare = !administrative_data_changed;
    if (compare) {
        before = get_memory_entry_data();
    }
    if (action == monitor_action::failed) {
        failed_processing(old);
    } else if (action == monitor_action::passed) {
        passed_processing(old);
    }
    publish_if_changed(old);
    if (dtc && old != status) {
        dtc->update_status();
    }
    if (compare && get_memory_entry_data() != before) {
        administrative_data_changed = true;
    }
}

// Counts cycles with a failure, not failed reports: test_failed_this_operation_cycle in the old
// status blocks a second increment. With threshold 2 and no indicators, a first failure from 0x50
// gives counter 1 and status 0x27, and another in the same cycle changes neither. The next cycle
// starts with 0x65, and a failure there gives counter 2 and 0x2F, which confirms the DTC.
void Event::failed_processing(std::uint8_t old)
{
    if ((old & test_failed_this_operation_cycle) == 0 && failure_cycle_counter < failure_cycle_counter_threshold) {
        ++failure_cycle_counter;
    }
    if (failure_cycle_counter >= failure_cycle_counter_threshold) {
        status |= 0x2F;
    } else {
        status = static_cast<std::uint8_t>((status & ~confirmed_dtc) | 0x27);
    }
    status &= static_cast<std::uint8_t>(~0x50);
    const bool stored = storage_evaluation(monitor_action::failed, old, status);
    const bool newly_confirmed = newly_set(old, status, confirmed_dtc);
    if (indicator_state.has_entries(stored, newly_confirmed)) {
        status |= warning_indicator_requested;
        indicator_state.on_failed();
    }
    // With indicators, aging restarts later, when the warning bit is dropped; without them,
    // confirmation restarts it.
    if (newly_confirmed && !has_connected_indicators()) {
        restart_aging();
    }
}

// Clears test_failed and both not-completed bits, so 0x2F becomes 0x2E. Pending and confirmed
// stay, for the cycle end to judge.
void Event::passed_processing(std::uint8_t old)
{
    status &= static_cast<std::uint8_t>(~0x51);
    indicator_state.update_all((old & warning_indicator_requested) != 0);
    if (indicator_state.on_passed()) {
        status &= static_cast<std::uint8_t>(~warning_indicator_requested);
    }
    // Only the moment the warning bit falls restarts aging; later passed reports find the bit
    // clear in the old status and leave the counter alone.
    if ((status & confirmed_dtc) != 0 && (old & warning_indicator_requested) != 0 &&
        (status & warning_indicator_requested) == 0) {
        restart_aging();
    }
}

void Event::restart_aging()
{
    if (dtc && dtc->has_memory_entry() && aging_counter.is_configured()) {
        aging_counter.reset();
    }
}

bool Event::storage_evaluation(std::uint8_t action, std::uint8_t old, std::uint8_t now)
{
    // While the storage conditions are unmet, no trigger reaches the DTC and the occurrence
    // counter stands still. The dropped report is remembered, so that the monitor is initialized
    // again once the conditions hold.
    if (storage_condition_group && !storage_condition_group->is_fulfilled()) {
        if (action == monitor_action::passed || action == monitor_action::failed) {
            storage_report_dropped = true;
        }
        return true;
    }
    if (dtc == nullptr) {
        return false;
    }
    std::uint64_t bits = 0;
    if (newly_set(old, now, confirmed_dtc)) {
        bits |= bit_of(Storage_trigger::confirmed);
    }
    if (action == monitor_action::fdc_threshold_reached) {
        bits |= bit_of(Storage_trigger::fdc_threshold);
    }
    if (newly_set(old, now, pending_dtc)) {
        bits |= bit_of(Storage_trigger::pending);
    }
    if (newly_set(old, now, test_failed)) {
        bits |= bit_of(Storage_trigger::test_failed);
    }
    if (newly_set(now, old, test_failed)) {
        bits |= bit_of(Storage_trigger::test_passed);
    }
    bool created = false;
    dtc->check_storage_trigger(bits, created);
    update_occurrence_counter(created, old, now);
    return true;
}

// Counts 0 to 1 edges of test_failed once the counter is nonzero. The failure that creates the
// memory entry sets 1 and returns, so it is not counted twice; the next edge gives 2. The counter
// stops at 255 instead of wrapping to 0, which would look like an event without occurrences.
void Event::update_occurrence_counter(bool created, std::uint8_t old, std::uint8_t now)
{
    if (created && occurrence_counter == 0) {
        occurrence_counter = 1;
        return;
    }
    const bool processing_on_failure =
        occurrence_counter_on_test_failed == nullptr || *occurrence_counter_on_test_failed;
    if (newly_set(old, now, test_failed) && occurrence_counter != 0 && occurrence_counter != 255 &&
        (processing_on_failure || (now & confirmed_dtc) != 0)) {
        ++occurrence_counter;
    }
}

void Event::on_operation_cycle_change(std::uint32_t cycle_id, std::uint8_t state)
{
    Memory_entry_data before;
    const bool compare = !administrative_data_changed;
    if (compare) {
        before = get_memory_entry_data();
    }
    const std::uint8_t old = status;
    if (state == cycle_state::started) {
        start_processing(cycle_id);
    } else {
        end_of_cycle_processing(cycle_id);
    }
    publish_if_changed(old);
    if (compare && get_memory_entry_data() != before) {
        administrative_data_changed = true;
    }
}

void Event::start_processing(std::uint32_t cycle_id)
{
    // The event also listens to its aging and healing cycles; their start must not reset its test
    // bits or its monitor.
    if (cycle_id != config.operation_cycle_id) {
        return;
    }
    status = static_cast<std::uint8_t>((status & ~test_failed_this_operation_cycle) |
                                       test_not_completed_this_operation_cycle);
    init_monitor(init_monitor_reason::operation_cycle_restarted);
}

void Event::end_of_cycle_processing(std::uint32_t cycle_id)
{
    // Healing comes before aging: if the warning bit falls here, the aging counter is reset before
    // on_cycle_end looks at it.
    indicator_state.on_status_change(cycle_id, status);
    if (indicator_state.get_value((status & warning_indicator_requested) != 0)) {
        status &= static_cast<std::uint8_t>(~warning_indicator_requested);
        restart_aging();
    }
    // The short circuit keeps the aging counter from advancing without a memory entry. An event
    // that ages loses its confirmed bit and failure count at once, yet the DTC is cleared only
    // when all its events have aged.
    if (dtc && dtc->has_memory_entry() && aging_counter.on_cycle_end(cycle_id, status)) {
        failure_cycle_counter = 0;
        status &= static_cast<std::uint8_t>(~(confirmed_dtc | test_failed_since_last_clear));
        if (dtc->are_all_events_aged()) {
            dtc->clear(true);
        }
    }
    // Pending falls only after a cycle in which the test completed and did not fail: 0x2C loses
    // 0x04, while 0x6C, not tested in this cycle, keeps it.
    if (cycle_id == config.operation_cycle_id) {
        constexpr std::uint8_t tested_or_failed =
            test_failed_this_operation_cycle | test_not_completed_this_operation_cycle;
        if ((status & tested_or_failed) == 0) {
            status &= static_cast<std::uint8_t>(~pending_dtc);
            // A count at the threshold stays. Starting again from 0 with a threshold above 1, a
            // confirmed event would lose its confirmed bit at the next failure.
            if (failure_cycle_counter < failure_cycle_counter_threshold) {
                failure_cycle_counter = 0;
            }
        }
    }
}

// Resets status and counters when allowed. Otherwise the counters stay and, if so configured, only
// the bits for this cycle and since the last clear go back to not tested: 0x2F becomes 0x5D, with
// test_failed, pending and confirmed kept.
void Event::clear(bool allowed)
{
    const std::uint8_t old = status;
    if (allowed) {
        failure_cycle_counter = 0;
        indicator_state.notify_all();
        aging_counter.mark_aged();
        status = initial;
        occurrence_counter = 0;
        init_monitor(init_monitor_reason::cleared);
    } else if (config.clear_event_behavior == Clear_event_behavior::only_this_cycle_and_readiness) {
        status = static_cast<std::uint8_t>((status & ~0x22) | 0x50);
    }
    publish_if_changed(old);
}

void Event::init_monitor(std::uint8_t reason)
{
    if (monitor_proxy && monitor_proxy->is_monitor_available()) {
        monitor_proxy->InitMonitor(reason);
    }
}

Memory_entry_data Event::get_memory_entry_data()
{
    Memory_entry_data data;
    data.aging_counter = aging_counter.get_value();
    for (const auto& connection : config.connected_indicators) {
        data.healing_counters[connection.id] = indicator_state.entry(connection.id).get_healing_counter();
    }
    data.failure_cycle_counter = failure_cycle_counter;
    data.fault_detection_counter = get_fault_detection_counter();
    data.occurrence_counter = occurrence_counter;
    return data;
}

std::uint32_t Event::get_dtc_of_event(std::uint8_t dtc_format) const
{
    if (dtc == nullptr) {
        return 0;
    }
    if (dtc_format != 1) {
        OZ_DM_LOG_ERROR("DTCType Event::get_dtc_of_event : Unsupported DTCFormatType :" + std::to_string(dtc_format));
        return 0;
    }
    std::uint32_t number = 0;
    return dtc->get_dtc_number(number) ? number : 0;
}

// Without a configured aging counter, an event that is not confirmed counts as aged.
bool Event::is_aged() const
{
    if (aging_counter.is_configured()) {
        return aging_counter.reached();
    }
    return (status & confirmed_dtc) == 0;
}

void Event::on_enable_condition_group_changed(bool fulfilled)
{
    if (fulfilled) {
        init_monitor(init_monitor_reason::reenabled);
    }
}

void Event::on_storage_condition_group_changed(bool fulfilled)
{
    if (fulfilled && storage_report_dropped) {
        init_monitor(init_monitor_reason::storage_reenabled);
        storage_report_dropped = false;
    }
}

void Event::add_administrative_data_handler(Event_administrative_data_handler& handler)
{
    handlers.push_back(&handler);
}

// Handlers run in registration order, here and in deserialize_administrative_data; reading in
// another order would give values to the wrong handler.
void Event::serialize_administrative_data(foundation::serialize::Serialized_data& out)
{
    for (auto* handler : handlers) {
        handler->serialize(out);
    }
}

void Event::deserialize_administrative_data(foundation::serialize::Serialized_data& in)
{
    for (auto* handler : handlers) {
        handler->deserialize(in);
    }
}

} // namespace oz::dm::dem
