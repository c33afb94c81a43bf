/*
 * Pairs each TLS incident with a fixed number and log text, for loading the plug-in and for
 * creating channels; the tests compare logged lines with these texts, so rewording one breaks
 * them.
 */
#pragma once

#include "oz/com/service/logging/logger.h"

namespace oz::com::service::tls::incidents {

using logging::Incident;

inline constexpr Incident library_not_opened{0x0000, "Dll_proxy unable to open specified file."};
inline constexpr Incident entry_not_found{0x0100, "Dll_proxy unable to load create_component function."};
inline constexpr Incident no_manager{0x0200, "Tls_manager dll loaded but could not create a tls_manager from it."};
inline constexpr Incident create_client{0x0303, "Create TLS client."};
inline constexpr Incident create_server{0x0403, "Create TLS server."};

} // namespace oz::com::service::tls::incidents
