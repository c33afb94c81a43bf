#pragma once

#include <cstdint>
#include <iosfwd>

namespace configuration_helper {

// Backend serving every key-value storage of a process.
enum class Kvs_backend : std::uint8_t {
    none = 0,
    json = 1,
    sqlite = 2,
    daemon = 3,
};

// Writes "none", "json", "sqlite" or "daemon"; std::out_of_range for any
// other value.
std::ostream& operator<<(std::ostream& out, const Kvs_backend& backend);

} // namespace configuration_helper
