#pragma once

#include <string>

namespace ara::ucm::fs {

// The SHA-256 digest of the whole file as 64 upper-case hexadecimal digits;
// std::runtime_error when it cannot be read.
std::string file_sha256(const std::string& path);

} // namespace ara::ucm::fs
