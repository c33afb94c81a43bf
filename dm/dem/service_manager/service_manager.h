#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <unordered_map>
#include <vector>

#include "dem/service_manager/diagnostic_request_dcm_dem_interface.h"
#include "oz/dm/types.h"

namespace oz::dm::dem {

class Dtc;
class Memory_manager_dtc;
class Dem_thread_pool_interface;

using Memory_manager_map = std::unordered_map<std::uint32_t, Memory_manager_dtc>;

// The event manager's side of the UDS services 0x14, 0x19 and 0x85. Calls
// come from the communication core's threads: they only check the run state
// and the request there, and leave every read or change of DTCs to one task
// on pool 0, so that they never overlap the work of the event core.
class Service_manager final : public Diagnostic_request_dcm_dem_interface {
public:
    Service_manager() = default;
    Service_manager(const Service_manager&) = delete;
    Service_manager& operator=(const Service_manager&) = delete;

    void set_dtc_report_properties(const std::uint8_t* availability_mask,
                                   const Dem_dtc_translation_format_type* translation_format);
    void set_thread_pool(Dem_thread_pool_interface* pool) { thread_pool = pool; }
    void set_memory_managers(Memory_manager_map* managers) { memory_managers = managers; }

    // What events consult before they accept a monitor result.
    bool is_dtc_setting_on() const { return dtc_setting_on.load(std::memory_order_acquire) != 0; }

    std::future<bool> control_dtc_settings(bool enable) override;
    std::future<Dem_report_dtc_return_type> report_number_of_dtc(const Dem_dtc_filter_type& filter,
                                                                 std::uint16_t& count) override;
    std::future<Dem_report_dtc_return_type>
    report_dtc_list(const Dem_dtc_filter_type& filter, std::vector<Dem_dtc_and_status_record_type>& records) override;
    std::future<Dem_clear_dtc_return_type> clear_dtc(const Dem_dtc_selection_type& selection) override;
    std::future<Dem_extended_data_return_type>
    get_extended_data(const Dem_extended_data_request_type& request,
                      std::vector<Dem_extended_data_record_type>& records) override;
    std::uint8_t get_dtc_status_availability_mask() override;
    std::uint8_t get_dtc_translation_format() override;

    // Publishes a change of the DTC setting (0 on, 1 off); empty without a
    // DiagnosticServer instance. Assigned once during the configuration.
    std::function<void(types::ControlDtcStatusType)> control_dtc_status_notifier;

private:
    bool is_running() const;
    Memory_manager_dtc* find_memory(std::uint16_t origin) const;
    void apply_dtc_setting(bool enable);

    Dem_thread_pool_interface* thread_pool = nullptr;
    Memory_manager_map* memory_managers = nullptr;
    const std::uint8_t* dtc_status_availability_mask = nullptr;
    const Dem_dtc_translation_format_type* dtc_translation_format = nullptr;
    // Written only by control tasks on pool 0; events read it there too, the
    // atomic keeps other readers (tests, the DEM) well defined.
    std::atomic<std::uint8_t> dtc_setting_on{1};
};

} // namespace oz::dm::dem
