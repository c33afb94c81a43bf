#pragma once

#include <memory>

#include "dem/services_impl/service_wrappers.h"

namespace oz::dm::dem {

// The service wrappers and DiagnosticMonitor proxies of the communication
// runtime: what diagmand hands the configuration builder.
std::unique_ptr<Service_factory> create_communication_service_factory();

} // namespace oz::dm::dem
