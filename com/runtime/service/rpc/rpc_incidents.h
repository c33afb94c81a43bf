#pragma once

#include "oz/com/service/logging/logger.h"

namespace oz::com::service::rpc::incidents {

using logging::Incident;

inline constexpr Incident header_parse_failed{0x0001, "failed parsing rpc header"};
inline constexpr Incident payload_parse_failed{0x0101, "failed parsing rpc payload"};
inline constexpr Incident unknown_method{0x0201, "unknown rpc method"};

} // namespace oz::com::service::rpc::incidents
