#pragma once

#include <memory>
#include <string>

#include "nx/com/log/logger.h"
#include "nx/com/shared_owner.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::service::logging {

// Turns incidents into level, id and text for the runtime's generic logger.
class Logger_adapter_nx_com final : public Logger {
public:
    Logger_adapter_nx_com(nx::com::Shared_owner<nx::com::log::Logger> target, const Context& context);

    void log(const Incident& incident) override;
    void log(const Incident& incident, const std::string& detail) override;
    bool is_enabled(const Incident& incident) const override;
    std::shared_ptr<Logger> clone(const Context& context) override;
    void terminate() override;

    // Severities outside 1..5 are logged as fatal so they cannot go unseen.
    static nx::com::log::Logger::Level level_of(const Incident& incident) noexcept;

private:
    std::uint32_t id_of(const Incident& incident) const noexcept { return m_context.base + incident.number(); }

    nx::com::Shared_owner<nx::com::log::Logger> m_target;
    Context m_context;
};

} // namespace oz::com::service::logging
