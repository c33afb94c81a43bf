#pragma once

#include <cstdint>

namespace nx::com::runtime {

enum class Return_code : std::uint8_t {
    ok = 0,
    application_error = 1,
    error = 2,
    illegal_state = 3,
    service_not_available = 5,
    call_rejected = 6,
    start_failed = 7,
};

// Reply codes with a fixed meaning on the wire.
inline constexpr std::uint8_t reply_code_ok = 0x00;
inline constexpr std::uint8_t reply_code_error = 0x80;
inline constexpr std::uint8_t reply_code_call_rejected = 0x82;
inline constexpr std::uint8_t reply_code_service_not_available = 0xFF;

// Class of a one-byte reply code as the consumer side sees it.
constexpr Return_code return_code_from_reply_code(std::uint8_t reply_code) noexcept
{
    if (reply_code == 0x00) {
        return Return_code::ok;
    }
    if (reply_code <= 0x3F) {
        return Return_code::application_error;
    }
    if (reply_code == 0x81 || reply_code == 0x82) {
        return Return_code::call_rejected;
    }
    if (reply_code >= 0xFE) {
        return Return_code::service_not_available;
    }
    return Return_code::error;
}

// Reply code that the provider side sends for a result; an application error
// keeps its own code.
constexpr std::uint8_t reply_code_from_return_code(Return_code code, std::uint8_t application_code) noexcept
{
    switch (code) {
    case Return_code::ok:
        return reply_code_ok;
    case Return_code::application_error:
        return application_code;
    case Return_code::service_not_available:
        return reply_code_service_not_available;
    case Return_code::call_rejected:
        return reply_code_call_rejected;
    default:
        return reply_code_error;
    }
}

} // namespace nx::com::runtime
