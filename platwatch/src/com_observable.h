#pragma once

// The communication observable: on every partition it offers the selftest
// interface, subscribes to it itself and, on each check, sends a random
// reference value and waits for its echo. Depending on the partition it
// also offers and uses the query and response interfaces between the
// adaptive, housekeeping and Java partitions, and answers the queries that
// arrive with the same value on the paired response event.

#include <cstdint>
#include <memory>
#include <string>

#include "observable.h"

namespace platwatch {

inline constexpr const char* hostname_path = "/var/run/adaptive/hostname";

// Host names of the partitions (deployment configuration). The emulator
// behaves as the housekeeping partition.
inline constexpr const char* housekeeping_hostname = "hk-partition";
inline constexpr const char* adaptive_hostname = "ap-partition";
inline constexpr const char* java_hostname = "jp-partition";
inline constexpr const char* emulator_hostname = "emulator";

enum class Partition : std::uint8_t { housekeeping = 0, adaptive = 1, java = 2, unrecognised = 3 };

Partition partition_index(const std::string& hostname);

// The first line of `path`, the emulator's name mapped to the housekeeping
// partition's; empty (after a fatal line) when the file cannot be read.
std::string read_hostname(const std::string& path = hostname_path);

// A reference value in 1..200.
std::uint32_t generate_reference_value();

std::shared_ptr<Observable> make_com_observable(ObservableListener* listener, std::uint32_t interval_ms,
                                                std::uint32_t retry_count, const std::string& name,
                                                std::shared_ptr<SystemCallAPI> system_call,
                                                const std::string& hostname_file = hostname_path);

} // namespace platwatch
