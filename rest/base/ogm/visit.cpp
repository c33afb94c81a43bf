/*
 * Writes a visitor's exception to the error log with the operation's name; being noexcept, it lets
 * nothing escape itself.
 */
#include "ara/rest/ogm/visit.h"

#include <string>

#include "ara/rest/util/logger.h"

namespace ara::rest::ogm::impl {

void LogVisitorFailure(const char* operation, const std::exception& failure) noexcept
{
    util::Logger::GetDltLoggerInstance().LogError()
        << "Failed to call " << operation << ". Visitor throws, details: " << failure.what();
}

} // namespace ara::rest::ogm::impl
