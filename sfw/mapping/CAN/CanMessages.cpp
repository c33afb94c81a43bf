#include "sfw/mapping/CAN/CanMessages.h"

namespace jolv {
namespace trivan {
namespace CAN {

uint64_t iCanMessage::getValueOfSignal(uint8_t startBit, uint8_t length, const uint8_t* data, uint32_t dataLength)
{
    if (data == nullptr || length == 0 || length > 64) {
        return 0;
    }
    const uint32_t first = startBit / 8u;
    const uint32_t last = (static_cast<uint32_t>(startBit) + length - 1u) / 8u;
    if (last >= dataLength) {
        return 0;
    }
    uint64_t value = 0;
    for (uint32_t i = first; i <= last; ++i) {
        const int shift = static_cast<int>(8u * i) - static_cast<int>(startBit);
        if (shift < 0) {
            value |= static_cast<uint64_t>(data[i]) >> -shift;
        } else if (shift < 64) {
            value |= static_cast<uint64_t>(data[i]) << shift;
        }
    }
    if (length < 64) {
        value &= (static_cast<uint64_t>(1) << length) - 1u;
    }
    return value;
}

} // namespace CAN
} // namespace trivan
} // namespace jolv
