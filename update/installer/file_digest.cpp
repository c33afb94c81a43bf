/*
 * Computes a file's SHA-256 digest with Botan, reading in blocks so that memory use does not grow
 * with the file.
 */
#include "installer/file_digest.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include <botan/hash.h>
#include <botan/hex.h>

namespace ara::ucm::fs {

std::string file_sha256(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot read file for its digest: " + path);
    }
    const auto hash = Botan::HashFunction::create_or_throw("SHA-256");
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short, so only the bytes actually read are hashed.
        hash->update(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount()));
    }
    // End of file also ends the loop; badbit alone marks a read error.
    if (in.bad()) {
        throw std::runtime_error("Cannot read file for its digest: " + path);
    }
    return Botan::hex_encode(hash->final(), true);
}

} // namespace ara::ucm::fs
