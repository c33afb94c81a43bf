/*
 * Plain value types compared field by field, each giving its members as a tuple of references.
 */
#pragma once

// Records of the update manager's service interface as they travel.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace ara::ucm {

struct SoftwareVersion {
    std::string name;
    std::string version;
    std::vector<std::uint8_t> extra_data;

    // Self may be const or not, so one function serves reading and writing; the references are
    // valid only as long as the record.
    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.name, self.version, self.extra_data);
    }
    friend bool operator==(const SoftwareVersion&, const SoftwareVersion&) = default;
};

struct LogEntry {
    std::uint8_t level{};
    std::string message;

    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.level, self.message);
    }
    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

} // namespace ara::ucm
