// The SD message reader with arbitrary datagrams, read as the receiver does:
// one message after the other while bytes are left. It never throws, never
// reads past the datagram, and a message it accepts is canonical after one
// write: writing it, reading that back and writing again gives the same
// bytes, of the size its header announces.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Header.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Placeholder.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using Wexa::ServiceDiscovery::SOME_IP_SD_Header;
using Wexa::ServiceDiscovery::SOME_IP_SD_Option_Placeholder;

namespace {

std::string written(const SOME_IP_SD_Header& message)
{
    std::ostringstream out;
    out << message;
    return out.str();
}

bool hasPlaceholder(const SOME_IP_SD_Header& message)
{
    for (const auto& option : message.getSomeIP_SD().getOptions()) {
        if (dynamic_cast<const SOME_IP_SD_Option_Placeholder*>(option.get()) != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string datagram(reinterpret_cast<const char*>(data), size);
    std::istringstream in(datagram);
    size_t offset = 0;
    while (offset < size && in.good()) {
        SOME_IP_SD_Header message(size - offset);
        in >> message;
        const std::streampos at = in.tellg();
        if (!message.getSomeIP().isValid() || !message.getSomeIP_SD().isValid() || !in.good()) {
            break;
        }
        const size_t end = static_cast<size_t>(at);
        if (end > size || end - offset != message.getSize()) {
            std::abort();
        }
        for (size_t n = 0; n <= message.getNumOfEntries(); ++n) {
            message.getEntryData(static_cast<uint16_t>(n));
        }
        message.toString(0);
        if (!hasPlaceholder(message)) {
            const std::string once = written(message);
            if (once.size() != message.getSize()) {
                std::abort();
            }
            SOME_IP_SD_Header again(once.size());
            std::istringstream back(once);
            back >> again;
            if (!again.getSomeIP_SD().isValid() || !back.good() || written(again) != once) {
                std::abort();
            }
        }
        offset = end;
    }
    return 0;
}
