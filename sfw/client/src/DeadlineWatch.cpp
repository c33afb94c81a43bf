#include "DeadlineWatch.h"

namespace Wexa::Client {

DeadlineWatch::Ticket::Ticket(DeadlineWatch& watch, const Poco::Net::StreamSocket& socket,
                              Clock::time_point deadline)
    : m_watch(watch)
{
    std::lock_guard<std::mutex> lock(watch.m_mutex);
    m_id = watch.m_nextId++;
    watch.m_entries.emplace(m_id, Entry{socket, deadline});
    if (!watch.m_thread.joinable() && !watch.m_stopping) {
        watch.m_thread = std::thread([&watch] { watch.run(); });
    }
    watch.m_changed.notify_all();
}

DeadlineWatch::Ticket::~Ticket()
{
    std::lock_guard<std::mutex> lock(m_watch.m_mutex);
    m_watch.m_entries.erase(m_id);
}

bool DeadlineWatch::Ticket::expired() const
{
    std::lock_guard<std::mutex> lock(m_watch.m_mutex);
    const auto entry = m_watch.m_entries.find(m_id);
    return entry != m_watch.m_entries.end() && entry->second.expired;
}

DeadlineWatch::~DeadlineWatch()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void DeadlineWatch::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto& [id, entry] : m_entries) {
            if (entry.expired) {
                continue;
            }
            if (entry.deadline <= now) {
                entry.expired = true;
                // Under the lock: the exchange closes its socket only after
                // its ticket has gone.
                try {
                    entry.socket.shutdown();
                } catch (...) {
                }
            } else {
                next = std::min(next, entry.deadline);
            }
        }
        // No deadline left: woken by the next exchange or by the stop.
        if (next == Clock::time_point::max()) {
            m_changed.wait(lock);
        } else {
            m_changed.wait_until(lock, next);
        }
    }
}

} // namespace Wexa::Client
