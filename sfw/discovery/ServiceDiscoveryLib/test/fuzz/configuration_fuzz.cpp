// The configuration option reader with arbitrary bytes (length field first):
// it never reads beyond the declared length (or the reserved byte), and an option it accepts holds
// pairs that, where the stricter pair rules allow them, build an option that
// reads back to the same pairs.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Configuration.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using namespace Wexa::ServiceDiscovery;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const uint16_t length = static_cast<uint16_t>((data[0] << 8) | data[1]);
    const std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    std::istringstream in(rest);
    SOME_IP_SD_Option_Configuration option(length);
    in >> option;
    const std::streampos at = in.tellg();
    // The reserved byte is read even when a broken length field leaves no room for it.
    if (at != std::streampos(-1) && static_cast<size_t>(at) > std::max<size_t>(length, 1)) {
        std::abort();
    }
    option.toString(0);
    if (!option.isValid()) {
        return 0;
    }
    if (option.getConfigurationString() == nullptr || option.getLength() != length) {
        std::abort();
    }
    const ConfigurationPairs pairs = option.getConfigurationPairs();
    try {
        SOME_IP_SD_Option_Configuration built(pairs);
        std::ostringstream out;
        out << built;
        const std::string wire = out.str();
        std::istringstream back(wire.substr(3));
        SOME_IP_SD_Option_Configuration reread(built.getLength());
        back >> reread;
        if (!reread.isValid() || reread.getConfigurationPairs() != pairs) {
            std::abort();
        }
    } catch (const Poco::Exception&) {
        // A value starting with a space reads, but does not build.
    }
    return 0;
}
