#pragma once

// The data types of the package management interface, shared by pkgmand
// and its clients.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace ara::ucm {

enum class TransferStartResult : std::uint8_t { kSuccess = 0, kInsufficientMemory = 1, kReserved = 2 };
enum class TransferDataResult : std::uint8_t {
    kSuccess = 0,
    kIncorrectBlockNumber = 1,
    kIncorrectBlockSize = 2,
    kReserved = 3
};
enum class TransferExitResult : std::uint8_t { kSuccess = 0, kInsufficientData = 1, kReserved = 2 };
enum class InstallationResult : std::uint8_t {
    kSuccess = 0,
    kRejected = 1,
    kInvalidManifest = 2,
    kInsufficientMemory = 3,
    kMissingDependencies = 4,
    kReserved = 5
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

struct SoftwareVersion {
    std::string name;
    std::string version;
    std::vector<std::uint8_t> extra_data;

    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.name, self.version, self.extra_data);
    }
    friend bool operator==(const SoftwareVersion&, const SoftwareVersion&) = default;
};

namespace events {
enum class CurrentStatusEventDataType : std::uint8_t { READY = 0, BUSY = 1 };
} // namespace events

} // namespace ara::ucm
