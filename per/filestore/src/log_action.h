#pragma once

#include <string>

namespace ara::per {

// One info line "<component>(<name>).<operation>(<argument>)" through the
// persistency logger; every factory and accessor operation writes one.
void log_action(const std::string& component, const std::string& name, const std::string& operation,
                const std::string& argument);

} // namespace ara::per
