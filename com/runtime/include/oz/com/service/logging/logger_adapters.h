#pragma once

#include <memory>

#include "nx/com/log/logger.h"
#include "nx/com/shared_owner.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::service::logging {

// Incident logger over the runtime's generic logger.
std::shared_ptr<Logger> create_logger_adapter_nx_com(nx::com::Shared_owner<nx::com::log::Logger> target,
                                                     const Context& context);

// Generic logger writing to the platform log context `context_id`. Its
// terminate aborts the process after 100 ms.
nx::com::Shared_owner<nx::com::log::Logger> create_logger_adapter_dlt(const char* context_id,
                                                                      const char* context_description);

} // namespace oz::com::service::logging
