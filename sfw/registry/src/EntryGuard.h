#ifndef SFW_REGISTRY_ENTRYGUARD_H
#define SFW_REGISTRY_ENTRYGUARD_H

// The host is C: no exception may leave an entry point. Whatever the body
// (or a delegate it runs) throws ends here, logged at error priority, and
// the entry answers its fallback.

#include <exception>
#include <utility>

namespace sfw_registry {

void logEscapedException(const char* entry, const std::exception* e) noexcept;

template <class Result, class Body>
Result guardedEntry(const char* entry, Result fallback, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        logEscapedException(entry, &e);
    } catch (...) {
        logEscapedException(entry, nullptr);
    }
    return fallback;
}

template <class Body>
void guardedEntry(const char* entry, Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        logEscapedException(entry, &e);
    } catch (...) {
        logEscapedException(entry, nullptr);
    }
}

}  // namespace sfw_registry

#endif
