#include "sfw/mapping/IPCMessageHandleGenerator.h"

namespace Wexa {
namespace Mapping {

std::atomic<uint16_t> IPCMessageHandleGenerator::m_value{0};

}  // namespace Mapping
}  // namespace Wexa
