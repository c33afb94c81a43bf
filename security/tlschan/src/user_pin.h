#pragma once

// The token's user PIN: 8 decimal digits in a file that only root may read
// (owned by root, no rights for group or others, no symbolic link). It is
// never part of the program or of a log line. The token receives it as the
// digits followed by one zero byte.

#include <botan/secmem.h>

#include <cstdint>
#include <string>

namespace nx::tls_manager_botan {

// Throws Tls_manager_exception naming the file (never its content). The
// PIN lives in memory that is wiped when it is freed.
Botan::secure_vector<std::uint8_t> read_user_pin(const std::string& path);

} // namespace nx::tls_manager_botan
