#pragma once

#include "oz/com/service/logging/logger.h"

// The daemon logger's incidents (code: high byte number, low byte severity).
namespace oz::com::svcbrokerd::incidents {

using oz::com::service::logging::Incident;

inline constexpr Incident started{0x0803, "started with command line arguments"};
inline constexpr Incident registry_available{0x0203, "registry service available"};
inline constexpr Incident someip_available{0x0303, "SOME/IP service available"};
inline constexpr Incident service_shutdown{0x0103, "service shutdown"};
inline constexpr Incident terminated_with_exception{0x0400, "terminated with exception"};
inline constexpr Incident opening_file_failed{0x0500, "opening file: failed"};
inline constexpr Incident socket_path_too_long{0x0700, "UNIX domain socket path name too long."};

// Through the clone that serves the SOME/IP bridge's manifest handlers.
inline constexpr Incident manifest_failed{0x0000, "parsing someip manifest: failed"};
inline constexpr Incident manifest_warning{0x0602, "parsing someip manifest "};

} // namespace oz::com::svcbrokerd::incidents
