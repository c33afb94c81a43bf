#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "dem/dtc/dtc_config.h"
#include "dem/extended_data_record/extended_data_record.h"
#include "dem/services_impl/dtc_information_skeleton_wrapper_interface.h"
#include "oz/dm/foundation/serialize/serialized_data.h"

namespace oz::dm::dem {

class Dtc;
class Event;
class Clear_condition_group;
class Memory_manager_dtc;
class Dem_thread_pool_interface;

// Decides when a DTC gets its memory entry and when its extended data
// records are captured. Capture states:
//   idle (3) -> running (1) -> idle           capture completed
//   running (1) -> running_again (2) -> 1     another trigger while running
//   running or running_again -> cancelled (0) -> idle   entry removed
class Dtc_storage_trigger {
public:
    enum class Capture_state : std::uint8_t { cancelled = 0, running = 1, running_again = 2, idle = 3 };
    // How long a capture waits for one external element before it takes the
    // element's failure value: a provider that never answers must not hold
    // the DTC (and the DEM's retention) forever.
    static constexpr std::chrono::milliseconds default_read_timeout{2000};

    explicit Dtc_storage_trigger(Dtc& dtc) : dtc(dtc) {}
    virtual ~Dtc_storage_trigger() = default;

    void set_refs(Dem_thread_pool_interface* completion_pool, Dem_thread_pool_interface* capture_pool);
    void set_trigger_setting(const Storage_trigger* setting) { trigger_setting = setting; }
    void set_read_timeout(std::chrono::milliseconds timeout) { read_timeout = timeout; }
    Capture_state get_state() const { return state; }
    bool is_capturing() const { return state == Capture_state::running || state == Capture_state::running_again; }
    void cancel();
    bool check(std::uint64_t bits, bool& created);

private:
    void start_capture();

    Dem_thread_pool_interface* first_pool = nullptr;
    Dem_thread_pool_interface* second_pool = nullptr;
    Capture_state state = Capture_state::idle;
    const Storage_trigger* trigger_setting = nullptr;
    Dtc& dtc;
    std::chrono::milliseconds read_timeout = default_read_timeout;
};

class Dtc {
public:
    Dtc(const Dtc_config& config, const Dtc_props& props);
    virtual ~Dtc() = default;
    Dtc(const Dtc&) = delete;
    Dtc& operator=(const Dtc&) = delete;

    void set_clear_condition_group(Clear_condition_group* group) { clear_condition_group = group; }
    void set_memory_manager(Memory_manager_dtc* manager) { memory_manager = manager; }
    void set_records(std::vector<Extended_data_record> records) { extended_data_records = std::move(records); }
    void set_trigger_setting(const Storage_trigger* setting) { storage_trigger.set_trigger_setting(setting); }
    void add_event(Event& event, Dem_thread_pool_interface* pool0, Dem_thread_pool_interface* pool1);
    Dtc_storage_trigger& get_storage_trigger() { return storage_trigger; }

    virtual void update_status();
    virtual void update_persistency_state(std::uint8_t reason);
    virtual void send_status_changed(const Dtc_status_change& change);
    // Returns true when the memory entry was removed.
    virtual bool clear(bool only_remove);
    virtual void reenable_monitors();
    virtual std::uint8_t get_aging_data(std::uint8_t kind) const;
    virtual std::uint8_t get_occurrence_counter() const;
    virtual std::uint8_t get_priority() const { return props->priority; }
    virtual bool remove_memory_entry(bool allowed);
    virtual bool check_storage_trigger(std::uint64_t bits, bool& created);

    std::uint32_t get_id() const { return config.id; }
    const Dtc_props& get_props() const { return *props; }
    bool get_dtc_number(std::uint32_t& number) const;
    std::uint8_t get_status() const { return status; }
    std::uint8_t get_functional_unit() const { return config.functional_unit; }
    std::uint8_t get_severity() const { return config.severity; }
    const std::vector<Event*>& get_events() const { return events; }
    std::vector<Extended_data_record>& get_records() { return extended_data_records; }
    bool is_stored() const { return stored; }
    void set_stored(bool value) { stored = value; }
    std::uint8_t derive_status() const;
    // After restoring: takes the byte derived from the restored event bytes
    // without announcing it.
    void rederive_status() { status = derive_status(); }
    bool are_all_events_aged() const;
    bool has_memory_entry() const { return stored || storage_trigger.is_capturing(); }
    // The bytes of one record as read out: internal elements computed now,
    // external ones as captured.
    std::vector<std::uint8_t> get_record_data(const Extended_data_record& record) const;

    void serialize(foundation::serialize::Serialized_data& out) const;
    // Errors are logged and passed on; on success the status is re-derived
    // without being announced.
    void deserialize(foundation::serialize::Serialized_data& in);

private:
    Dtc_config config;
    const Dtc_props* props;
    std::vector<Event*> events;
    std::vector<Extended_data_record> extended_data_records;
    std::uint8_t status;
    Clear_condition_group* clear_condition_group = nullptr;
    Memory_manager_dtc* memory_manager = nullptr;
    Dtc_storage_trigger storage_trigger{*this};
    bool stored = false;
};

} // namespace oz::dm::dem
