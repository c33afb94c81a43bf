#pragma once

// Payload layouts of the registry protocol, shared by the process side and
// the daemon side. Each message is one RPC frame of interface 16; its payload
// is its fields back to back in the order declared below, in the RPC wire
// primitives (ids and endpoints as length-prefixed strings). Messages without
// fields (connect, subscribe_find_notification) have an empty payload and
// need no codec.

#include <cstdint>

#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/rpc/wire.h"

namespace oz::com::service::rpc {
class Deserializer;
} // namespace oz::com::service::rpc

namespace oz::com::registry::protocol {

using oz::com::service::rpc::Deserializer;
using oz::com::service::rpc::Payload_bytes;

inline constexpr std::uint16_t interface_id = 16;

namespace method {
inline constexpr std::uint16_t connect = 0;
inline constexpr std::uint16_t connect_result = 1;
inline constexpr std::uint16_t register_service = 2;
inline constexpr std::uint16_t register_service_result = 3;
inline constexpr std::uint16_t unregister_service = 4;
inline constexpr std::uint16_t request_service_proxy = 5;
inline constexpr std::uint16_t create_service_proxy = 6;
inline constexpr std::uint16_t subscribe_find_notification = 7;
inline constexpr std::uint16_t find_notification = 8;
// Daemon to process: the request_service_proxy for these ids was refused
// (the process or its user holds its share of finds) and is not kept; the
// connection stays. Payload as request_service_proxy's.
inline constexpr std::uint16_t service_proxy_refused = 9;
} // namespace method

// connect_result: the inter-process endpoint the daemon gave the connection.
struct Connect_result {
    oz::com::service::net::Endpoint endpoint;
};

// register_service, request_service_proxy, find_notification and
// service_proxy_refused.
struct Service_ids {
    nx::com::runtime::Service_id service_id;
    nx::com::runtime::Instance_id instance_id;
};

struct Register_service_result {
    nx::com::runtime::Service_id service_id;
    nx::com::runtime::Instance_id instance_id;
    std::uint16_t registration_id{0};
    bool success{false};
};

// Both directions.
struct Unregister_service {
    nx::com::runtime::Service_id service_id;
    nx::com::runtime::Instance_id instance_id;
    std::uint16_t registration_id{0};
};

struct Create_service_proxy {
    oz::com::service::net::Endpoint provider;
    nx::com::runtime::Service_id service_id;
    nx::com::runtime::Instance_id instance_id;
    std::uint16_t registration_id{0};
};

Payload_bytes encode(const Connect_result& message);
Payload_bytes encode(const Service_ids& message);
Payload_bytes encode(const Register_service_result& message);
Payload_bytes encode(const Unregister_service& message);
Payload_bytes encode(const Create_service_proxy& message);

// Each decoder reads exactly its fields and leaves any bytes after them
// unread. A payload that ends early throws std::out_of_range; an endpoint
// text that names no endpoint throws std::invalid_argument, so that a
// malformed message fails as a whole before anything acts on it.
Connect_result decode_connect_result(Deserializer& in);
Service_ids decode_service_ids(Deserializer& in);
Register_service_result decode_register_service_result(Deserializer& in);
Unregister_service decode_unregister_service(Deserializer& in);
Create_service_proxy decode_create_service_proxy(Deserializer& in);

} // namespace oz::com::registry::protocol
