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
#include "oz/plk/partition/hosts.h"

namespace platwatch {

// The partitions' host names are the deployment's (oz/plk/partition), the
// same the launcher reads; the emulator behaves as the housekeeping partition.
inline constexpr const char* hostname_path = oz::plk::partition::hostname_file;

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
