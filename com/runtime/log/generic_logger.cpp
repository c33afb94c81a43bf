#include "oz/com/log/generic_logger.h"

#include <mutex>
#include <utility>

#include "ara/log/logging.h"

namespace oz::com::log {

namespace {

std::shared_ptr<target::Dlt> make_platform_target(const std::string& context_id, const std::string& description)
{
    return std::make_shared<target::Dlt>(ara::log::CreateLogger(context_id, description));
}

struct Factory_slot {
    std::mutex mutex;
    Generic_logger::Target_factory factory;
};

// Never destroyed: a logger made on another thread while exit() runs still
// finds the factory.
Factory_slot& factory_slot()
{
    static auto* const slot = new Factory_slot;
    return *slot;
}

} // namespace

Generic_logger::Target_factory& Generic_logger::Factory::get()
{
    Factory_slot& slot = factory_slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.factory) {
        slot.factory = &make_platform_target;
    }
    return slot.factory;
}

void Generic_logger::Factory::set(Target_factory factory)
{
    Target_factory previous;
    {
        Factory_slot& slot = factory_slot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        previous = std::exchange(slot.factory, std::move(factory));
    }
    // The old function (and whatever it holds) goes outside the lock.
}

Generic_logger::Generic_logger() : Generic_logger("DFLT", "") {}

Generic_logger::Generic_logger(const std::string& context_id, const std::string& description)
    : m_target(Factory::get()(context_id, description))
{}

Generic_logger::~Generic_logger() = default;

} // namespace oz::com::log
