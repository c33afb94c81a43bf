#pragma once

#include <cstdint>

#include "nx/com/runtime/payload.h"
#include "nx/com/runtime/return_code.h"

namespace nx::com::runtime {

struct Method_result {
    Return_code return_code{Return_code::ok};
    // The reply code exactly as the provider's reply carried it.
    std::uint8_t reply_code{0};
    Serialized_payload payload;
};

} // namespace nx::com::runtime
