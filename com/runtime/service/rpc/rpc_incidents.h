/*
 * Gives the rpc log events fixed ids and texts as compile-time constants, each with an id of its
 * own; being inline, they can be included in many source files without clashing at link time.
 */
#pragma once

#include "oz/com/service/logging/logger.h"

namespace oz::com::service::rpc::incidents {

using logging::Incident;

inline constexpr Incident header_parse_failed{0x0001, "failed parsing rpc header"};
inline constexpr Incident payload_parse_failed{0x0101, "failed parsing rpc payload"};
inline constexpr Incident unknown_method{0x0201, "unknown rpc method"};
inline constexpr Incident opening_too_slow{0x0302, "rpc connection closed - no whole first frame in time"};
inline constexpr Incident connection_refused{0x0402, "rpc connection refused - no place for the peer"};
inline constexpr Incident place_given_away{0x0502, "rpc connection closed - its place taken by a newcomer"};

} // namespace oz::com::service::rpc::incidents
