#include "sfw/service/SubscriptionHandling/GroupTurns.h"

namespace Wexa {
namespace Service {

GroupTurns::Turn::Turn(GroupTurns& turns, const std::string& key) : m_turns(turns)
{
    {
        std::lock_guard<std::mutex> lock(m_turns.m_mutex);
        m_entry = m_turns.m_entries.emplace(key, std::make_shared<Entry>()).first;
        m_held = m_entry->second;
        ++m_held->users;
    }
    // Not under m_mutex: the turn of one key is held across loads and sends.
    m_held->turn.lock();
}

GroupTurns::Turn::~Turn()
{
    m_held->turn.unlock();
    std::lock_guard<std::mutex> lock(m_turns.m_mutex);
    if (--m_held->users == 0) {
        m_turns.m_entries.erase(m_entry);
    }
}

}  // namespace Service
}  // namespace Wexa
