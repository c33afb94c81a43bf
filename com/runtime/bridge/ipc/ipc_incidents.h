#pragma once

// Incident table of the inter-process path: code = number * 256 + severity.

#include "oz/com/service/logging/logger.h"

namespace oz::com::bridge::ipc::incidents {

using oz::com::service::logging::Incident;

inline constexpr Incident listening_success{0x0003, "provided service listening: success"};
inline constexpr Incident listening_failed{0x0100, "provided service listening: failed"};
inline constexpr Incident provided_client_disconnected{0x0203, "provided service client disconnected"};
inline constexpr Incident provided_client_failed{0x0301, "provided service client connection: failed"};
inline constexpr Incident required_connect_success{0x0403, "required service connect: success"};
inline constexpr Incident required_connect_failed{0x0500, "required service connect: failed"};
inline constexpr Incident required_disconnected{0x0603, "required service disconnected"};
inline constexpr Incident required_connection_failed{0x0700, "required service connection: failed"};
inline constexpr Incident provided_service_start{0x0803, "provided service start"};
inline constexpr Incident provided_service_stop{0x0903, "provided service stop"};
inline constexpr Incident required_service_start{0x0a03, "required service start"};
inline constexpr Incident required_service_stop{0x0b03, "required service stop"};
inline constexpr Incident required_connect_started{0x0c03, "required service connect started"};
inline constexpr Incident required_connect_done{0x0d03, "required service connect success"};
inline constexpr Incident required_cancel_on_stopped{0x0f02,
                                                     "required service cancelling method call on stopped service"};
inline constexpr Incident required_reply_handle_invalid{0x1002, "required service method reply handle invalid"};
inline constexpr Incident required_invalid_handle{0x1100, "required service connection: invalid service handle"};
inline constexpr Incident provided_invalid_handle{0x1200, "provided service connection: invalid service handle"};
inline constexpr Incident creating_instance_failed{0x1301, "creating service instance failed"};
inline constexpr Incident provided_call_limit_reached{
    0x1402, "provided service connection: too many pending method calls, refusing new ones"};
inline constexpr Incident provided_service_limit_reached{
    0x1502, "provided service connection: too many services, refusing new ones"};
inline constexpr Incident endpoint_prefix_too_long{
    0x0e00, "UNIX domain socket path name too long. Cannot create more endpoints for bridge ipc"};

} // namespace oz::com::bridge::ipc::incidents
