#pragma once

// The incident logger as most headers need it: by reference, without its
// definition (oz/com/service/logging/logger.h).

namespace oz::com::service::logging {
struct Incident;
class Logger;
} // namespace oz::com::service::logging
