/*
 * Pairs each access-control incident's code with its fixed log text. Tests search the log for some
 * of these texts, such as "Request Timeout. (Request id: 0)", so a new wording must be matched
 * there.
 */
#pragma once

#include "oz/com/service/logging/logger.h"

namespace oz::com::service::iam::incidents {

using logging::Incident;

inline constexpr Incident library_not_opened{0x0000, "Dll_proxy unable to open specified file."};
inline constexpr Incident entry_not_found{0x0100, "Dll_proxy unable to load check_policy function."};
inline constexpr Incident service_not_mapped{0x0201, "Unable to find someip service for the given data."};
inline constexpr Incident request_timeout{0x0301, "Request Timeout."};
inline constexpr Incident request_not_found{0x0401, "Request not found."};
inline constexpr Incident check_policy{0x0503, "Check policy."};

} // namespace oz::com::service::iam::incidents
