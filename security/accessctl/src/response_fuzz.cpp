// libFuzzer target over the server's answers and the request reader: any
// bytes either give a decision value or are refused with an exception; a
// value that loads is written back to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "request_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const int decision = nx::iam::parse_response_text(text);
        if (decision < 0 || decision > 255) {
            std::abort();
        }
        if (nx::iam::parse_response_text(nx::iam::make_response_text(decision)) != decision) {
            std::abort();
        }
    } catch (const std::exception&) {
    }
    try {
        const auto request = nx::iam::parse_request_text(text);
        (void)request;
    } catch (const std::exception&) {
    }
    return 0;
}
