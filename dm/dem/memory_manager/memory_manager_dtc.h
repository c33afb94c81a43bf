#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "dem/memory_manager/persistency_access.h"
#include "dem/service_manager/service_manager_types.h"
#include "dem/services_impl/dtc_information_skeleton_wrapper_interface.h"

namespace oz::dm::dem {

class Dtc;
class Dem_thread_pool_interface;

struct Memory_manager_dtc_config {
    std::uint32_t id = 0;
    std::uint16_t memory_origin = 1;
    std::uint32_t dtc_information_skeleton_id = 0;
    std::uint32_t diagnostic_memory_skeleton_id = 0;
};

struct Clear_dtc_config {
    // 1: answer before the removals reached the storage; 0: after the flush.
    std::uint8_t clear_dtc_behavior = 0;
    // 1: only a clear of all DTCs is accepted.
    std::uint8_t clear_dtc_limitation = 0;
};

// One event memory: which of its DTCs hold an entry, the order in which the
// entries arose, their persisted records and the clear of
// ClearDiagnosticInformation. Entry states change on pool 0; the retention
// thread writes them back after the DEM's barrier; a mutex still guards
// them so that no interleaving can tear the order.
class Memory_manager_dtc {
public:
    static constexpr std::uint8_t entry_none = 0;
    static constexpr std::uint8_t entry_stored = 2;
    static constexpr std::uint8_t entry_to_write = 3;
    // How long a clear waits for the storage's flush before it gives up.
    static constexpr std::chrono::milliseconds default_flush_timeout{5000};

    Memory_manager_dtc(const Memory_manager_dtc_config& config,
                       foundation::persistency::Persistency_interface* persistency,
                       const std::vector<std::uint32_t>* dtc_groups, const Clear_dtc_config& clear_config);
    virtual ~Memory_manager_dtc() = default;

    void set_storage_refs(Dem_thread_pool_interface* pool0, Dem_thread_pool_interface* pool1);
    void set_number_of_stored_event_entries_updater(Diagnostic_event_memory_skeleton_wrapper_interface* wrapper);
    void set_dtc_information_skeleton(Dtc_information_skeleton_wrapper_interface* wrapper)
    {
        dtc_information = wrapper;
    }
    void set_flush_timeout(std::chrono::milliseconds timeout) { flush_timeout = timeout; }
    void add_dtc(Dtc* dtc);

    std::uint16_t get_memory_origin() const { return config.memory_origin; }
    const Memory_manager_dtc_config& get_config() const { return config; }
    void get_all_dtcs(std::list<Dtc*>& out) const;
    bool select_dtcs(std::uint32_t value, std::list<Dtc*>& out) const;
    virtual void set_persistency_state(Dtc* dtc, std::uint8_t state);
    void notify_dtc_status_changed(const Dtc_status_change& change);
    std::uint8_t get_entry_state(Dtc* dtc) const;
    std::vector<std::uint32_t> get_occurrence_order() const;

    void init(Persistency_access_record& access);
    void write_back();
    void set_restored() { restored = true; }
    bool is_restored() const { return restored; }

    std::future<Dem_clear_dtc_return_type> clear_dtc_from_service_manager(const Dem_dtc_selection_type& selection);
    bool is_clear_in_progress() const { return clear_in_progress.load(); }

    // The persistence keys of this memory, for removing the DEM's own keys.
    std::vector<std::string> own_keys() const;
    static std::string record_key(std::uint32_t dtc_number) { return "dtc" + std::to_string(dtc_number); }
    const std::string& get_occurrence_order_key() const { return occurrence_order_key; }

private:
    bool precondition_check(const Dem_dtc_selection_type& selection, std::promise<Dem_clear_dtc_return_type>& promise,
                            std::list<Dtc*>& selected);
    bool try_start_clear();
    void end_clear();
    void clear_task(std::promise<Dem_clear_dtc_return_type> promise, const std::list<Dtc*>& selected);
    // True when the storage confirmed the flush in time.
    bool flush_storage();
    void publish_count();

    bool restored = false;
    Dtc_information_skeleton_wrapper_interface* dtc_information = nullptr;
    Memory_manager_dtc_config config;
    std::string occurrence_order_key;
    std::mutex clear_mutex;
    std::atomic<bool> clear_in_progress{false};
    std::map<std::uint32_t, Dtc*> dtcs;
    mutable std::recursive_mutex entries_mutex;
    std::list<std::uint32_t> occurrence_order;
    std::unordered_map<Dtc*, std::uint8_t> entry_states;
    foundation::persistency::Persistency_interface* persistency;
    Dem_thread_pool_interface* pool0 = nullptr;
    Dem_thread_pool_interface* pool1 = nullptr;
    const std::vector<std::uint32_t>* dtc_groups;
    std::uint8_t clear_behavior;
    std::uint8_t clear_limitation;
    std::function<void(unsigned)> stored_entries_publisher;
    std::chrono::milliseconds flush_timeout = default_flush_timeout;
};

} // namespace oz::dm::dem
