#pragma once

#include "oz/com/bridge/someip/manifest/instance_keys.h"
#include "oz/com/bridge/someip/manifest/transport_protocol.h"

#include <nx/com/optional.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The records of a SOME/IP manifest. Every field carries the name of its JSON
// member; records refer to one another only by index numbers.
namespace oz::com::bridge::someip::manifest {

using Message_handler = std::function<void(const std::string&)>;

struct Method {
    std::uint16_t internal_id{};
    std::uint16_t someip_id{};
    Transport_protocol transport_protocol{Transport_protocol::udp};
    nx::com::optional<std::uint16_t> pending_calls_max;
    nx::com::optional<std::uint16_t> udp_delay_max;

    bool operator==(const Method&) const = default;
};

struct Required_method : Method {
    nx::com::optional<std::uint16_t> timeout;

    bool operator==(const Required_method&) const = default;
};

struct Event {
    std::uint16_t internal_id{};
    std::uint16_t someip_id{};
    std::vector<Transport_protocol> transport_protocol;

    bool operator==(const Event&) const = default;
};

struct Provided_event : Event {
    nx::com::optional<std::uint16_t> udp_delay_max;
    nx::com::optional<bool> send_on_subscribe;

    bool operator==(const Provided_event&) const = default;
};

struct Eventgroup {
    std::uint16_t handle_id{};
    std::uint16_t someip_id{};
    std::vector<std::uint16_t> events;

    bool operator==(const Eventgroup&) const = default;
};

struct Provided_eventgroup : Eventgroup {
    nx::com::optional<std::uint16_t> multicast_threshold;

    bool operator==(const Provided_eventgroup&) const = default;
};

struct Required_eventgroup : Eventgroup {
    nx::com::optional<std::uint32_t> time_to_live;

    bool operator==(const Required_eventgroup&) const = default;
};

struct Sd_timing {
    nx::com::optional<std::uint32_t> initial_delay_max;
    nx::com::optional<std::uint32_t> initial_delay_min;
    nx::com::optional<std::uint32_t> repetitions_base_delay;
    nx::com::optional<std::uint8_t> repetitions_max;
    nx::com::optional<std::uint16_t> request_response_delay_max;
    nx::com::optional<std::uint16_t> request_response_delay_min;
    nx::com::optional<std::uint32_t> time_to_live;

    void apply_defaults();
    // Needs apply_defaults() first: reads the delays through the checked accessor.
    void validate(const Message_handler& on_error) const;

    bool operator==(const Sd_timing&) const = default;
};

struct Provided_sd_timing : Sd_timing {
    nx::com::optional<std::uint32_t> offer_cyclic_delay;

    bool operator==(const Provided_sd_timing&) const = default;
};

struct Service_instance {
    std::string internal_service_id;
    nx::com::optional<std::uint16_t> internal_service_version;
    std::string internal_instance_id;
    std::uint16_t someip_interface_id{};
    nx::com::optional<std::uint8_t> someip_interface_major_version;
    nx::com::optional<std::uint32_t> someip_interface_minor_version;
    nx::com::optional<std::uint16_t> someip_instance_id;
    nx::com::optional<std::string> ip_address;
    nx::com::optional<std::uint16_t> udp_port;
    nx::com::optional<std::uint16_t> tcp_port;
    nx::com::optional<std::uint16_t> scope_id;
    nx::com::optional<std::uint8_t> multicast_hop_limit;

    void apply_defaults(const nx::com::optional<std::string>& sd_unicast_ip_address);
    // The three sets belong to one validation pass over one kind of instance.
    void validate(Instance_key_set& keys, Port_key_set& udp_ports, Port_key_set& tcp_ports,
                  const Message_handler& on_error) const;

    bool operator==(const Service_instance&) const = default;
};

struct Provided_service_instance : Service_instance {
    std::vector<Method> provided_method;
    std::vector<Provided_event> provided_event;
    std::vector<Provided_eventgroup> provided_eventgroup;
    Provided_sd_timing sd_provided_service_timing;
    nx::com::optional<std::string> multicast_ip_address;
    nx::com::optional<std::uint16_t> multicast_port;

    bool operator==(const Provided_service_instance&) const = default;
};

struct Required_service_instance : Service_instance {
    std::vector<Required_method> required_method;
    std::vector<Event> required_event;
    std::vector<Required_eventgroup> required_eventgroup;
    Sd_timing sd_required_service_timing;
    nx::com::optional<std::uint16_t> maximum_number_of_instances;

    bool operator==(const Required_service_instance&) const = default;
};

} // namespace oz::com::bridge::someip::manifest
