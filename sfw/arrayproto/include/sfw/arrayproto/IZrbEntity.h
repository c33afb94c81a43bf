#ifndef SFW_ARRAYPROTO_IZRBENTITY_H
#define SFW_ARRAYPROTO_IZRBENTITY_H

#include "sfw/arrayproto/ByteStream.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

namespace Wexa {
namespace Zrb {

// A value that reads itself from and writes itself into a byte stream. The
// codes are those of the stream, ORed over the steps.
class IZrbEntity {
public:
    using Ptr = Poco::SharedPtr<IZrbEntity>;

    virtual ~IZrbEntity() = default;

    virtual uint8_t deserializeFromStream(Tools::cByteStream& stream) = 0;
    virtual uint8_t serializeToStream(Tools::cByteStream& stream) = 0;
    // The bytes that serializeToStream needs.
    virtual uint32_t getBufferLength() = 0;
    virtual std::string toString();

    // Equal when both write the same bytes.
    bool operator==(IZrbEntity& other);
};

}  // namespace Zrb
}  // namespace Wexa

#endif
