/*
 * Prints bytes as lowercase hex in optional groups; naming a thread does nothing here and reports
 * success.
 */
#include "sfw/util/DebugUtils.h"

#include <iomanip>

namespace DebugUtils {

bool setThreadName(const std::string& /*name*/, const std::string& /*context*/)
{
    return true;
}

std::ostream& operator<<(std::ostream& out, const HexDump& dump)
{
    if (dump.length == 0) {
        return out;
    }
    out << std::hex << std::setfill('0');
    for (uint16_t i = 0; i < dump.length; ++i) {
        // setw lasts for one insertion, so it is repeated. Bytes 01 AB 03 in groups of 2 give
        // "01ab 03", with no trailing space.
        out << std::setw(2) << static_cast<unsigned>(dump.source[i]);
        if (dump.groupsOfN != 0 && (i + 1) % dump.groupsOfN == 0 && i + 1 < dump.length) {
            out << ' ';
        }
    }
    return out;
}

}  // namespace DebugUtils
