#pragma once

// The library's one logger (context "BTLS"), made on first use.

#include "ara/log/logger.h"
#include "ara/log/logging.h"

namespace nx::tls {

struct Ara_logger_traits {
    static ara::log::Logger& create() { return ara::log::CreateLogger("BTLS", "telm1_tls_lib_api"); }
};

template <typename Traits>
class Logging_facilities {
public:
    static ara::log::Logger& get_instance()
    {
        static ara::log::Logger& logger = Traits::create();
        return logger;
    }
};

inline ara::log::Logger& log() { return Logging_facilities<Ara_logger_traits>::get_instance(); }

} // namespace nx::tls
