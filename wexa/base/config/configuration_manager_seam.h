#pragma once

// A seam of ConfigurationManager for the tests, which hold a call between
// the two registries to make another thread's Add or Remove meet it there.
// Not part of the library's interface; empty in every program. Set it
// before the calls it is meant for and clear it after they ended.

#include <functional>
#include <string>

namespace wexa::config::detail {

enum class RegistryStep {
    // Get: the REST registry's entry is read, the derived one not yet added
    // here.
    derived,
    // Add: the entry is here, not yet in the REST registry.
    added_here,
};

void SetRegistryStepHook(std::function<void(RegistryStep, const std::string& id)> hook);

} // namespace wexa::config::detail
