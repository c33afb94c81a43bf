#include "EntryGuard.h"

#include "RegistryLog.h"

#include <Poco/Exception.h>

#include <string>

namespace sfw_registry {

void logEscapedException(const char* entry, const std::exception* e) noexcept
{
    try {
        const auto* poco = dynamic_cast<const Poco::Exception*>(e);
        const std::string what =
            poco != nullptr ? poco->displayText() : (e != nullptr ? e->what() : "unknown exception");
        SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, std::string(entry) + ": " + what);
    } catch (...) {
        // Logging itself failed (no memory); the host still gets its answer.
    }
}

}  // namespace sfw_registry
