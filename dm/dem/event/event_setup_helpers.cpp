/*
 * Builds the events from the diagnostic_event section of the JSON configuration and ties them to
 * the rest of the DEM. Each entry is parsed into an Event_config, the event is created in place,
 * and then it is bound to its memories, groups, DTC, cycles, indicators, skeleton and monitor
 * proxy. These are looked up by id, so they and the aging settings have to be set up before the
 * events.
 */
#include <utility>

#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

namespace {

// A missing value takes the default silently. An unknown one is logged and takes the same default,
// so a typing error does not stop the setup.
Clear_event_behavior clear_event_behavior_of(const nlohmann::json& entry)
{
    const auto text = optional<std::string>(entry, "clear_event_behavior");
    if (!text || *text == "NO_STATUS_BYTE_CHANGE") {
        return Clear_event_behavior::no_status_byte_change;
    }
    if (*text == "ONLY_THIS_CYCLE_AND_READINESS") {
        return Clear_event_behavior::only_this_cycle_and_readiness;
    }
    OZ_DM_LOG_ERROR("clear_event_behavior has invalid value");
    return Clear_event_behavior::no_status_byte_change;
}

void check_event_clear_allowed(const nlohmann::json& entry)
{
    const auto text = optional<std::string>(entry, "event_clear_allowed");
    if (text && *text != "ALWAYS" && *text != "REQUIRES_CALLBACK_EXECUTION") {
        OZ_DM_LOG_ERROR("event_clear_allowed has invalid value");
    }
}

void connect_monitor_proxy(Event& event, Dem_objects& objects, Dem_thread_pool_interface& pool0)
{
    // An unknown proxy id is no error here: the event stays without a monitor, and init_monitor
    // then does nothing.
    const auto found = objects.monitor_proxies.by_id.find(event.get_config().monitor_proxy_id);
    if (found == objects.monitor_proxies.by_id.end()) {
        return;
    }
    auto* proxy = found->second;
    event.set_monitor_proxy(proxy);
    // One handler per proxy: each notification is read once for all its events.
    for (auto& shared : objects.monitor_receive_handlers) {
        if (&shared.monitor() == proxy) {
            shared.add_event(event);
            return;
        }
    }
    // The callback keeps a reference to this element, so the container must not move its elements
    // when handlers for later proxies are added.
    auto& handler = objects.monitor_receive_handlers.emplace_back(*proxy, event);
    // Registered before discovery starts, so that the handler is in place when the service is
    // found.
    proxy->add_receive_handler([&handler, &pool0] { handler.on_notification(pool0); });
    proxy->start_discovery();
}

} // namespace

Event_config Setup_config::setup_event_config(const nlohmann::json& entry)
{
    Event_config config;
    config.id = required<std::uint32_t>(entry, "id");
    config.clear_event_behavior = clear_event_behavior_of(entry);
    config.connected_indicators = setup_connected_indicator_vector_config(entry);
    check_event_clear_allowed(entry);
    // The default of 1 confirms the DTC at the first failure.
    config.failure_cycle_counter_threshold =
        optional_or<std::uint8_t>(entry, "event_failure_cycle_counter_threshold", 1);
    config.dtc_id = optional<std::uint32_t>(entry, "diagnostic_trouble_code_uds_id");
    config.operation_cycle_id = required<std::uint32_t>(entry, "diagnostic_operation_cycle_id");
    config.enable_condition_group_id = optional<std::uint32_t>(entry, "diagnostic_enable_condition_group_id");
    config.storage_condition_group_id = optional<std::uint32_t>(entry, "diagnostic_storage_condition_group_id");
    config.monitor_proxy_id = required<std::uint32_t>(entry, "diagnostic_monitor_proxy_id");
    config.event_skeleton_id = optional<std::uint32_t>(entry, "diagnostic_event_skeleton_id");
    return config;
}

void Setup_config::setup_events(const nlohmann::json& dem, DEM& dem_component)
{
    auto& o = dem_component.objects();
    auto& pools = dem_component.get_thread_pools();
    OZ_DM_LOG_INFO("DEM::setup_events_vector");
    // No section is an empty one: its summary still tells that nothing was
    // configured rather than nothing logged.
    static const nlohmann::json no_events = nlohmann::json::array();
    const auto* found = find_section(dem, "diagnostic_event");
    const auto& section = found != nullptr ? *found : no_events;
    std::uint16_t count = 0;
    const auto total = for_each_entry(section, [&](const nlohmann::json& entry) {
        Event_config config = setup_event_config(entry);
        if (o.events.contains(config.id)) {
            return; // the first event of an id stays; the summary shows the skipped one
        }
        // Aging is configured on the DTC, not on the event, so an event without a DTC is built
        // with null.
        const Aging_config* aging = nullptr;
        if (config.dtc_id) {
            if (const auto aging_id = o.dtcs.at(*config.dtc_id).get_props().aging) {
                aging = &o.aging_configs.at(*aging_id);
            }
        }
        // Copied because config is moved into the event by the next statement; from then on the
        // settings are read back from the event.
        const auto id = config.id;
        auto& event = o.events.try_emplace(id, std::move(config), aging).first->second;
        const auto& settings = event.get_config();
        dem_component.get_administrative_data_memory().add_event(&event);
        dem_component.get_uds_status_byte_memory().add_event(&event);
        event.set_occurrence_counter_processing(dem_component.get_occurrence_counter_processing());
        // The event files itself with its groups.
        if (settings.enable_condition_group_id) {
            event.set_enable_condition_group(&o.enable_condition_groups.at(*settings.enable_condition_group_id));
        }
        if (settings.storage_condition_group_id) {
            event.set_storage_condition_group(&o.storage_condition_groups.at(*settings.storage_condition_group_id));
        }
        // Before any cycle files the event: cycles file listeners under their DTC.
        if (settings.dtc_id) {
            o.dtcs.at(*settings.dtc_id).add_event(event, &pools.pool(0), &pools.pool(1));
        }
        auto& cycle = o.operation_cycles.at(settings.operation_cycle_id);
        event.set_operation_cycle(&cycle);
        // Without this, the event would not hear the end of an aging cycle that differs from its
        // own.
        if (aging != nullptr) {
            o.operation_cycles.at(static_cast<std::uint32_t>(aging->aging_cycle)).add_listener(event);
        }
        event.connect_indicators(o.warning_indicators_by_id);
        if (settings.event_skeleton_id) {
            // The order matters: the skeleton is created before it is used, gets the current
            // status from set_event_skeleton, and is offered last, so that clients do not find the
            // service before its status is set.
            auto* wrapper = o.diagnostic_event_wrappers.by_id.at(*settings.event_skeleton_id);
            wrapper->create_skeleton();
            wrapper->set_event(event, pools.pool(0));
            event.set_event_skeleton(wrapper);
            wrapper->offer_service();
        }
        connect_monitor_proxy(event, o, pools.pool(0));
        event.set_dtc_setting_callback(dem_component.dtc_setting_enabled());
        cycle.add_listener(event);
        // Healing cycles are set per indicator. An event of cycle 1 with an indicator that heals
        // in cycle 2 listens to both, and link_healing_cycle tells the indicator state which
        // connections cycle 2 heals.
        for (const auto& connection : settings.connected_indicators) {
            o.operation_cycles.at(connection.healing_cycle).add_listener(event);
            event.link_healing_cycle(connection.healing_cycle);
        }
        ++count;
    });
    // count leaves out repeated ids: entries with ids 5, 5 and 6 give 2, to be held against total.
    log_setup_status(count, total, "diagnostic events");
}

} // namespace oz::dm::dem::config
