#include "oz/com/log/generic_logger.h"

#include <utility>

#include "ara/log/logging.h"

namespace oz::com::log {

namespace {

std::shared_ptr<target::Dlt> make_platform_target(const std::string& context_id, const std::string& description)
{
    return std::make_shared<target::Dlt>(ara::log::CreateLogger(context_id, description));
}

} // namespace

Generic_logger::Target_factory Generic_logger::Factory::m_factory;
std::mutex Generic_logger::Factory::m_mutex;

Generic_logger::Target_factory& Generic_logger::Factory::get()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_factory) {
        m_factory = &make_platform_target;
    }
    return m_factory;
}

void Generic_logger::Factory::set(Target_factory factory)
{
    Target_factory previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        previous = std::exchange(m_factory, std::move(factory));
    }
    // The old function (and whatever it holds) goes outside the lock.
}

Generic_logger::Generic_logger() : Generic_logger("DFLT", "") {}

Generic_logger::Generic_logger(const std::string& context_id, const std::string& description)
    : m_target(Factory::get()(context_id, description))
{}

Generic_logger::~Generic_logger() = default;

} // namespace oz::com::log
