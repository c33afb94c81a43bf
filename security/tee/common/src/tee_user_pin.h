#pragma once

// The token's user PIN, a setting of the deployment: eight decimal digits in
// a file readable by its owner only (root or the process's own user). The
// file is named by NX_TEE_USER_PIN_FILE, else "/etc/nx/tee/user_pin".

#include <cstdint>

#include <botan/secmem.h>

namespace nx::tee {

// The PIN as the token takes it: the eight digits and a zero byte, in
// memory that is wiped when released. Throws nx::pkcs11::Error when the
// setting is missing or malformed (the text never holds the PIN).
Botan::secure_vector<std::uint8_t> read_user_pin();

} // namespace nx::tee
