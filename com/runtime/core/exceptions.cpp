/*
 * Implements a small exception family rooted in Infrastructure_exception, itself a
 * std::logic_error, so one handler for the root covers the whole group. Every constructor passes
 * its text down to std::logic_error, which owns the copy that what() returns. The two
 * exception_message overloads turn a caught or stored exception into one line of text, the pointer
 * version rethrowing its exception to reach the reference version.
 */
#include "oz/com/exceptions.h"

namespace oz::com {

Infrastructure_exception::Infrastructure_exception(const std::string& message) : std::logic_error(message) {}
Infrastructure_exception::Infrastructure_exception(const char* message) : std::logic_error(message) {}
Infrastructure_exception::~Infrastructure_exception() = default;

Invalid_argument_exception::Invalid_argument_exception(const std::string& message) : Infrastructure_exception(message)
{}
Invalid_argument_exception::Invalid_argument_exception(const char* message) : Infrastructure_exception(message) {}
Invalid_argument_exception::~Invalid_argument_exception() = default;

Illegal_state_exception::Illegal_state_exception(const std::string& message) : Infrastructure_exception(message) {}
Illegal_state_exception::Illegal_state_exception(const char* message) : Infrastructure_exception(message) {}
Illegal_state_exception::~Illegal_state_exception() = default;

Service_not_available_exception::Service_not_available_exception(const std::string& message)
    : Infrastructure_exception(message)
{}
Service_not_available_exception::Service_not_available_exception(const char* message)
    : Infrastructure_exception(message)
{}
Service_not_available_exception::~Service_not_available_exception() = default;

// The code travels beside the text and never appears in what(), so a handler has to catch this
// type to read it.
Transport_exception::Transport_exception(const std::string& message, std::uint8_t code)
    : Infrastructure_exception(message), code_(code)
{}
Transport_exception::Transport_exception(const char* message, std::uint8_t code)
    : Infrastructure_exception(message), code_(code)
{}
Transport_exception::~Transport_exception() = default;

std::string exception_message(const std::exception& e) noexcept
{
    try {
        const char* text = e.what();
        std::string message = "Exception: ";
        // Appending a null char pointer to a std::string is undefined behaviour, hence the
        // substitute text.
        message += (text != nullptr) ? text : "what() returned null ptr";
        return message;
    } catch (...) {
        // Used on logging paths inside catch blocks: an empty text is better
        // than a second exception.
        return {};
    }
}

std::string exception_message(std::exception_ptr p)
{
    // std::rethrow_exception requires a non-null pointer, so the empty case must be rejected
    // before the try block.
    if (!p) {
        throw std::invalid_argument("exception_message: empty exception_ptr");
    }
    try {
        // Rethrowing is the only standard way to reach the stored object. Anything not derived
        // from std::exception, such as a thrown int, passes the handler below and leaves this
        // function.
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return exception_message(e);
    }
}

} // namespace oz::com
