/*
 * Maps the numeric observable type from the configuration to a concrete observable and registers
 * that mapping with the configuration reader. Types 1 to 3 also receive the function that makes
 * their service access, which is passed on and not called here.
 */
#include "observable_factory.h"

#include "com_observable.h"
#include "config.h"
#include "service_observables.h"

namespace platwatch {

std::shared_ptr<Observable> make_observable(ObservableListener& listener, std::uint8_t type, std::uint32_t interval_ms,
                                            std::uint32_t retry_count, const std::string& name,
                                            std::shared_ptr<SystemCallAPI> system_call)
{
    switch (type) {
    case 0:
        return make_com_observable(&listener, interval_ms, retry_count, name, std::move(system_call));
    case 1:
        return std::make_shared<UCMObservable>(&listener, interval_ms, retry_count, name, std::move(system_call),
                                               make_ucm_api);
    case 2:
        return std::make_shared<DMObservable>(&listener, interval_ms, retry_count, name, std::move(system_call),
                                              make_dm_api);
    case 3:
        return std::make_shared<PMObservable>(&listener, interval_ms, retry_count, name, std::move(system_call),
                                              make_persistence_access);
    // A type such as 4 gives an empty pointer, not an exception, so callers must test the result.
    default:
        return nullptr;
    }
}

// main calls this before it loads the configuration.
void use_service_observables() { set_observable_maker(&make_observable); }

} // namespace platwatch
