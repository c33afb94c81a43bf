/*
 * Turns result codes into the interface's failure codes, and result values into texts:
 * failure_code_of picks the code, make_failure fills the error with it, and the describe functions
 * give a text with its number.
 */
#include "service/service_error.h"

#include <array>
#include <initializer_list>

namespace ara::ucm::service {

namespace {

// A value's position in the list picks its text, so the order of the lists below matters: a
// TransferStartResult of 1 gives "Insufficient memory for transfer (code 1)". A value past the
// list keeps its number without a text.
std::string with_code(std::initializer_list<const char*> texts, std::uint8_t value)
{
    const std::string text = value < texts.size() ? *(texts.begin() + value) : "";
    return text + " (code " + std::to_string(value) + ")";
}

} // namespace

UCMServiceFailed make_failure(std::uint8_t c)
{
    return UCMServiceFailed(c, c, c, c, c, c, c, c, c, c, c, c);
}

std::string failure_text(std::uint8_t code)
{
    static constexpr std::array<const char*, 6> texts = {
        "", "General reject", "General memory error", "Invalid session ID", "Service not supported", "Reserved"};
    return code < texts.size() ? texts[code] : "";
}

// The two numberings differ: insufficient_memory is 3 as a result code and 2 here. Whatever has no
// case of its own becomes 1, success included, so ask only about a failure.
std::uint8_t failure_code_of(Result_code code)
{
    switch (code) {
    case Result_code::insufficient_memory:
        return 2;
    case Result_code::session_not_found_in_memory:
    case Result_code::session_not_found_in_persistent_storage:
        return 3;
    case Result_code::invalid_installer_state:
        return 4;
    default:
        return 1;
    }
}

std::string describe(TransferStartResult value)
{
    return with_code({"Success", "Insufficient memory for transfer", "Reserved"}, static_cast<std::uint8_t>(value));
}

std::string describe(TransferDataResult value)
{
    return with_code({"Success", "Incorrect block number", "Incorrect block size", "Reserved"},
                     static_cast<std::uint8_t>(value));
}

std::string describe(TransferExitResult value)
{
    return with_code({"Success", "Insufficient data transferred", "Reserved"}, static_cast<std::uint8_t>(value));
}

std::string describe(InstallationResult value)
{
    return with_code({"Success", "Rejected", "Invalid manifest", "Insufficient memory", "Missing dependencies",
                      "Reserved"},
                     static_cast<std::uint8_t>(value));
}

std::string describe_failure(std::uint8_t code)
{
    return failure_text(code) + " (code " + std::to_string(code) + ")";
}

} // namespace ara::ucm::service
