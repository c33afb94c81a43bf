#pragma once

#include "oz/com/log/generic_logger.h"

namespace oz::com::cpp_binding {

// The process-wide logger of the binding layer (context "CMCP"), made on first use.
oz::com::log::Generic_logger& logger();

} // namespace oz::com::cpp_binding
