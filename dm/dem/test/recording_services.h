/*
 * Provides test doubles for the services the DEM offers and consumes, so that a test can see what
 * was called and play the other side. The factory passes ownership of each object to its caller
 * and keeps a raw pointer by id, through which the test reaches it; such a pointer is good only
 * while the owner keeps the object. Calls that matter for their order go into the factory's
 * journal, which the objects hold by reference, so the factory has to outlive them. Handlers,
 * bound objects and DTC changes are kept as members instead, for the test to invoke or inspect.
 */
#pragma once

// A Service_factory whose wrappers and proxies record what the builder does
// with them in one shared journal ("create cycle 3", "offer indicator 1"...).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "dem/services_impl/service_wrappers.h"

namespace oz::dm::dem::testing {

struct Journal {
    void add(std::string line)
    {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    // Returns a copy taken under the lock, so a test can search it while pool threads go on adding
    // lines. Reading lines directly is sound only once nothing adds to it any more.
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The part common to the offered services. The name, such as "cycle 3", ends each line written
// here, so entries of different services stay distinguishable in the shared journal. Derived types
// inherit the constructor and add just the calls of their own service.
template <typename Base>
struct Recording_wrapper : Base {
    Recording_wrapper(Journal& journal, std::string name) : journal(journal), name(std::move(name)) {}
    void create_skeleton() override
    {
        // Stays true after stop_offer_service(): stopping the offer does not undo the creation of
        // the skeleton.
        created = true;
        journal.add("create " + name);
    }
    void offer_service() override { journal.add("offer " + name); }
    void stop_offer_service() override { journal.add("stop " + name); }
    bool has_skeleton() const override { return created; }
    Journal& journal;
    std::string name;
    bool created = false;
};

struct Recording_cycle_wrapper final : Recording_wrapper<Operation_cycle_service_wrapper> {
    using Recording_wrapper::Recording_wrapper;
    // The state is written as a number, because to_string promotes the byte to int: state 1 of
    // cycle 3 reads "state cycle 3 1".
    void update_state(std::uint8_t state) override { journal.add("state " + name + " " + std::to_string(state)); }
    // Kept and not called here. The test calls set itself to act as a client that requests a new
    // cycle state, and can do so only after the handler was registered.
    void register_set_handler(Set_handler handler) override { set = std::move(handler); }
    Set_handler set;
};

struct Recording_indicator_wrapper final : Recording_wrapper<Indicator_service_wrapper> {
    using Recording_wrapper::Recording_wrapper;
    void update_indicator_status(std::uint8_t status) override
    {
        journal.add("status " + name + " " + std::to_string(status));
    }
    // As with the cycle's handler, the test calls get to act as a client reading the indicator.
    void register_get_handler(Get_handler handler) override { get = std::move(handler); }
    Get_handler get;
};

struct Recording_event_wrapper final : Recording_wrapper<Diagnostic_event_service_wrapper> {
    using Recording_wrapper::Recording_wrapper;
    bool update_event_status(std::uint8_t status) override
    {
        journal.add("status " + name + " " + std::to_string(status));
        return true;
    }
    // Only the address is kept and the pool is ignored, so the pointer holds as long as the DEM
    // keeps the event.
    void set_event(Event& bound, Dem_thread_pool_interface&) override { event = &bound; }
    Event* event = nullptr;
};

// Status changes are collected as whole values and not as journal lines, so a test can compare the
// number, the old and the new byte exactly.
struct Recording_dtc_information_wrapper final : Recording_wrapper<Dtc_information_service_wrapper> {
    using Recording_wrapper::Recording_wrapper;
    bool send_dtc_status_changed(const Dtc_status_change& change) override
    {
        // Guards changes against concurrent calls. A test that reads the vector without this mutex
        // has to drain the pools first.
        std::lock_guard lock(mutex);
        changes.push_back(change);
        return true;
    }
    void set_references(const std::map<std::uint32_t, Dtc*>& dtcs, Dem_thread_pool_interface&) override
    {
        // Keeps the address of the map, not a copy: entries added later are visible here, and the
        // map must outlive its use.
        dtcs_by_number = &dtcs;
    }
    std::mutex mutex;
    std::vector<Dtc_status_change> changes;
    const std::map<std::uint32_t, Dtc*>* dtcs_by_number = nullptr;
};

struct Recording_memory_wrapper final : Recording_wrapper<Diagnostic_event_memory_service_wrapper> {
    using Recording_wrapper::Recording_wrapper;
    bool update_number_of_stored_events(std::uint32_t count) override
    {
        // The count comes last: three entries in memory 1 give "entries memory 1 3".
        journal.add("entries " + name + " " + std::to_string(count));
        return true;
    }
};

struct Recording_condition_wrapper final : Recording_wrapper<Condition_service_wrapper> {
    using Recording_wrapper::Recording_wrapper;
    bool update_state(bool state) override
    {
        // A bool turns into 1 or 0 here, as in "state enable 2 1".
        journal.add("state " + name + " " + std::to_string(state));
        return true;
    }
    void register_get_handler(Get_handler handler) override { get = std::move(handler); }
    void register_set_handler(Set_handler handler) override { set = std::move(handler); }
    Get_handler get;
    Set_handler set;
};

struct Recording_server_wrapper final : Recording_wrapper<Diagnostic_server_service_wrapper> {
    using Recording_wrapper::Recording_wrapper;
    bool update(types::ControlDtcStatusType status) override
    {
        // Carries no name, unlike the other lines, since the factory keeps track of one server
        // only.
        journal.add("control " + std::to_string(static_cast<int>(status)));
        return true;
    }
    void set_dcm_dem_interface(Diagnostic_request_dcm_dem_interface& manager) override { service_manager = &manager; }
    Diagnostic_request_dcm_dem_interface* service_manager = nullptr;
};

// A DiagnosticMonitor service the test feeds with MonitorAction samples.
struct Recording_monitor_proxy final : Diagnostic_monitor_proxy {
    Recording_monitor_proxy(Journal& journal, std::string name) : journal(journal), name(std::move(name)) {}
    bool is_monitor_available() override { return true; }
    void update() override
    {
        std::lock_guard lock(mutex);
        // Replaces the previous cache instead of appending to it. After send(1) and send(0) one
        // update() leaves the samples 1 and 0 in the cache; a second without new results leaves it
        // empty.
        cache = std::move(received);
        received.clear();
    }
    std::vector<std::shared_ptr<const std::uint8_t>> get_cached_samples() override
    {
        std::lock_guard lock(mutex);
        // Copies the vector under the lock; the samples themselves are shared and const, so the
        // copy stays valid after the next update().
        return cache;
    }
    void InitMonitor(std::uint8_t reason) override { journal.add("init " + name + " " + std::to_string(reason)); }
    // The list of handlers is not guarded by the mutex. Registration has to be finished before
    // send() runs, and a handler must not register another one while the loop in send() walks the
    // vector.
    void add_receive_handler(std::function<void()> handler) override { handlers.push_back(std::move(handler)); }
    void start_discovery() override { journal.add("discover " + name); }
    void stop_discovery() override { journal.add("undiscover " + name); }
    // The application reports one result.
    void send(std::uint8_t action)
    {
        {
            // The lock covers the push only and is released before the handlers run. They run on
            // this same thread, and one that calls update() or get_cached_samples() would
            // otherwise block on a mutex its own thread already holds.
            std::lock_guard lock(mutex);
            received.push_back(std::make_shared<const std::uint8_t>(action));
        }
        for (auto& handler : handlers) {
            handler();
        }
    }
    Journal& journal;
    std::string name;
    std::mutex mutex;
    std::vector<std::shared_ptr<const std::uint8_t>> received;
    std::vector<std::shared_ptr<const std::uint8_t>> cache;
    std::vector<std::function<void()>> handlers;
};

// A DataElement service of one kind that answers every Read with `value`
// (its low bytes for the integer kinds).
struct Recording_data_element_proxy final : Data_element_proxy {
    Recording_data_element_proxy(Journal& journal, std::string name, Data_element_kind kind)
        : journal(journal), name(std::move(name)), data_kind(kind)
    {}
    Data_element_kind kind() const override { return data_kind; }
    // The overloads differ only in the value type and the kind that belongs to it; attach() makes
    // the decision. A caller can try them in turn, and the one matching the kind given at
    // construction accepts.
    bool bind(External_data_element_data_type_handler<std::uint8_t>& handler, Dem_thread_pool_interface& pool) override
    {
        return attach<std::uint8_t>(handler, pool, Data_element_kind::uint8);
    }
    bool bind(External_data_element_data_type_handler<std::uint16_t>& handler,
              Dem_thread_pool_interface& pool) override
    {
        return attach<std::uint16_t>(handler, pool, Data_element_kind::uint16);
    }
    bool bind(External_data_element_data_type_handler<std::uint32_t>& handler,
              Dem_thread_pool_interface& pool) override
    {
        return attach<std::uint32_t>(handler, pool, Data_element_kind::uint32);
    }
    bool bind(External_data_element_data_type_handler<std::vector<std::uint8_t>>& handler,
              Dem_thread_pool_interface& pool) override
    {
        return attach<std::vector<std::uint8_t>>(handler, pool, Data_element_kind::vector_uint8);
    }
    void start_discovery() override { journal.add("discover " + name); }
    void stop_discovery() override { journal.add("undiscover " + name); }

    template <typename T>
    bool attach(External_data_element_data_type_handler<T>& handler, Dem_thread_pool_interface& pool,
                Data_element_kind wanted)
    {
        // A mismatch returns before the journal or the handler is touched, so a refused bind
        // leaves no trace.
        if (wanted != data_kind) {
            return false;
        }
        journal.add("bind " + name + " handler " + std::to_string(handler.get_config().id));
        handler.set_proxy([] { return true; },
                          [this](const Meta_info&) {
                              nx::com::Promise<T> promise;
                              if constexpr (std::is_integral_v<T>) {
                                  // Keeps the low bytes: 0x12345678 is answered as 0x78 by the
                                  // uint8 kind and as 0x5678 by the uint16 kind. The future is
                                  // ready on return, so nobody waits.
                                  promise.set_value(static_cast<T>(value));
                              } else {
                                  // The vector kind answers with bytes and ignores value.
                                  promise.set_value(bytes);
                              }
                              return promise.get_future();
                          },
                          [](const Meta_info&) {
                              nx::com::Promise<void> promise;
                              promise.set_value();
                              return promise.get_future();
                          },
                          &pool);
        return true;
    }

    Journal& journal;
    std::string name;
    Data_element_kind data_kind;
    std::uint32_t value = 0;
    std::vector<std::uint8_t> bytes;
};

struct Recording_factory final : Service_factory {
    // Builds the object, notes its address under the id and returns the ownership. The kind and
    // the id form the journal name, while the service name passed to the create functions is
    // ignored.
    template <typename T>
    std::unique_ptr<T> make(std::map<std::uint32_t, T*>& index, const char* kind, std::uint32_t id)
    {
        auto wrapper = std::make_unique<T>(journal, std::string(kind) + " " + std::to_string(id));
        // try_emplace keeps the first object for an id. A second one with the same id is still
        // created and returned, but the index goes on pointing to the first.
        index.try_emplace(id, wrapper.get());
        return wrapper;
    }
    std::unique_ptr<Operation_cycle_service_wrapper> create_operation_cycle_wrapper(std::uint32_t id,
                                                                                    const std::string&) override
    {
        return make(cycles, "cycle", id);
    }
    std::unique_ptr<Indicator_service_wrapper> create_indicator_wrapper(std::uint32_t id, const std::string&) override
    {
        return make(indicators, "indicator", id);
    }
    std::unique_ptr<Diagnostic_event_service_wrapper> create_diagnostic_event_wrapper(std::uint32_t id,
                                                                                      const std::string&) override
    {
        return make(events, "event", id);
    }
    std::unique_ptr<Dtc_information_service_wrapper> create_dtc_information_wrapper(std::uint32_t id,
                                                                                    const std::string&) override
    {
        return make(dtc_information, "dtcinfo", id);
    }
    std::unique_ptr<Diagnostic_event_memory_service_wrapper>
    create_diagnostic_memory_wrapper(std::uint32_t id, const std::string&) override
    {
        return make(memories, "memory", id);
    }
    std::unique_ptr<Condition_service_wrapper> create_condition_wrapper(Condition_service_kind kind, std::uint32_t id,
                                                                        const std::string&) override
    {
        // Two indexes and two names keep clear condition 1 apart from enable condition 1. Any kind
        // other than clear is filed under enable.
        return kind == Condition_service_kind::clear ? make(clear_conditions, "clear", id)
                                                     : make(enable_conditions, "enable", id);
    }
    std::unique_ptr<Diagnostic_server_service_wrapper> create_diagnostic_server_wrapper(const std::string&) override
    {
        auto wrapper = std::make_unique<Recording_server_wrapper>(journal, "server");
        // Unlike the indexed services, a second server would replace the pointer to the first.
        server = wrapper.get();
        return wrapper;
    }
    std::unique_ptr<Data_element_proxy> create_data_element_proxy(std::uint32_t id, const std::string&,
                                                                  Data_element_kind kind) override
    {
        // Does not go through make(), because this constructor needs the kind as well; naming and
        // indexing follow the same rules.
        auto proxy =
            std::make_unique<Recording_data_element_proxy>(journal, "data element " + std::to_string(id), kind);
        data_elements.try_emplace(id, proxy.get());
        return proxy;
    }
    std::unique_ptr<Diagnostic_monitor_proxy> create_monitor_proxy(std::uint32_t id, const std::string&,
                                                                   Dem_thread_pool_interface&) override
    {
        auto proxy = make(monitors, "monitor", id);
        // The samples are placed straight into received, with no handler called, so the DEM sees
        // them only if it calls update() by itself. No lock is needed, as nobody else has the
        // proxy yet.
        for (const auto action : early_results) {
            proxy->received.push_back(std::make_shared<const std::uint8_t>(action));
        }
        return proxy;
    }

    Journal journal;
    std::map<std::uint32_t, Recording_cycle_wrapper*> cycles;
    std::map<std::uint32_t, Recording_indicator_wrapper*> indicators;
    std::map<std::uint32_t, Recording_event_wrapper*> events;
    std::map<std::uint32_t, Recording_dtc_information_wrapper*> dtc_information;
    std::map<std::uint32_t, Recording_memory_wrapper*> memories;
    std::map<std::uint32_t, Recording_condition_wrapper*> clear_conditions;
    std::map<std::uint32_t, Recording_condition_wrapper*> enable_conditions;
    std::map<std::uint32_t, Recording_monitor_proxy*> monitors;
    std::map<std::uint32_t, Recording_data_element_proxy*> data_elements;
    Recording_server_wrapper* server = nullptr;
    // What every monitor reported before the DEM was set up.
    std::vector<std::uint8_t> early_results;
};

} // namespace oz::dm::dem::testing
