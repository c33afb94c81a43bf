#pragma once

// The host's IPC messages that wait for a link's worker, bounded in number
// and in bytes: the host's thread takes a share before it queues a message
// and the message gives it back when it goes (handled, or dropped with a
// closed queue). A worker that is held up makes the host's further messages
// drop, counted, instead of growing the queue without end.

#include <cstdint>
#include <memory>
#include <mutex>

namespace Wexa {
namespace Mapping {

class HostInputBudget {
public:
  HostInputBudget(uint32_t maxMessages, uint64_t maxBytes) : m_maxMessages(maxMessages), m_maxBytes(maxBytes) {}

  // One message of `bytes`, while both bounds leave room for it; otherwise
  // false and counted as dropped. The check and the take are one step.
  bool take(uint64_t bytes)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_messages >= m_maxMessages || bytes > m_maxBytes - m_bytes) {
      ++m_dropped;
      return false;
    }
    ++m_messages;
    m_bytes += bytes;
    return true;
  }
  void give(uint64_t bytes)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_messages;
    m_bytes -= bytes;
  }
  uint64_t dropped() const
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
  }

private:
  const uint32_t m_maxMessages;
  const uint64_t m_maxBytes;
  mutable std::mutex m_mutex;
  uint32_t m_messages = 0;
  uint64_t m_bytes = 0;
  uint64_t m_dropped = 0;
};

// A share taken from a budget, given back when the ticket goes. It holds
// the budget, so a message that outlives its link still finds it.
class HostInputTicket {
public:
  HostInputTicket(std::shared_ptr<HostInputBudget> budget, uint64_t bytes) : m_budget(std::move(budget)), m_bytes(bytes)
  {
  }
  ~HostInputTicket()
  {
    if (m_budget) {
      m_budget->give(m_bytes);
    }
  }
  HostInputTicket(HostInputTicket&& other) noexcept : m_budget(std::move(other.m_budget)), m_bytes(other.m_bytes) {}
  HostInputTicket(const HostInputTicket&) = delete;
  HostInputTicket& operator=(const HostInputTicket&) = delete;
  HostInputTicket& operator=(HostInputTicket&&) = delete;

private:
  std::shared_ptr<HostInputBudget> m_budget;
  uint64_t m_bytes;
};

}  // namespace Mapping
}  // namespace Wexa
