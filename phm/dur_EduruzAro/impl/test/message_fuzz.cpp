// libFuzzer target for parse_ipc_message: any text either fails with
// Serialization_error or gives a message whose own text reads back to the
// same message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ara/phm/exception/serialization_error.h"
#include "ara/phm/ipc/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string written;
    try {
        const auto message = ara::phm::ipc::parse_ipc_message(text);
        if (!message) {
            std::abort();
        }
        written = message->serialize().dump();
    } catch (const ara::phm::exception::Serialization_error&) {
        return 0;
    }
    const auto again = ara::phm::ipc::parse_ipc_message(written);
    if (again->serialize().dump() != written) {
        std::abort();
    }
    return 0;
}
