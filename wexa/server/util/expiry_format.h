#pragma once

// The "Expires" date of a time base reading, apart from the time base so
// that any instant can be checked.

#include <cstdint>
#include <string>

namespace wexa::util::detail {

// (now_ns + offset_s seconds), truncated toward zero to the second, as an
// HTTP date in UTC; empty when the sum leaves the calendar's range.
std::string FormatExpiry(std::int64_t now_ns, std::int64_t offset_s);

} // namespace wexa::util::detail
