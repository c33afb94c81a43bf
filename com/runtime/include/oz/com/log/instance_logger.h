#pragma once

#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/log/generic_logger.h"

namespace oz::com::log {

// The logger of one service instance, with the context id that
// nx::service_log_context::get_context_id gives for the two ids. Made on the
// first request and kept until the process ends, so callers keep the
// reference instead of asking again.
Generic_logger& instance_logger(const nx::com::runtime::Service_id& service_id,
                                const nx::com::runtime::Instance_id& instance_id);

} // namespace oz::com::log
