/*
 * Translates incidents into level, id and text and hands them to a target logger. Clones share
 * that target and differ only in their context, whose base is added to the incident's number to
 * form the id.
 */
#include "logger_adapter_nx_com.h"

#include <utility>

#include "oz/com/service/logging/logger_adapters.h"

namespace oz::com::service::logging {

Logger_adapter_nx_com::Logger_adapter_nx_com(nx::com::Shared_owner<nx::com::log::Logger> target, const Context& context)
    : m_target(std::move(target)), m_context(context)
{}

nx::com::log::Logger::Level Logger_adapter_nx_com::level_of(const Incident& incident) noexcept
{
    const std::uint8_t severity = incident.severity();
    // The cast needs Level to number its values as the severities do, from 1 to 5.
    if (severity >= 1 && severity <= 5) {
        return static_cast<nx::com::log::Logger::Level>(severity);
    }
    return nx::com::log::Logger::Level::fatal;
}

void Logger_adapter_nx_com::log(const Incident& incident)
{
    // The static text goes on as it is; no copy on the common path.
    m_target->log(level_of(incident), id_of(incident), incident.text);
}

void Logger_adapter_nx_com::log(const Incident& incident, const std::string& detail)
{
    // Without this an empty detail would leave " ()" behind the text.
    if (detail.empty()) {
        log(incident);
        return;
    }
    std::string text(incident.text != nullptr ? incident.text : "");
    text.append(" (").append(detail).append(")");
    // With "Request not found." and "Request id: 0" the target gets "Request not found. (Request
    // id: 0)". The pointer is valid only during this call.
    m_target->log(level_of(incident), id_of(incident), text.c_str());
}

bool Logger_adapter_nx_com::is_enabled(const Incident& incident) const { return m_target->enabled(level_of(incident)); }

std::shared_ptr<Logger> Logger_adapter_nx_com::clone(const Context& context)
{
    return std::make_shared<Logger_adapter_nx_com>(m_target, context);
}

void Logger_adapter_nx_com::terminate() { m_target->terminate(); }

std::shared_ptr<Logger> create_logger_adapter_nx_com(nx::com::Shared_owner<nx::com::log::Logger> target,
                                                     const Context& context)
{
    return std::make_shared<Logger_adapter_nx_com>(std::move(target), context);
}

} // namespace oz::com::service::logging
