// Any text handed to the certificate splitter: it ends, and what it decodes
// splits again, written back as PEM, into the same certificates with no
// failure.

#include <cstddef>
#include <cstdint>
#include <string>

#include <botan/pem.h>

#include "qzg/tee/certificate_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto split = qzg::tee::split_certificates(text);
    std::string again;
    for (const auto& certificate : split.certificates) {
        again += Botan::PEM_Code::encode(certificate.BER_encode(), "CERTIFICATE", 64);
    }
    const auto resplit = qzg::tee::split_certificates(again);
    if (resplit.damaged != 0 || resplit.cut_short || resplit.certificates != split.certificates) {
        __builtin_trap();
    }
    return 0;
}
