#pragma once

#include <cstdint>

#include "nx/com/log/logger.h"

namespace ara::log {
class Logger;
}

namespace oz::com::service::logging {

// Writes the runtime's log lines to one context of the platform log.
class Logger_adapter_dlt final : public nx::com::log::Logger {
public:
    Logger_adapter_dlt(const char* context_id, const char* context_description);

    bool enabled(Level level) const override;
    void log(Level level, std::uint32_t id, const char* text) override;
    [[noreturn]] void terminate() override;

private:
    // Owned by the platform log library, valid until the process ends.
    ara::log::Logger& m_logger;
};

} // namespace oz::com::service::logging
