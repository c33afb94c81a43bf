#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "dem/aging/aging_counter.h"
#include "dem/conditions/conditions.h"
#include "dem/dtc/dtc.h"
#include "dem/event/event.h"
#include "dem/extended_data_record/extended_data_record.h"
#include "dem/indicator/warning_indicator.h"
#include "dem/memory_manager/memory_manager_dtc.h"
#include "dem/memory_manager/memory_manager_event_data.h"
#include "dem/memory_manager/persistency_access.h"
#include "dem/monitor/monitor_receive_handler.h"
#include "dem/operation_cycle/operation_cycle.h"
#include "dem/service_manager/service_manager.h"
#include "dem/services_impl/service_wrappers.h"
#include "dem/thread_pools/dem_thread_pool_manager.h"
#include "oz/dm/foundation/runtime/components.h"

namespace oz::dm::dem {

class DEM;

// Builds every object of the "dem" section into the DEM: settings, cycles,
// indicators, conditions, DTCs, event memories and events, registered with
// the DEM's memory managers. Throws on a configuration error.
class Setup_config_interface {
public:
    virtual void setup(const nlohmann::json& dem_section, DEM& dem) = 0;

protected:
    ~Setup_config_interface() = default;
};

// Service wrappers or proxies of one kind: every configured one, and by id
// the first of each id.
template <typename T>
struct Wrapper_table {
    T& add(std::uint32_t id, std::unique_ptr<T> wrapper)
    {
        auto& added = *all.emplace_back(std::move(wrapper));
        by_id.try_emplace(id, &added);
        return added;
    }
    std::deque<std::unique_ptr<T>> all;
    std::unordered_map<std::uint32_t, T*> by_id;
};

// What the builder fills. Objects live in node-based maps and queues and are
// never removed while the DEM lives, so the pointers between them stay valid.
struct Dem_objects {
    std::unordered_map<std::uint32_t, Aging_config> aging_configs;
    std::unordered_map<std::uint32_t, Dtc_props> dtc_props;
    std::unordered_map<std::uint32_t, Extended_data_record_config> extended_data_records;
    std::unordered_map<std::uint32_t, Operation_cycle> operation_cycles;
    std::unordered_map<std::uint32_t, Memory_manager_dtc> memory_managers;
    std::unordered_map<std::uint32_t, Dtc> dtcs;
    std::unordered_map<std::uint32_t, Event> events;
    std::deque<Warning_indicator> warning_indicators;
    std::unordered_map<std::uint32_t, Warning_indicator*> warning_indicators_by_id;
    std::unordered_map<std::uint32_t, Enable_condition> enable_conditions;
    std::unordered_map<std::uint32_t, Enable_condition_group> enable_condition_groups;
    std::unordered_map<std::uint32_t, Storage_condition> storage_conditions;
    std::unordered_map<std::uint32_t, Storage_condition_group> storage_condition_groups;
    std::unordered_map<std::uint32_t, Clear_condition> clear_conditions;
    std::unordered_map<std::uint32_t, Clear_condition_group> clear_condition_groups;
    std::vector<std::uint32_t> uds_dtc_groups;
    Storage_trigger memory_entry_storage_trigger = Storage_trigger::test_failed;
    Clear_dtc_config clear_dtc_config;
    std::map<std::uint32_t, Dtc*> dtcs_by_number;
    std::uint8_t dtc_status_availability_mask = 0;
    Dem_dtc_translation_format_type dtc_translation_format = 1;
    std::unordered_map<std::uint32_t, std::uint8_t> internal_data_element_kinds;
    std::unordered_map<std::uint32_t, Internal_data_element_handler> internal_data_elements;
    // Before the proxies that call them, so that they outlive the proxies.
    std::deque<Monitor_receive_handler> monitor_receive_handlers;

    Wrapper_table<Operation_cycle_service_wrapper> operation_cycle_wrappers;
    Wrapper_table<Indicator_service_wrapper> indicator_wrappers;
    Wrapper_table<Diagnostic_event_service_wrapper> diagnostic_event_wrappers;
    Wrapper_table<Dtc_information_service_wrapper> dtc_information_wrappers;
    Wrapper_table<Diagnostic_event_memory_service_wrapper> diagnostic_memory_wrappers;
    Wrapper_table<Condition_service_wrapper> clear_condition_wrappers;
    Wrapper_table<Condition_service_wrapper> enable_condition_wrappers;
    Wrapper_table<Diagnostic_monitor_proxy> monitor_proxies;
    std::unique_ptr<Diagnostic_server_service_wrapper> diagnostic_server;
    Wrapper_table<Data_element_proxy> data_element_proxies;

    // External data element handlers by id, one map per data kind; the kind
    // an entry names selects the map a record looks in. After the proxies
    // that they read through, so that they go first.
    std::unordered_map<std::uint32_t, Data_element_kind> external_data_element_kinds;
    std::unordered_map<std::uint32_t, External_data_element_data_type_handler<std::uint8_t>> uint8_handlers;
    std::unordered_map<std::uint32_t, External_data_element_data_type_handler<std::uint16_t>> uint16_handlers;
    std::unordered_map<std::uint32_t, External_data_element_data_type_handler<std::uint32_t>> uint32_handlers;
    std::unordered_map<std::uint32_t, External_data_element_data_type_handler<std::vector<std::uint8_t>>>
        vector_uint8_handlers;
};

// The diagnostic event manager as one component of diagmand: the order in
// which its objects are built, restored, started, persisted and stopped, and
// its run state, which every request handler checks through the pools.
class DEM final : public foundation::runtime::Dem_component_if {
public:
    static constexpr const char* crc_key = "dem_config_crc_value";
    static constexpr const char* initialization_error_key = "initialization_error";

    DEM();
    ~DEM() override;
    DEM(const DEM&) = delete;
    DEM& operator=(const DEM&) = delete;

    void set_persistency(foundation::persistency::Persistency_interface& storage) override;
    void set_setup_config(Setup_config_interface* builder) { setup_config = builder; }
    // Returns normally whether the DEM came up or not.
    void set_config(const nlohmann::json& dem) override;
    void retention() override;
    void resume() override;
    void shutdown() override;

    Dem_state get_state() const { return state.load(std::memory_order_acquire); }
    bool is_initialized() const { return initialized.load(std::memory_order_acquire); }
    const std::string& get_initialization_error() const { return initialization_error; }

    // For the builder.
    Dem_objects& objects() { return own_objects; }
    Dem_thread_pool_manager& get_thread_pools() { return thread_pools; }
    foundation::persistency::Persistency_interface* get_persistency() { return persistency; }
    Memory_manager_administrative_data& get_administrative_data_memory() { return administrative_data_memory; }
    Memory_manager_uds_status_byte& get_uds_status_byte_memory() { return uds_status_byte_memory; }
    Memory_manager_operation_cycle& get_operation_cycle_memory() { return operation_cycle_memory; }
    const bool* get_occurrence_counter_processing() const { return &occurrence_counter_on_test_failed; }
    // The DTC setting switch every event consults; ControlDTCSetting turns it
    // through the service manager.
    std::function<bool()> dtc_setting_enabled()
    {
        return [this] { return service_manager.is_dtc_setting_on(); };
    }
    Service_manager& get_service_manager() { return service_manager; }

private:
    void setup_persistency_data();
    void reset_persistency_data(std::uint32_t crc);
    void remove_own_keys();
    void init_memory_managers();
    void record_configuration_error(const std::string& text);
    void record_persistency_error(const std::string& text, bool reset_storage);
    void write_initialization_error();
    void prepare_for_shutdown();
    void set_restored_flags();
    // Reads what every monitor sent while the DEM was not running: those
    // notifications were dropped, and the runtime notifies no more until the
    // proxy is read.
    void fetch_pending_monitor_results();
    void offer_memory_services();
    void stop_services();

    Dem_thread_pool_manager thread_pools;
    foundation::persistency::Persistency_interface* persistency = nullptr;
    Setup_config_interface* setup_config = nullptr;
    nlohmann::json config;
    Dem_objects own_objects;
    Memory_manager_administrative_data administrative_data_memory;
    Memory_manager_uds_status_byte uds_status_byte_memory;
    Memory_manager_operation_cycle operation_cycle_memory;
    std::atomic<Dem_state> state{Dem_state::not_initialized};
    std::atomic<bool> initialized{false};
    std::uint32_t crc_version = 0;
    std::string initialization_error;
    Persistency_access_record persistency_access_record;
    bool occurrence_counter_on_test_failed = true;
    Service_manager service_manager;
};

} // namespace oz::dm::dem
