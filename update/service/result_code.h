#pragma once

// The update manager's internal result and transaction enumerations and
// the texts they are logged with.

#include <cstdint>
#include <ostream>

namespace ara::ucm {

enum class Result_code : std::uint8_t {
    success = 0,
    general_error = 1,
    invalid_manifest = 2,
    insufficient_memory = 3,
    missing_dependencies = 4,
    session_not_found_in_memory = 5,
    session_not_found_in_persistent_storage = 6,
    invalid_installer_state = 7,
    general_install_error = 8,
    partitions_in_an_inconsistent_state = 9,
    session_blocking_state = 10,
};

enum class Transaction_type : std::uint8_t { preprocess = 0, install = 1, commit = 2, rollback = 3 };

// A value outside its table writes nothing.
std::ostream& operator<<(std::ostream& out, Result_code code);
std::ostream& operator<<(std::ostream& out, Transaction_type type);
const char* text_of(Result_code code);
const char* text_of(Transaction_type type);

} // namespace ara::ucm
