#include "dem/memory_manager/memory_manager_dtc.h"

#include <algorithm>
#include <stdexcept>

#include "dem/dtc/dtc.h"
#include "dem/thread_pools/dem_thread_pool_interface.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem {

using foundation::serialize::Serialized_data;

Memory_manager_dtc::Memory_manager_dtc(const Memory_manager_dtc_config& configuration,
                                       foundation::persistency::Persistency_interface* storage,
                                       const std::vector<std::uint32_t>* groups, const Clear_dtc_config& clear_config)
    : config(configuration), occurrence_order_key("occurence_order" + std::to_string(configuration.memory_origin)),
      persistency(storage), dtc_groups(groups), clear_behavior(clear_config.clear_dtc_behavior),
      clear_limitation(clear_config.clear_dtc_limitation)
{}

void Memory_manager_dtc::set_storage_refs(Dem_thread_pool_interface* first, Dem_thread_pool_interface* second)
{
    pool0 = first;
    pool1 = second;
}

void Memory_manager_dtc::set_number_of_stored_event_entries_updater(
    Diagnostic_event_memory_skeleton_wrapper_interface* wrapper)
{
    stored_entries_publisher = [wrapper](unsigned count) {
        wrapper->update_number_of_stored_events(static_cast<std::uint32_t>(count));
    };
}

void Memory_manager_dtc::add_dtc(Dtc* dtc)
{
    std::uint32_t number = 0;
    if (!dtc->get_dtc_number(number)) {
        return;
    }
    dtcs.try_emplace(number, dtc);
    std::lock_guard lock(entries_mutex);
    entry_states.try_emplace(dtc, entry_none);
}

void Memory_manager_dtc::get_all_dtcs(std::list<Dtc*>& out) const
{
    for (const auto& [number, dtc] : dtcs) {
        out.push_back(dtc);
    }
}

bool Memory_manager_dtc::select_dtcs(std::uint32_t value, std::list<Dtc*>& out) const
{
    const std::size_t before = out.size();
    if (value == all_dtcs) {
        get_all_dtcs(out);
        return out.size() != before;
    }
    if (dtc_groups) {
        const auto group = std::find(dtc_groups->begin(), dtc_groups->end(), value);
        if (group != dtc_groups->end()) {
            const std::uint32_t upper = std::next(group) != dtc_groups->end() ? *std::next(group) : all_dtcs;
            for (auto it = dtcs.upper_bound(value); it != dtcs.end() && it->first < upper; ++it) {
                out.push_back(it->second);
            }
            return out.size() != before;
        }
    }
    if (auto found = dtcs.find(value); found != dtcs.end()) {
        out.push_back(found->second);
    }
    return out.size() != before;
}

void Memory_manager_dtc::publish_count()
{
    // A memory without a DiagnosticEventMemory service has nobody to tell.
    if (stored_entries_publisher) {
        stored_entries_publisher(static_cast<unsigned>(occurrence_order.size()));
    }
}

void Memory_manager_dtc::set_persistency_state(Dtc* dtc, std::uint8_t state)
{
    std::lock_guard lock(entries_mutex);
    auto [entry, inserted] = entry_states.try_emplace(dtc, entry_none);
    const std::uint8_t previous = entry->second;
    std::uint32_t number = 0;
    const bool has_number = dtc->get_dtc_number(number);
    if (state != entry_none && previous == entry_none && has_number) {
        occurrence_order.push_back(number);
        publish_count();
    } else if (state == entry_none && previous != entry_none && has_number) {
        occurrence_order.remove(number);
        if (!clear_in_progress.load()) {
            publish_count();
        }
        if (persistency) {
            persistency->remove_data(record_key(number));
        } else {
            OZ_DM_LOG_WARN("Memory_manager_dtc::set_persistency_state: PM not available.");
        }
    }
    entry->second = state;
}

std::uint8_t Memory_manager_dtc::get_entry_state(Dtc* dtc) const
{
    std::lock_guard lock(entries_mutex);
    auto found = entry_states.find(dtc);
    return found == entry_states.end() ? entry_none : found->second;
}

std::vector<std::uint32_t> Memory_manager_dtc::get_occurrence_order() const
{
    std::lock_guard lock(entries_mutex);
    return {occurrence_order.begin(), occurrence_order.end()};
}

void Memory_manager_dtc::notify_dtc_status_changed(const Dtc_status_change& change)
{
    if (dtc_information) {
        dtc_information->send_dtc_status_changed(change);
    }
}

void Memory_manager_dtc::init(Persistency_access_record& access)
{
    OZ_DM_LOG_INFO("Memory_manager_dtc::init");
    std::lock_guard lock(entries_mutex);
    if (persistency) {
        for (const auto& [number, dtc] : dtcs) {
            Serialized_data record;
            if (read_record(*persistency, record_key(number), record, access)) {
                dtc->deserialize(record);
                entry_states[dtc] = entry_stored;
            }
        }
        Serialized_data order;
        if (read_record(*persistency, occurrence_order_key, order, access)) {
            std::list<std::uint32_t> numbers;
            order.deserialize(numbers);
            for (const auto number : numbers) {
                auto found = dtcs.find(number);
                // The order only names entries whose record was restored;
                // anything else would disagree with the entry states.
                if (found == dtcs.end()) {
                    OZ_DM_LOG_ERROR("Memory_manager_dtc::init: The persistence layout does not correspond to the JSON "
                                    "config.");
                    throw std::invalid_argument("The persistence layout does not correspond to the JSON config.");
                }
                if (entry_states[found->second] != entry_none &&
                    std::find(occurrence_order.begin(), occurrence_order.end(), number) == occurrence_order.end()) {
                    occurrence_order.push_back(number);
                }
            }
        }
        // Restored entries that the order does not name still count.
        for (const auto& [number, dtc] : dtcs) {
            if (entry_states[dtc] != entry_none &&
                std::find(occurrence_order.begin(), occurrence_order.end(), number) == occurrence_order.end()) {
                occurrence_order.push_back(number);
            }
        }
    }
    publish_count();
    restored = true;
    OZ_DM_LOG_INFO("Memory_manager_dtc::init complete");
}

void Memory_manager_dtc::write_back()
{
    std::lock_guard lock(entries_mutex);
    if (!restored) {
        return;
    }
    if (persistency) {
        for (const auto& [number, dtc] : dtcs) {
            auto& state = entry_states[dtc];
            if (state != entry_to_write) {
                continue;
            }
            Serialized_data record;
            dtc->serialize(record);
            persistency->set_data(record_key(number), record);
            state = entry_stored;
        }
        // An empty order is written too, so that an order of an earlier
        // retention cannot come back with entries that are gone.
        Serialized_data order;
        order.serialize(occurrence_order);
        persistency->set_data(occurrence_order_key, order);
    }
    restored = false;
}

std::vector<std::string> Memory_manager_dtc::own_keys() const
{
    std::vector<std::string> keys{occurrence_order_key};
    for (const auto& [number, dtc] : dtcs) {
        keys.push_back(record_key(number));
    }
    return keys;
}

bool Memory_manager_dtc::precondition_check(const Dem_dtc_selection_type& selection,
                                            std::promise<Dem_clear_dtc_return_type>& promise, std::list<Dtc*>& selected)
{
    auto refuse = [&promise](Dem_clear_dtc_return_type result, const std::string& line) {
        OZ_DM_LOG_INFO(line);
        promise.set_value(result);
        return false;
    };
    if (clear_limitation == 1 && selection.dtc != all_dtcs) {
        return refuse(Dem_clear_dtc_return_type::dem_wrong_dtc,
                      "DM->DEM clear_dtc service is finished with failure: dem_wrong_dtc.");
    }
    if (selection.dtc_format != 1) {
        return refuse(Dem_clear_dtc_return_type::dem_invalid_dtc_format,
                      "DM->DEM clear_dtc service is finished with failure: dem_invalid_dtc_format.");
    }
    if (!select_dtcs(selection.dtc, selected)) {
        return refuse(Dem_clear_dtc_return_type::dem_wrong_dtc,
                      "DM->DEM clear_dtc service is finished with failure: dem_wrong_dtc.");
    }
    if (pool0 == nullptr || !is_running(*pool0)) {
        OZ_DM_LOG_WARN("DM->DEM clear call ignored (DEM is not initialized).");
        promise.set_value(Dem_clear_dtc_return_type::dem_not_ok);
        return false;
    }
    return true;
}

bool Memory_manager_dtc::try_start_clear()
{
    std::lock_guard lock(clear_mutex);
    if (clear_in_progress.load()) {
        return false;
    }
    clear_in_progress.store(true);
    return true;
}

void Memory_manager_dtc::end_clear()
{
    std::lock_guard lock(clear_mutex);
    clear_in_progress.store(false);
}

std::future<Dem_clear_dtc_return_type>
Memory_manager_dtc::clear_dtc_from_service_manager(const Dem_dtc_selection_type& selection)
{
    std::promise<Dem_clear_dtc_return_type> promise;
    auto result = promise.get_future();
    std::list<Dtc*> selected;
    if (!precondition_check(selection, promise, selected)) {
        return result;
    }
    if (!try_start_clear()) {
        OZ_DM_LOG_INFO("DM->DEM clear_dtc service is finished with failure: dem_busy.");
        promise.set_value(Dem_clear_dtc_return_type::dem_busy);
        return result;
    }
    pool0->post_task(Dem_task{task_id::clear,
                              [this, promise = std::move(promise), selected = std::move(selected)]() mutable {
                                  clear_task(std::move(promise), selected);
                              },
                              true});
    return result;
}

bool Memory_manager_dtc::flush_storage()
{
    if (persistency == nullptr) {
        return true;
    }
    try {
        auto flushed = persistency->flush();
        if (flushed.wait_for(flush_timeout) != std::future_status::ready) {
            OZ_DM_LOG_ERROR("Memory_manager_dtc: the storage did not confirm the flush in time");
            return false;
        }
        return flushed.get();
    } catch (const std::exception& error) {
        OZ_DM_LOG_ERROR(std::string("Memory_manager_dtc: flush failed: ") + error.what());
        return false;
    }
}

void Memory_manager_dtc::clear_task(std::promise<Dem_clear_dtc_return_type> promise, const std::list<Dtc*>& selected)
{
    bool cleared = false;
    try {
        for (auto* dtc : selected) {
            cleared = dtc->clear(false) || cleared;
        }
        if (cleared) {
            std::lock_guard lock(entries_mutex);
            publish_count();
        }
    } catch (...) {
        // Whatever went wrong, the next clear must not find this one still
        // in progress.
        end_clear();
        throw;
    }
    if (clear_behavior == 1) {
        pool1->post_task(Dem_task{task_id::flush_after_clear, [this] { flush_storage(); }, true});
        end_clear();
        if (cleared) {
            OZ_DM_LOG_INFO("DM->DEM clear_dtc service is finished with success.");
            promise.set_value(Dem_clear_dtc_return_type::success);
        } else {
            OZ_DM_LOG_INFO("DM->DEM clear_dtc service is finished with failure: dem_clear_failed.");
            promise.set_value(Dem_clear_dtc_return_type::dem_clear_failed);
        }
        return;
    }
    if (!cleared) {
        end_clear();
        OZ_DM_LOG_INFO("DM->DEM clear_dtc service is finished with failure: dem_clear_failed.");
        promise.set_value(Dem_clear_dtc_return_type::dem_clear_failed);
        return;
    }
    pool1->post_task(Dem_task{task_id::finish_clear_after_flush,
                              [this, promise = std::move(promise)]() mutable {
                                  const bool flushed = flush_storage();
                                  end_clear();
                                  if (flushed) {
                                      OZ_DM_LOG_INFO("DM->DEM clear_dtc service is finished with success.");
                                      promise.set_value(Dem_clear_dtc_return_type::success);
                                  } else {
                                      OZ_DM_LOG_INFO(
                                          "DM->DEM clear_dtc service is finished with failure: dem_clear_failed.");
                                      promise.set_value(Dem_clear_dtc_return_type::dem_clear_failed);
                                  }
                              },
                              true});
}

} // namespace oz::dm::dem
