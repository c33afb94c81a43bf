#include "dem/dem/dem.h"

#include <exception>
#include <stdexcept>

#include "oz/dm/foundation/logging.h"
#include "oz/plk/json/checked_get.h"

namespace oz::dm::dem {

using foundation::serialize::Serialized_data;

DEM::DEM() { thread_pools.bind(&state); }

DEM::~DEM()
{
    // Workers must be gone before the objects their tasks point to.
    thread_pools.stop_pools();
}

void DEM::set_persistency(foundation::persistency::Persistency_interface& storage) { persistency = &storage; }

void DEM::set_config(const nlohmann::json& dem)
{
    OZ_DM_LOG_INFO("DM->DEM initialization...");
    auto on_error = [this](const std::string& message) {
        OZ_DM_LOG_ERROR(message);
        if (persistency_access_record.key.empty()) {
            record_configuration_error(message);
        }
    };
    try {
        config = dem;
        occurrence_counter_on_test_failed =
            config["occurrence_counter_processing"].get<std::string>() != "CONFIRMED_DTC_BIT";
        if (setup_config == nullptr) {
            throw std::logic_error("no configuration builder for the dem section");
        }
        setup_config->setup(config, *this);
        OZ_DM_LOG_INFO("DEM configuration complete");
        setup_persistency_data();
        OZ_DM_LOG_INFO("DEM persistency data restored");
        // Only now, so that readers see the restored content.
        offer_memory_services();
        state.store(Dem_state::running, std::memory_order_release);
        initialized.store(true, std::memory_order_release);
        thread_pools.start_pools();
        OZ_DM_LOG_INFO("DEM treadpools started");
        fetch_pending_monitor_results();
        OZ_DM_LOG_INFO("DM->DEM initialization successfully finished");
    } catch (const std::out_of_range& error) {
        on_error(std::string("DEM::set_config: Caught a \"") + error.what() + "\" exception. Out of range error! ");
    } catch (const std::exception& error) {
        on_error(std::string("DEM::set_config: Caught a \"") + error.what() + "\" exception! ");
    } catch (...) {
        on_error("DEM::set_config: Caught an unknown exception! ");
    }
}

void DEM::setup_persistency_data()
{
    OZ_DM_LOG_INFO("DEM::setup_persistency_data");
    try {
        if (persistency) {
            crc_version = oz::plk::json::checked_get<std::uint32_t>(config["crc_version_number"], "crc_version_number");
            OZ_DM_LOG_INFO("DEM::setup_persistency, crc_version:" + std::to_string(crc_version));
            Serialized_data stored;
            if (read_record(*persistency, crc_key, stored, persistency_access_record)) {
                std::uint32_t stored_crc = 0;
                stored.deserialize(stored_crc);
                if (stored_crc != crc_version) {
                    reset_persistency_data(crc_version);
                }
            } else {
                reset_persistency_data(crc_version);
            }
        }
        init_memory_managers();
    } catch (const Persistency_read_error& error) {
        // The storage could not be read: what it holds is unknown, not
        // absent, so it is left as it is and nothing is written over it.
        const std::string message =
            std::string("DEM::setup_persistency_data: Caught a \"") + error.what() + "\" exception! ";
        OZ_DM_LOG_ERROR(message);
        record_persistency_error(message, false);
        throw;
    } catch (const std::out_of_range& error) {
        const std::string message = std::string("DEM::setup_persistency_data: Caught an out of range exception: \"") +
            error.what() + "\" exception! ";
        OZ_DM_LOG_ERROR(message);
        record_persistency_error(message, true);
        throw;
    } catch (const std::exception& error) {
        const std::string message =
            std::string("DEM::setup_persistency_data: Caught a \"") + error.what() + "\" exception! ";
        OZ_DM_LOG_ERROR(message);
        record_persistency_error(message, true);
        throw;
    }
    OZ_DM_LOG_INFO("DEM::setup_persistency_data complete");
}

void DEM::remove_own_keys()
{
    // The storage is shared with the diagnostic communication core: only the
    // keys this configuration would read are removed.
    std::vector<std::string> keys{crc_key, initialization_error_key, Memory_manager_uds_status_byte::key,
                                  Memory_manager_operation_cycle::key};
    for (auto& key : administrative_data_memory.own_keys()) {
        keys.push_back(std::move(key));
    }
    for (auto& [id, memory] : own_objects.memory_managers) {
        for (auto& key : memory.own_keys()) {
            keys.push_back(std::move(key));
        }
    }
    for (const auto& key : keys) {
        persistency->remove_data(key);
    }
}

void DEM::reset_persistency_data(std::uint32_t crc)
{
    if (persistency == nullptr) {
        return;
    }
    OZ_DM_LOG_INFO("DEM::reset_persistency_data");
    remove_own_keys();
    Serialized_data record;
    record.serialize(crc);
    persistency->set_data(crc_key, record);
    persistency->flush().get();
    OZ_DM_LOG_INFO("DEM::reset_persistency_data completed");
}

void DEM::init_memory_managers()
{
    OZ_DM_LOG_INFO("DEM::init_memory_managers");
    administrative_data_memory.init(persistency_access_record);
    uds_status_byte_memory.init(persistency_access_record);
    operation_cycle_memory.init(persistency_access_record);
    for (auto& [id, memory] : own_objects.memory_managers) {
        memory.init(persistency_access_record);
    }
    // DTCs without a stored entry were not re-derived by their event memory;
    // their byte must still follow the restored event bytes, or the next
    // announcement would report a wrong old status.
    for (auto& [id, dtc] : own_objects.dtcs) {
        dtc.rederive_status();
    }
    OZ_DM_LOG_INFO("DEM::init_memory_managers complete");
}

void DEM::record_configuration_error(const std::string& text)
{
    initialization_error = text + "Error occured during reading from configuration. " +
        "Error is irrecuperable, please check the configuration file!";
    write_initialization_error();
}

void DEM::record_persistency_error(const std::string& text, bool reset_storage)
{
    if (reset_storage) {
        reset_persistency_data(crc_version);
    }
    initialization_error = text +
        "Error occured during persistency usage: " + "Key read: " + persistency_access_record.key +
        " Value read: " + persistency_access_record.value;
    write_initialization_error();
}

void DEM::write_initialization_error()
{
    // Without a storage the text stays in memory for the shutdown's log line.
    if (persistency == nullptr) {
        return;
    }
    Serialized_data record;
    record.serialize(std::vector<std::uint8_t>(initialization_error.begin(), initialization_error.end()));
    persistency->set_data(initialization_error_key, record);
    persistency->flush().get();
}

void DEM::retention()
{
    OZ_DM_LOG_INFO("DM->DEM PRE-shutdown requested ...");
    const Dem_state now = state.load(std::memory_order_acquire);
    if (now == Dem_state::preparing_for_shutdown) {
        OZ_DM_LOG_WARN("DM->DEM retention call ignored (DEM is already preparing for shutdown).");
    } else if (now == Dem_state::shut_down) {
        // The pools are stopped: a barrier marker would never run.
        OZ_DM_LOG_WARN("DM->DEM retention call ignored (DEM is shut down).");
    } else if (initialized.load(std::memory_order_acquire)) {
        OZ_DM_LOG_INFO("During this run no initialization error occured");
        state.store(Dem_state::preparing_for_shutdown, std::memory_order_release);
        prepare_for_shutdown();
    } else {
        OZ_DM_LOG_ERROR("Initialization error: " + initialization_error + " was written in persistency.");
        OZ_DM_LOG_WARN("DM->DEM retention called while DEM is uninitialized.");
    }
    OZ_DM_LOG_INFO("DM->DEM PRE-shutdown finished ...");
}

void DEM::prepare_for_shutdown()
{
    for (auto& [id, cycle] : own_objects.operation_cycles) {
        cycle.post_automatic_end(thread_pools.pool(0));
    }
    thread_pools.wait_for_counted_tasks();
    if (persistency && !persistency->is_initialized()) {
        persistency->init();
        if (persistency->is_initialized()) {
            crc_version = oz::plk::json::checked_get<std::uint32_t>(config["crc_version_number"], "crc_version_number");
            reset_persistency_data(crc_version);
        }
    }
    for (auto& [id, memory] : own_objects.memory_managers) {
        memory.write_back();
    }
    operation_cycle_memory.write_back();
    administrative_data_memory.write_back();
    uds_status_byte_memory.write_back();
    OZ_DM_LOG_INFO("DEM all data sent to persistency");
}

void DEM::offer_memory_services()
{
    for (auto& [id, wrapper] : own_objects.diagnostic_memory_wrappers.by_id) {
        if (wrapper->has_skeleton()) {
            wrapper->offer_service();
        }
    }
    for (auto& [id, wrapper] : own_objects.dtc_information_wrappers.by_id) {
        if (wrapper->has_skeleton()) {
            wrapper->offer_service();
        }
    }
}

void DEM::stop_services()
{
    auto& o = own_objects;
    for (auto& proxy : o.monitor_proxies.all) {
        proxy->stop_discovery();
    }
    for (auto& proxy : o.data_element_proxies.all) {
        proxy->stop_discovery();
    }
    auto stop = [](auto& table) {
        for (auto& wrapper : table.all) {
            if (wrapper->has_skeleton()) {
                wrapper->stop_offer_service();
            }
        }
    };
    stop(o.diagnostic_memory_wrappers);
    stop(o.dtc_information_wrappers);
    stop(o.operation_cycle_wrappers);
    stop(o.indicator_wrappers);
    stop(o.diagnostic_event_wrappers);
    stop(o.clear_condition_wrappers);
    stop(o.enable_condition_wrappers);
    if (o.diagnostic_server && o.diagnostic_server->has_skeleton()) {
        o.diagnostic_server->stop_offer_service();
    }
}

void DEM::set_restored_flags()
{
    administrative_data_memory.set_restored();
    uds_status_byte_memory.set_restored();
    operation_cycle_memory.set_restored();
    for (auto& [id, memory] : own_objects.memory_managers) {
        memory.set_restored();
    }
}

void DEM::fetch_pending_monitor_results()
{
    for (auto& handler : own_objects.monitor_receive_handlers) {
        handler.on_notification(thread_pools.pool(0));
    }
}

void DEM::resume()
{
    OZ_DM_LOG_INFO("DM->DEM resume requested ...");
    if (!initialized.load(std::memory_order_acquire)) {
        OZ_DM_LOG_ERROR("DM->DEM resume not executed because DEM was not initialized successfully");
        state.store(Dem_state::not_initialized, std::memory_order_release);
    } else if (state.load(std::memory_order_acquire) == Dem_state::preparing_for_shutdown) {
        thread_pools.drain_pool();
        thread_pools.rearm();
        for (auto& [id, cycle] : own_objects.operation_cycles) {
            cycle.post_autostart(thread_pools.pool(0));
        }
        set_restored_flags();
        state.store(Dem_state::running, std::memory_order_release);
        fetch_pending_monitor_results();
    } else {
        OZ_DM_LOG_WARN("DM->DEM resume call ignored (DEM resume was called without a previous retention call.");
    }
    OZ_DM_LOG_INFO("DM->DEM resume finished ...");
}

void DEM::shutdown()
{
    OZ_DM_LOG_INFO("DM->DEM shutdown requested ...");
    const Dem_state previous = state.load(std::memory_order_acquire);
    state.store(Dem_state::shut_down, std::memory_order_release);
    if (initialized.load(std::memory_order_acquire)) {
        OZ_DM_LOG_INFO("During this run no initialization error occured");
    } else {
        OZ_DM_LOG_ERROR("Initialization error: " + initialization_error + " was written in persistency.");
    }
    if (previous != Dem_state::not_initialized) {
        OZ_DM_LOG_INFO("DM->DEM unregister proxy and skeletons ...");
        if (previous == Dem_state::running) {
            prepare_for_shutdown();
        } else if (previous == Dem_state::preparing_for_shutdown) {
            thread_pools.drain_pool();
        }
        OZ_DM_LOG_INFO("DM->DEM unregister proxy and skeletons ...");
        stop_services();
        OZ_DM_LOG_INFO("DM->DEM shut-down thread-pool manager ...");
        thread_pools.stop_pools();
    }
    OZ_DM_LOG_INFO("DM->DEM shutdown finished ...");
}

} // namespace oz::dm::dem
