#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dem/data_elements/external_data_elements/external_data_element_handler.h"
#include "dem/monitor/diagnostic_monitor_proxy_interface.h"
#include "dem/services_impl/diagnostic_event_skeleton_wrapper_interface.h"
#include "dem/services_impl/dtc_information_skeleton_wrapper_interface.h"
#include "dem/services_impl/indicator_skeleton_wrapper_interface.h"
#include "dem/services_impl/operation_cycle_skeleton_wrapper_interface.h"
#include "nx/com/future.h"
#include "oz/dm/types.h"

namespace oz::dm::dem {

class Dtc;
class Event;
class Dem_thread_pool_interface;
class Diagnostic_request_dcm_dem_interface;

// One offered service instance of the event manager, named by its
// configuration id and port instance id. Its skeleton exists only once an
// object was bound to it; failures of the middleware are logged by the
// wrapper and never leave it, except that of creating the skeleton, which
// fails the set-up.
class Skeleton_wrapper {
public:
    virtual ~Skeleton_wrapper() = default;
    // Creates the skeleton, replacing one created before; throws when the
    // middleware cannot.
    virtual void create_skeleton() = 0;
    virtual void offer_service() = 0;
    virtual void stop_offer_service() = 0;
    virtual bool has_skeleton() const = 0;
};

class Operation_cycle_service_wrapper : public Operation_cycle_skeleton_wrapper_interface, public Skeleton_wrapper {
public:
    // Answers a write of the State field with the state now in force.
    using Set_handler = std::function<nx::com::Future<std::uint8_t>(std::uint8_t)>;
    virtual void register_set_handler(Set_handler handler) = 0;
};

class Indicator_service_wrapper : public Indicator_skeleton_wrapper_interface, public Skeleton_wrapper {
public:
    using Get_handler = std::function<nx::com::Future<types::IndicatorStatusType>()>;
    virtual void register_get_handler(Get_handler handler) = 0;
};

class Diagnostic_event_service_wrapper : public Diagnostic_event_skeleton_wrapper_interface, public Skeleton_wrapper {
public:
    // The event and pool the service's method handlers read from.
    virtual void set_event(Event& event, Dem_thread_pool_interface& pool0) = 0;
};

class Dtc_information_service_wrapper : public Dtc_information_skeleton_wrapper_interface, public Skeleton_wrapper {
public:
    // The DTCs GetCurrentStatus looks up, read on pool 0.
    virtual void set_references(const std::map<std::uint32_t, Dtc*>& dtcs_by_number,
                                Dem_thread_pool_interface& pool0) = 0;
};

class Diagnostic_event_memory_service_wrapper :
    public Diagnostic_event_memory_skeleton_wrapper_interface,
    public Skeleton_wrapper {};

// The State field of a ClearCondition or EnableCondition instance.
class Condition_service_wrapper : public Skeleton_wrapper {
public:
    using Get_handler = std::function<nx::com::Future<bool>()>;
    using Set_handler = std::function<nx::com::Future<bool>(bool)>;
    virtual bool update_state(bool state) = 0;
    virtual void register_get_handler(Get_handler handler) = 0;
    virtual void register_set_handler(Set_handler handler) = 0;
};

class Diagnostic_server_service_wrapper : public Skeleton_wrapper {
public:
    virtual bool update(types::ControlDtcStatusType status) = 0;
    // EnableControlDTC switches DTC setting on through it.
    virtual void set_dcm_dem_interface(Diagnostic_request_dcm_dem_interface& service_manager) = 0;
};

// An application's DiagnosticMonitor service as the builder wires it.
class Diagnostic_monitor_proxy : public Diagnostic_monitor_proxy_interface {
public:
    virtual ~Diagnostic_monitor_proxy() = default;
    // Called for each MonitorAction notification. The DEM adds one handler
    // per proxy, which reads the samples once for all the proxy's events.
    virtual void add_receive_handler(std::function<void()> handler) = 0;
    // Idempotent: a proxy shared by several events is looked for once.
    virtual void start_discovery() = 0;
    virtual void stop_discovery() = 0;
};

// Data kinds of external data elements as the configuration numbers them.
enum class Data_element_kind : std::uint8_t { uint8 = 1, uint16 = 2, uint32 = 3, vector_uint8 = 4 };

// An application's DataElement service of one data kind. A handler reads
// through it only when both have the same kind: `bind` of any other kind
// answers false and leaves the handler unbound.
class Data_element_proxy {
public:
    virtual ~Data_element_proxy() = default;
    virtual Data_element_kind kind() const = 0;
    virtual bool bind(External_data_element_data_type_handler<std::uint8_t>&, Dem_thread_pool_interface&)
    {
        return false;
    }
    virtual bool bind(External_data_element_data_type_handler<std::uint16_t>&, Dem_thread_pool_interface&)
    {
        return false;
    }
    virtual bool bind(External_data_element_data_type_handler<std::uint32_t>&, Dem_thread_pool_interface&)
    {
        return false;
    }
    virtual bool bind(External_data_element_data_type_handler<std::vector<std::uint8_t>>&,
                      Dem_thread_pool_interface&)
    {
        return false;
    }
    // Idempotent: a proxy shared by several handlers is looked for once.
    virtual void start_discovery() = 0;
    virtual void stop_discovery() = 0;
};

enum class Condition_service_kind : std::uint8_t { clear, enable };

// Makes the service-side objects of the configured instances: diagmand gives
// the communication runtime's, tests give recording ones.
class Service_factory {
public:
    virtual ~Service_factory() = default;
    virtual std::unique_ptr<Operation_cycle_service_wrapper>
    create_operation_cycle_wrapper(std::uint32_t id, const std::string& port_instance_id) = 0;
    virtual std::unique_ptr<Indicator_service_wrapper>
    create_indicator_wrapper(std::uint32_t id, const std::string& port_instance_id) = 0;
    virtual std::unique_ptr<Diagnostic_event_service_wrapper>
    create_diagnostic_event_wrapper(std::uint32_t id, const std::string& port_instance_id) = 0;
    virtual std::unique_ptr<Dtc_information_service_wrapper>
    create_dtc_information_wrapper(std::uint32_t id, const std::string& port_instance_id) = 0;
    virtual std::unique_ptr<Diagnostic_event_memory_service_wrapper>
    create_diagnostic_memory_wrapper(std::uint32_t id, const std::string& port_instance_id) = 0;
    virtual std::unique_ptr<Condition_service_wrapper>
    create_condition_wrapper(Condition_service_kind kind, std::uint32_t id, const std::string& port_instance_id) = 0;
    virtual std::unique_ptr<Diagnostic_server_service_wrapper>
    create_diagnostic_server_wrapper(const std::string& port_instance_id) = 0;
    // `pool1` is the pool of captures and clear flushes; a proxy may hand
    // it work, but no wait for a slow application (the communication
    // runtime's proxy waits for no InitMonitor reply at all).
    virtual std::unique_ptr<Data_element_proxy>
    create_data_element_proxy(std::uint32_t id, const std::string& port_instance_id, Data_element_kind kind) = 0;
    virtual std::unique_ptr<Diagnostic_monitor_proxy>
    create_monitor_proxy(std::uint32_t id, const std::string& port_instance_id, Dem_thread_pool_interface& pool1) = 0;
};

} // namespace oz::dm::dem
