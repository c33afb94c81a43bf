#pragma once

// How the gateway's parts are built from the manifest: the endpoint of a
// service instance and the per-service configuration records.

#include "oz/com/bridge/someip/gateway/tables.h"
#include "oz/com/bridge/someip/manifest/manifest.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::bridge::someip::gateway {

// UDP on `udp_port`, else TCP on `tcp_port`; protocol 255 when the address
// does not parse (or is a multicast address for TCP). Only a provided
// instance's endpoint carries its multicast hop limit.
oz::com::service::net::Endpoint instance_endpoint(const manifest::Service_instance& instance, bool with_hop_limit);

provided_service::Configuration provided_configuration(const manifest::Provided_service_instance& instance);
required_service_interface::Configuration required_configuration(const manifest::Required_service_instance& instance);

} // namespace oz::com::bridge::someip::gateway
