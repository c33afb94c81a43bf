// libFuzzer target over Base64, checked against Botan's codec: the input
// as bytes encodes as Botan encodes it and decodes back; the input as text
// is decoded or refused, and whatever is decoded Botan decodes to the same
// bytes (Botan is laxer: it skips white space and takes data after "=").

#include <botan/base64.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ara/rest/util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using ara::rest::util::Base64;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string encoded = Base64::Encode(bytes);
    if (encoded != Botan::base64_encode(data, size) || Base64::Decode(encoded) != bytes) {
        std::abort();
    }
    std::istringstream in(bytes);
    std::ostringstream out;
    Base64::Encode(in, out);
    if (out.str() != encoded) {
        std::abort();
    }

    std::string decoded;
    try {
        decoded = Base64::Decode(bytes);
    } catch (const Base64::Base64Error&) {
        return 0;
    }
    Botan::secure_vector<std::uint8_t> theirs;
    try {
        theirs = Botan::base64_decode(bytes, false);
    } catch (const std::exception&) {
        std::abort();
    }
    if (std::string(theirs.begin(), theirs.end()) != decoded) {
        std::abort();
    }
    return 0;
}
