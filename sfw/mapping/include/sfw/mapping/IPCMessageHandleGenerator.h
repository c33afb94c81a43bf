#pragma once

// The process-wide source of handles for the IPC messages a mapping service
// originates: 0 first, then one more per call, 0 again after 65535. Atomic,
// so handlers of several services (each on its own worker) never draw the
// same handle twice in a row.

#include <atomic>
#include <cstdint>

namespace Wexa {
namespace Mapping {

class IPCMessageHandleGenerator {
public:
  static uint16_t nextValue() { return m_value.fetch_add(1, std::memory_order_relaxed); }

private:
  static std::atomic<uint16_t> m_value;
};

}  // namespace Mapping
}  // namespace Wexa
