#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "observable.h"

namespace platwatch {

// The concrete observable of an ObservableType value (0 COM, 1 UCM, 2 DM,
// 3 PM); empty above 3.
std::shared_ptr<Observable> make_observable(ObservableListener& listener, std::uint8_t type, std::uint32_t interval_ms,
                                            std::uint32_t retry_count, const std::string& name,
                                            std::shared_ptr<SystemCallAPI> system_call);

// Lets the configuration reader build observables with make_observable.
void use_service_observables();

} // namespace platwatch
