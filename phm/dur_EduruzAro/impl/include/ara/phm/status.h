#pragma once

#include <cstdint>

namespace ara::phm {

// The same numbers on the wire, in the client API and inside healthd.
enum class SupervisionStatus : std::uint8_t {
    kOk = 0,
    kFailed = 1,
    kExpired = 2,
};

enum class ApplicationStatus : std::uint8_t {
    kOk = 0,
    kFailed = 1,
    kExpired = 2,
    kStopped = 3,
};

} // namespace ara::phm
