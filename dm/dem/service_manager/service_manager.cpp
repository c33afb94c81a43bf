#include "dem/service_manager/service_manager.h"

#include <string>
#include <utility>

#include "dem/dtc/dtc.h"
#include "dem/memory_manager/memory_manager_dtc.h"
#include "dem/thread_pools/dem_thread_pool_interface.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem {

namespace {

constexpr std::uint8_t uds_dtc_format = 1;

bool matches(const Dtc& dtc, const Dem_dtc_filter_type& filter)
{
    std::uint32_t number = 0;
    if (filter.status_mask != 0 && (dtc.get_status() & filter.status_mask) == 0) {
        return false;
    }
    if (filter.severity_filter && dtc.get_severity() != filter.severity) {
        return false;
    }
    return dtc.get_dtc_number(number);
}

// The checks that counting and listing share; logs and sets a refusal.
template <typename Refuse>
Memory_manager_dtc* check_report(const char* operation, bool running, const Dem_dtc_filter_type& filter,
                                 Memory_manager_dtc* memory, Refuse&& refuse)
{
    const std::string prefix = std::string("DM->DEM ") + operation + " service is finished with failure: ";
    if (!running) {
        OZ_DM_LOG_INFO(prefix + "dem_not_ok");
        refuse(Dem_report_dtc_return_type::dem_not_ok);
        return nullptr;
    }
    if (filter.dtc_format != uds_dtc_format) {
        OZ_DM_LOG_INFO(prefix + "dem_invalid_dtc_format");
        refuse(Dem_report_dtc_return_type::dem_invalid_dtc_format);
        return nullptr;
    }
    if (memory == nullptr) {
        OZ_DM_LOG_INFO(prefix + "dem_wrong_dtcorigin");
        refuse(Dem_report_dtc_return_type::dem_wrong_dtcorigin);
        return nullptr;
    }
    return memory;
}

} // namespace

void Service_manager::set_dtc_report_properties(const std::uint8_t* availability_mask,
                                                const Dem_dtc_translation_format_type* translation_format)
{
    dtc_status_availability_mask = availability_mask;
    dtc_translation_format = translation_format;
}

bool Service_manager::is_running() const { return thread_pool != nullptr && dem::is_running(*thread_pool); }

Memory_manager_dtc* Service_manager::find_memory(std::uint16_t origin) const
{
    if (memory_managers == nullptr) {
        return nullptr;
    }
    for (auto& [id, memory] : *memory_managers) {
        if (memory.get_memory_origin() == origin) {
            return &memory;
        }
    }
    return nullptr;
}

void Service_manager::apply_dtc_setting(bool enable)
{
    const bool on = is_dtc_setting_on();
    if (enable && !on) {
        if (control_dtc_status_notifier) {
            control_dtc_status_notifier(types::ControlDtcStatusType::kDTCSettingOn);
        }
        dtc_setting_on.store(1, std::memory_order_release);
        // Results reported while the setting was off were dropped: every
        // monitor is asked to report afresh.
        for (auto& [id, memory] : *memory_managers) {
            std::list<Dtc*> dtcs;
            memory.get_all_dtcs(dtcs);
            for (auto* dtc : dtcs) {
                dtc->reenable_monitors();
            }
        }
    } else if (!enable && on) {
        if (control_dtc_status_notifier) {
            control_dtc_status_notifier(types::ControlDtcStatusType::kDTCSettingOff);
        }
        dtc_setting_on.store(0, std::memory_order_release);
    }
}

std::future<bool> Service_manager::control_dtc_settings(bool enable)
{
    OZ_DM_LOG_INFO("DM->DEM control_dtc_settings service is started.");
    std::promise<bool> promise;
    auto result = promise.get_future();
    if (!is_running()) {
        OZ_DM_LOG_INFO("DM->DEM control_dtc_settings service ignored (DEM is preparing for shutdown).");
        promise.set_value(false);
        return result;
    }
    thread_pool->post_task(Dem_task{task_id::control_dtc_settings,
                                    [this, enable, promise = std::move(promise)]() mutable {
                                        apply_dtc_setting(enable);
                                        OZ_DM_LOG_INFO(
                                            "DM->DEM control_dtc_settings service is finished with success.");
                                        promise.set_value(true);
                                    },
                                    true});
    return result;
}

std::future<Dem_report_dtc_return_type> Service_manager::report_number_of_dtc(const Dem_dtc_filter_type& filter,
                                                                              std::uint16_t& count)
{
    OZ_DM_LOG_INFO("DM->DEM report_number_of_dtc service is started.");
    std::promise<Dem_report_dtc_return_type> promise;
    auto result = promise.get_future();
    const bool running = is_running();
    auto* memory =
        check_report("report_number_of_dtc", running, filter, running ? find_memory(filter.dtc_origin) : nullptr,
                     [&](Dem_report_dtc_return_type code) { promise.set_value(code); });
    if (memory == nullptr) {
        return result;
    }
    std::list<Dtc*> selected;
    if (!memory->select_dtcs(all_dtcs, selected)) {
        count = 0;
        OZ_DM_LOG_INFO("DM->DEM report_number_of_dtc service is finished with success.");
        promise.set_value(Dem_report_dtc_return_type::success);
        return result;
    }
    thread_pool->post_task(
        Dem_task{task_id::report_number_of_dtc,
                 [&filter, &count, selected = std::move(selected), promise = std::move(promise)]() mutable {
                     std::uint16_t matching = 0;
                     for (const auto* dtc : selected) {
                         if (matches(*dtc, filter)) {
                             ++matching;
                         }
                     }
                     count = matching;
                     OZ_DM_LOG_INFO("DM->DEM report_number_of_dtc service is finished with success.");
                     promise.set_value(Dem_report_dtc_return_type::success);
                 },
                 true});
    return result;
}

std::future<Dem_report_dtc_return_type>
Service_manager::report_dtc_list(const Dem_dtc_filter_type& filter,
                                 std::vector<Dem_dtc_and_status_record_type>& records)
{
    OZ_DM_LOG_INFO("DM->DEM report_dtc_list service is started.");
    std::promise<Dem_report_dtc_return_type> promise;
    auto result = promise.get_future();
    const bool running = is_running();
    auto* memory = check_report("report_dtc_list", running, filter, running ? find_memory(filter.dtc_origin) : nullptr,
                                [&](Dem_report_dtc_return_type code) { promise.set_value(code); });
    if (memory == nullptr) {
        return result;
    }
    std::list<Dtc*> selected;
    if (!memory->select_dtcs(all_dtcs, selected)) {
        OZ_DM_LOG_INFO("DM->DEM report_dtc_list service is finished with success.");
        promise.set_value(Dem_report_dtc_return_type::success);
        return result;
    }
    thread_pool->post_task(
        Dem_task{task_id::report_dtc_list,
                 [&filter, &records, selected = std::move(selected), promise = std::move(promise)]() mutable {
                     std::vector<Dem_dtc_and_status_record_type> listed;
                     for (const auto* dtc : selected) {
                         if (!matches(*dtc, filter)) {
                             continue;
                         }
                         Dem_dtc_and_status_record_type record;
                         dtc->get_dtc_number(record.dtc);
                         record.status = dtc->get_status();
                         if (filter.severity_filter) {
                             record.severity = dtc->get_severity();
                             record.functional_unit = dtc->get_functional_unit();
                         }
                         listed.push_back(record);
                     }
                     records = std::move(listed);
                     OZ_DM_LOG_INFO("DM->DEM report_dtc_list service is finished with success.");
                     promise.set_value(Dem_report_dtc_return_type::success);
                 },
                 true});
    return result;
}

std::future<Dem_clear_dtc_return_type> Service_manager::clear_dtc(const Dem_dtc_selection_type& selection)
{
    OZ_DM_LOG_INFO("DM->DEM clear_dtc service is started.");
    auto refuse = [](Dem_clear_dtc_return_type code) {
        std::promise<Dem_clear_dtc_return_type> promise;
        promise.set_value(code);
        return promise.get_future();
    };
    if (!is_running()) {
        OZ_DM_LOG_INFO("DM->DEM clear_dtc service is finished with failure: dem_not_ok");
        return refuse(Dem_clear_dtc_return_type::dem_not_ok);
    }
    auto* memory = find_memory(selection.dtc_origin);
    if (memory == nullptr) {
        OZ_DM_LOG_INFO("DM->DEM clear_dtc service is finished with failure: dem_wrong_dtcorigin.");
        return refuse(Dem_clear_dtc_return_type::dem_wrong_dtcorigin);
    }
    return memory->clear_dtc_from_service_manager(selection);
}

std::future<Dem_extended_data_return_type>
Service_manager::get_extended_data(const Dem_extended_data_request_type& request,
                                   std::vector<Dem_extended_data_record_type>& records)
{
    OZ_DM_LOG_INFO("DM->DEM get_extended_data service is started.");
    std::promise<Dem_extended_data_return_type> promise;
    auto result = promise.get_future();
    auto refuse = [&](Dem_extended_data_return_type code, const char* name) {
        OZ_DM_LOG_INFO(std::string("DM->DEM get_extended_data service is finished with failure: ") + name + ".");
        promise.set_value(code);
        return std::move(result);
    };
    if (!is_running()) {
        return refuse(Dem_extended_data_return_type::dem_not_ok, "dem_not_ok");
    }
    if (request.dtc_format != uds_dtc_format) {
        return refuse(Dem_extended_data_return_type::dem_invalid_dtc_format, "dem_invalid_dtc_format");
    }
    auto* memory = find_memory(request.dtc_origin);
    if (memory == nullptr) {
        return refuse(Dem_extended_data_return_type::dem_wrong_dtcorigin, "dem_wrong_dtcorigin");
    }
    std::list<Dtc*> selected;
    if (!memory->select_dtcs(request.dtc, selected)) {
        return refuse(Dem_extended_data_return_type::dem_not_ok, "dem_not_ok");
    }
    thread_pool->post_task(Dem_task{
        task_id::get_extended_data,
        [&request, &records, selected = std::move(selected), promise = std::move(promise)]() mutable {
            records.clear();
            auto code = Dem_extended_data_return_type::success;
            // Asked for all DTCs or a group, the answer holds those that have
            // the record; a DTC asked by its own number must have it.
            bool any_contributed = false;
            for (auto* dtc : selected) {
                bool contributed = false;
                std::uint32_t number = 0;
                if (dtc->get_dtc_number(number)) {
                    for (const auto& record : dtc->get_records()) {
                        const std::uint8_t record_number = record.config->record_number;
                        if (request.record_number != 0xFF && request.record_number != record_number) {
                            continue;
                        }
                        Dem_extended_data_record_type entry{.dtc = number, .status = dtc->get_status(), .data = {}};
                        if (dtc->is_stored()) {
                            entry.data.push_back(record_number);
                            const auto bytes = dtc->get_record_data(record);
                            entry.data.insert(entry.data.end(), bytes.begin(), bytes.end());
                        }
                        records.push_back(std::move(entry));
                        contributed = true;
                    }
                }
                any_contributed = any_contributed || contributed;
                if (!contributed && number == request.dtc) {
                    code = Dem_extended_data_return_type::dem_not_ok;
                    break;
                }
            }
            if (!any_contributed) {
                code = Dem_extended_data_return_type::dem_not_ok;
            }
            if (code != Dem_extended_data_return_type::success) {
                OZ_DM_LOG_INFO("DM->DEM get_extended_data service is finished with failure: dem_not_ok.");
                records.clear();
                promise.set_value(code);
                return;
            }
            OZ_DM_LOG_INFO("DM->DEM get_extended_data service is finished");
            promise.set_value(code);
        },
        true});
    return result;
}

std::uint8_t Service_manager::get_dtc_status_availability_mask()
{
    return dtc_status_availability_mask != nullptr ? *dtc_status_availability_mask : 0;
}

std::uint8_t Service_manager::get_dtc_translation_format()
{
    return dtc_translation_format != nullptr ? *dtc_translation_format : 0;
}

} // namespace oz::dm::dem
