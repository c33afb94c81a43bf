// Any bytes as an update package, fed to the verifier in chunks whose size
// the first byte picks: the verifier passes on a prefix of the payload in
// whole blocks, each of which matches its digest in a header whose signature
// verified; everything else it refuses with an exception of the standard
// kinds or the crypto library's own.
//
// The seeds are packages signed by the private half of the key below, which
// was thrown away after signing them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include <botan/hash.h>

#include "pkg/package_verifier.h"

namespace {

constexpr const char* public_key = R"(-----BEGIN PUBLIC KEY-----
MIIBojANBgkqhkiG9w0BAQEFAAOCAY8AMIIBigKCAYEAqJgeSPitAoofqH4n54jA
pN+mDW3DUZHivaKnOHSKj17w01BzXeeCjCJHIR/XugonTzvuISCIlrjUnvJpeebL
RJt6OqG+KJNwgHpsm05GvAwps5sRkeSYk2QMrhiLGlqe4lUc78TRV/lDNjoT5k6Y
BgYItAkIfr6/d0TbDLT9Ir2egWq00rIAObXN3lKPJOz5zAH6Tla5Pn0QBhrmeCnt
j/qf6NQ9XWgWp6GvG0X9TC/l8kM2bKpgSGgxQM/5QFGj9MYcgO0fVO0OkEcMyHIo
1RO1xNByIALve/jM2lc/DJ7Sx8XWfumboi9I4KoXmr7O//BW+USAUFisx3QH0VSF
xvyQ1v+wT0Uw4PSRWs1yHxCYsHf3tkfsaN34LIeTNDgHVXg2+flX9mUOoEXC3lE4
gOZ3D8CveEb1ihKwEB6HTeSOWRhvMCD1CnhX1Ro7z1GFjCztZyJBlgBa3ZJX5t0Q
N/emuIsLvHj7h5Pt2d0rFk850MoJLVHIcJnAWxaJPJpFAgMBAAE=
-----END PUBLIC KEY-----
)";

const std::string& key_path()
{
    static const std::string path = [] {
        const int descriptor = ::memfd_create("ucm_fuzz_key", 0);
        const std::string text = public_key;
        if (descriptor < 0 || ::write(descriptor, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            __builtin_trap();
        }
        return "/proc/self/fd/" + std::to_string(descriptor);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::size_t chunk = 1 + static_cast<std::size_t>(data[0]) * 4;
    const std::uint8_t* package = data + 1;
    const std::size_t length = size - 1;
    ara::ucm::pkg::Package_verifier verifier(static_cast<std::uint32_t>(length), key_path());
    std::ostringstream out;
    try {
        for (std::size_t offset = 0; offset < length; offset += chunk) {
            verifier.process({package + offset, std::min(chunk, length - offset)}, out);
        }
    } catch (const std::exception&) {
    }
    const std::string passed = out.str();
    if (passed.empty()) {
        return 0;
    }
    // Something was passed on: the signature verified, and every block of it
    // has the digest the signed table gives.
    const auto& header = verifier.get_header();
    if (verifier.get_stage() != 3 || header.raw_header.size() != header.header_length) {
        __builtin_trap();
    }
    const auto hash = Botan::HashFunction::create_or_throw("SHA-256");
    for (std::size_t offset = 0, index = 0; offset < passed.size();
         offset += ara::ucm::pkg::payload_block_size, ++index) {
        const std::size_t block = std::min(ara::ucm::pkg::payload_block_size, passed.size() - offset);
        hash->update(reinterpret_cast<const std::uint8_t*>(passed.data() + offset), block);
        const auto digest = hash->final();
        if (index >= header.digests.size() ||
            !std::equal(digest.begin(), digest.end(), header.digests[index].begin(), header.digests[index].end())) {
            __builtin_trap();
        }
    }
    return 0;
}
