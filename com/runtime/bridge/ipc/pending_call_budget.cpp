#include "pending_call_budget.h"

#include <algorithm>

namespace oz::com::bridge::ipc {

bool Pending_call_budget::take()
{
    std::lock_guard lock(m_mutex);
    if (m_in_use >= m_limit) {
        return false;
    }
    ++m_in_use;
    return true;
}

void Pending_call_budget::give_back(std::size_t count)
{
    std::lock_guard lock(m_mutex);
    m_in_use -= std::min(count, m_in_use);
    if (m_in_use <= m_limit / 2) {
        m_refusing = false;
    }
}

bool Pending_call_budget::first_refusal()
{
    std::lock_guard lock(m_mutex);
    if (m_refusing) {
        return false;
    }
    m_refusing = true;
    return true;
}

std::size_t Pending_call_budget::in_use() const
{
    std::lock_guard lock(m_mutex);
    return m_in_use;
}

} // namespace oz::com::bridge::ipc
