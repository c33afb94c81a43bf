// Any text handed to the certificate splitter: it ends, and every
// certificate it returns encodes back to DER.

#include <cstddef>
#include <cstdint>
#include <string>

#include "qzg/tee/certificate_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto split = qzg::tee::split_certificates(text);
    for (const auto& certificate : split.certificates) {
        if (certificate.BER_encode().empty()) {
            __builtin_trap();
        }
    }
    return 0;
}
