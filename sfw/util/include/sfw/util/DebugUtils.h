#ifndef SFW_UTIL_DEBUGUTILS_H
#define SFW_UTIL_DEBUGUTILS_H

#include <cstdint>
#include <ostream>
#include <string>

namespace DebugUtils {

// Bytes written as lowercase hex pairs, a blank after every groupsOfN bytes
// (0: none). The bytes must stay valid while the dump is written.
struct HexDump {
    HexDump(const uint8_t* source, uint16_t length, uint8_t groupsOfN)
        : source(source), length(length), groupsOfN(groupsOfN)
    {
    }
    const uint8_t* source;
    uint16_t length;
    uint8_t groupsOfN;
};

// Framework threads announce their name here when they start. Nothing
// reaches the operating system: the host owns its process's thread names.
bool setThreadName(const std::string& name, const std::string& context);

// Leaves the stream in hexadecimal with fill '0' unless the dump is empty.
std::ostream& operator<<(std::ostream& out, const HexDump& dump);

}  // namespace DebugUtils

#endif
