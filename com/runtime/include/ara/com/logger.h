#pragma once

#include "oz/com/log/generic_logger.h"

namespace ara::com {

// The process-wide logger of the ara::com API (context "CMAC"), made on first use.
oz::com::log::Generic_logger& logger();

} // namespace ara::com
