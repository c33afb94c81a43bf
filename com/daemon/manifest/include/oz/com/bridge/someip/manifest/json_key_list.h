#pragma once

#include <array>
#include <string_view>

namespace oz::com::bridge::someip::manifest {

// Member names that a configuration setting's path may name. "required_service"
// names no member but has always been accepted.
inline constexpr std::array<std::string_view, 54> json_key_list{
    "initial_delay_max",
    "initial_delay_min",
    "repetitions_base_delay",
    "repetitions_max",
    "request_response_delay_max",
    "request_response_delay_min",
    "time_to_live",
    "sd_provided_service_timing",
    "offer_cyclic_delay",
    "sd_required_service_timing",
    "internal_id",
    "someip_id",
    "transport_protocol",
    "provided_event",
    "udp_delay_max",
    "send_on_subscribe",
    "required_event",
    "handle_id",
    "events",
    "provided_eventgroup",
    "multicast_threshold",
    "required_eventgroup",
    "pending_calls_max",
    "provided_method",
    "required_method",
    "timeout",
    "internal_service_id",
    "internal_service_version",
    "internal_instance_id",
    "someip_interface_id",
    "someip_interface_major_version",
    "someip_interface_minor_version",
    "someip_instance_id",
    "ip_address",
    "udp_port",
    "tcp_port",
    "scope_id",
    "multicast_hop_limit",
    "multicast_ip_address",
    "multicast_port",
    "required_service",
    "provided_service_instances",
    "required_service_instances",
    "sd_multicast_port",
    "sd_unicast_port",
    "sd_multicast_ip_address",
    "sd_unicast_ip_address",
    "sd_scope_id",
    "sd_multicast_hop_limit",
    "manifest_version_major",
    "manifest_version_minor",
    "sd_disable_multicast_loopback",
    "generator_version",
    "maximum_number_of_instances",
};

} // namespace oz::com::bridge::someip::manifest
