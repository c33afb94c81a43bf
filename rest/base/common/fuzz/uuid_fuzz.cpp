// libFuzzer target over the UUID text form: any text is parsed or refused;
// Parse and the text constructor agree, a refused text leaves the null
// UUID, and the text of a parsed UUID parses back to the same UUID.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ara/rest/exception.h"
#include "ara/rest/uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ara::rest::Uuid parsed(1, 2, 3, 4, 5);
    const bool accepted = parsed.Parse(text);
    bool constructed = true;
    try {
        ara::rest::Uuid from_text(text);
        if (from_text != parsed) {
            std::abort();
        }
    } catch (const ara::rest::InvalidArgumentException&) {
        constructed = false;
    }
    if (accepted != constructed || (!accepted && !parsed.IsNull())) {
        std::abort();
    }
    if (accepted) {
        const std::string written = parsed.ToString();
        if (written.size() < 36 || ara::rest::Uuid(written) != parsed) {
            std::fprintf(stderr, "uuid_fuzz: %s does not round-trip\n", written.c_str());
            std::abort();
        }
    }
    return 0;
}
