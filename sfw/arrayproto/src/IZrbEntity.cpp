#include "sfw/arrayproto/IZrbEntity.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Wexa {
namespace Zrb {

std::string IZrbEntity::toString()
{
    return "IZrbEntity";
}

bool IZrbEntity::operator==(IZrbEntity& other)
{
    const uint32_t ownLength = getBufferLength();
    const uint32_t otherLength = other.getBufferLength();
    const size_t larger = std::max(ownLength, otherLength);
    std::vector<uint8_t> own(larger, 0);
    std::vector<uint8_t> theirs(larger, 0);
    Tools::cByteStream ownStream(own.data(), ownLength);
    Tools::cByteStream otherStream(theirs.data(), otherLength);
    serializeToStream(ownStream);
    other.serializeToStream(otherStream);
    return ownStream.getPosition() == otherStream.getPosition() &&
           std::memcmp(own.data(), theirs.data(), ownStream.getPosition()) == 0;
}

}  // namespace Zrb
}  // namespace Wexa
