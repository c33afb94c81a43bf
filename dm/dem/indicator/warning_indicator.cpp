#include "dem/indicator/warning_indicator.h"

#include "dem/dem/uds_status.h"
#include "dem/services_impl/indicator_skeleton_wrapper_interface.h"

namespace oz::dm::dem {

namespace {
constexpr std::uint8_t mixed_behaviours = 3;
}

Warning_indicator::Warning_indicator(const Warning_indicator_config& config) : config(config) {}

void Warning_indicator::update_status()
{
    std::uint8_t state = 0;
    for (const auto* request : requests) {
        if (request->is_healed()) {
            continue;
        }
        const std::uint8_t behavior = request->get_config().behavior;
        if (state == 0) {
            state = behavior;
        } else if (behavior != state) {
            state = mixed_behaviours;
        }
    }
    if (state == status) {
        return;
    }
    status = state;
    if (skeleton) {
        publish_status(state);
    }
}

void Warning_indicator::publish_status(std::uint8_t state) { skeleton->update_indicator_status(state); }

void Connected_indicator_state::bind(const Connected_indicator_config& connection, Warning_indicator& warning_indicator)
{
    config = &connection;
    indicator = &warning_indicator;
}

void Connected_indicator_state::set_healed(bool value)
{
    if (healed != value) {
        healed = value;
        indicator->update_status();
    }
}

void Connected_indicator_state::connect()
{
    healing_counter = indicator->get_threshold();
    healed = true;
}

void Connected_indicator_state::restore(std::uint8_t counter, bool healed_flag)
{
    healing_counter = counter;
    healed = has_no_healing_threshold() ? healed_flag : counter >= indicator->get_threshold();
    indicator->update_status();
}

bool Connected_indicator_state::check_healed()
{
    if (!healed && healing_counter >= indicator->get_threshold()) {
        set_healed(true);
    }
    return healed;
}

bool Connected_indicator_state::process_healing_cycle(std::uint8_t status)
{
    if ((status & uds_status::test_failed_this_operation_cycle) != 0) {
        healing_counter = 0;
        set_healed(false);
    } else if ((status & uds_status::test_not_completed_this_operation_cycle) == 0) {
        if (healing_counter < indicator->get_threshold()) {
            ++healing_counter;
        }
        check_healed();
    }
    return healed;
}

void Connected_indicator_state::reset()
{
    healing_counter = indicator->get_threshold();
    set_healed(true);
}

void Connected_indicator_state::activate()
{
    healing_counter = 0;
    set_healed(false);
}

void Event_condition_state::init(const std::vector<Connected_indicator_config>* list)
{
    connections = list;
    entries.clear();
    by_healing_cycle.clear();
    all_without_threshold = false;
    released = true;
}

bool Event_condition_state::connect_events(const std::unordered_map<std::uint32_t, Warning_indicator*>& indicators)
{
    all_without_threshold = true;
    if (connections == nullptr) {
        return all_without_threshold;
    }
    for (const auto& connection : *connections) {
        auto& state = entries[connection.id];
        auto* indicator = indicators.at(connection.diagnostic_indicator_id);
        state.bind(connection, *indicator);
        state.connect();
        indicator->add_request(state);
        all_without_threshold = all_without_threshold && indicator->get_threshold() == 0;
    }
    return all_without_threshold;
}

void Event_condition_state::add_healing_cycle(std::uint32_t cycle_id, std::uint32_t connection_id)
{
    by_healing_cycle[cycle_id].insert(&entries.at(connection_id));
}

void Event_condition_state::on_failed()
{
    for (auto& [id, state] : entries) {
        state.activate();
    }
}

bool Event_condition_state::update_all(bool indicator_requested)
{
    if (!indicator_requested) {
        released = true;
        return true;
    }
    bool all_healed = true;
    for (auto& [id, state] : entries) {
        all_healed = state.check_healed() && all_healed;
    }
    released = all_healed;
    return released;
}

void Event_condition_state::on_status_change(std::uint32_t cycle_id, std::uint8_t status)
{
    if ((status & uds_status::warning_indicator_requested) == 0 || entries.empty()) {
        return;
    }
    if (auto found = by_healing_cycle.find(cycle_id); found != by_healing_cycle.end()) {
        for (auto* state : found->second) {
            state->process_healing_cycle(status);
        }
    }
    if ((status & uds_status::test_failed_this_operation_cycle) != 0) {
        released = false;
        return;
    }
    released = true;
    for (const auto& [id, state] : entries) {
        released = released && state.is_healed();
    }
}

bool Event_condition_state::get_value(bool indicator_requested) const
{
    if (!indicator_requested || all_without_threshold) {
        return false;
    }
    return released;
}

void Event_condition_state::notify_all()
{
    for (auto& [id, state] : entries) {
        state.reset();
    }
}

} // namespace oz::dm::dem
