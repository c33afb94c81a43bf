#pragma once

#include <cstdint>
#include <tuple>

namespace Wexa {
namespace Mapping {

// One ZRB function of one LSG; ordered by LSG id, then function id.
struct ZrbMsgStoreKey {
  uint8_t lsgId = 0;
  uint8_t fctId = 0;

  bool operator<(const ZrbMsgStoreKey& other) const
  {
    return std::tie(lsgId, fctId) < std::tie(other.lsgId, other.fctId);
  }
  bool operator==(const ZrbMsgStoreKey& other) const { return lsgId == other.lsgId && fctId == other.fctId; }
};

}  // namespace Mapping
}  // namespace Wexa
