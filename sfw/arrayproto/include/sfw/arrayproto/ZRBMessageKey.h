#ifndef SFW_ARRAYPROTO_ZRBMESSAGEKEY_H
#define SFW_ARRAYPROTO_ZRBMESSAGEKEY_H

// The key of a ZRB message: function id, logical unit, op code. The 32-bit
// form is computed from the components (fctId lowest, the unused byte highest
// and always 0), so keys order by op code, then unit, then function.

#include <cstdint>

namespace Wexa {
namespace Zrb {

struct ZRBMessageKey {
    struct Components {
        uint8_t fctId = 0;
        uint8_t lsgId = 0;
        uint8_t opCode = 0;
        uint8_t dummy = 0;
    };

    ZRBMessageKey() = default;
    ZRBMessageKey(uint8_t fctId, uint8_t lsgId, uint8_t opCode) : keyComponents{fctId, lsgId, opCode, 0} {}

    uint32_t intKey() const
    {
        return static_cast<uint32_t>(keyComponents.fctId) | (static_cast<uint32_t>(keyComponents.lsgId) << 8) |
               (static_cast<uint32_t>(keyComponents.opCode) << 16) |
               (static_cast<uint32_t>(keyComponents.dummy) << 24);
    }
    bool operator<(const ZRBMessageKey& other) const { return intKey() < other.intKey(); }
    bool operator==(const ZRBMessageKey& other) const { return intKey() == other.intKey(); }

    Components keyComponents;
};

// The name under which the rest of the framework knows the key.
using _ZRBMessageKey_u = ZRBMessageKey;

}  // namespace Zrb
}  // namespace Wexa

#endif
