// Any text either fails to parse (protocol 255) or parses into an endpoint
// whose printed form parses back to the same endpoint.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oz/com/service/net/endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using oz::com::service::net::Endpoint;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Endpoint parsed;
    try {
        parsed = Endpoint::from_string(text);
    } catch (const std::exception&) {
        return 0; // refused with an exception (e.g. an over-long socket path) is fine
    }
    if (parsed.protocol() == Endpoint::protocol_none) {
        return 0;
    }
    const Endpoint again = Endpoint::from_string(parsed.to_string());
    if (!(again == parsed)) {
        std::abort();
    }
    return 0;
}
