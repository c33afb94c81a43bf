/*
 * Answers offers from a table of verdicts and leaves the slow check to one worker thread.
 * allowed() finds or creates the entry, queues the description when a check is due and wakes
 * run(), which calls the check without the lock and stores the verdict for later calls. One mutex
 * covers the table, the counts per node, the queue and the stop flag. An entry's queued flag keeps
 * its key from being queued twice and its entry from being evicted before the verdict is written.
 */
#include "RemoteOfferGate.h"

#include "RegistryLog.h"

#include <pthread.h>

namespace Wexa {
namespace ServiceRegistry {

namespace {

// What the check depends on: the offering's name and port.
std::string keyOf(const Wexa::ServiceDiscovery::WexaServiceDescription& description)
{
    // The address is left out, so two nodes offering the same name and port share one entry: name
    // "a" with port 80 gives "a", a newline and "80".
    return description.getName() + "\n" + std::to_string(description.getPort());
}

}  // namespace

RemoteOfferGate::RemoteOfferGate(Check check) : m_check(std::move(check))
{
    // Started in the body, when the mutex, table and queue that run() uses are already
    // constructed.
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "SrOfferCheck");
        run();
    });
}

RemoteOfferGate::~RemoteOfferGate()
{
    stop();
}

void RemoteOfferGate::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Checks still waiting are dropped; only the one in flight is finished.
        m_queue.clear();
    }
    m_wake.notify_all();
    // Bounded by the check in flight, which its capability client ends within its time-out.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        // After this join joinable() is false, so the destructor may follow an explicit stop().
        m_thread.join();
    }
}

std::size_t RemoteOfferGate::checksRun() const
{
    std::lock_guard lock(m_mutex);
    return m_checksRun;
}

void RemoteOfferGate::eraseLocked(std::map<std::string, Verdict>::iterator entry)
{
    // The count is lowered while the entry still exists, because the node's name is read from it.
    const auto share = m_perNode.find(entry->second.node);
    if (share != m_perNode.end() && --share->second == 0) {
        m_perNode.erase(share);
    }
    m_verdicts.erase(entry);
}

bool RemoteOfferGate::makeRoomLocked(Clock::time_point now, const std::string& node)
{
    // Uses find rather than operator[], so that asking about an unknown node adds no empty share.
    const auto heldBy = [&](const std::string& holder) {
        const auto share = m_perNode.find(holder);
        return share == m_perNode.end() ? std::size_t{0} : share->second;
    };
    const bool shareFull = heldBy(node) >= kMaxKeysPerNode;
    if (!shareFull && m_verdicts.size() < kMaxKeys) {
        return true;
    }
    // Old verdicts go first: the node's own when its share is full, else any.
    for (auto it = m_verdicts.begin(); it != m_verdicts.end();) {
        const Verdict& entry = it->second;
        // A node holding 256 entries gives up only its own, which also frees a place if the table
        // is at 1024. Entries without a verdict or with a queued check stay.
        const bool old = entry.known && !entry.queued && now - entry.at >= kRefreshAfter &&
                         (!shareFull || entry.node == node);
        if (old) {
            // Taken before the erase, which invalidates the iterator to the erased entry.
            const auto next = std::next(it);
            eraseLocked(it);
            it = next;
        } else {
            ++it;
        }
    }
    // Tested again, since the sweep may have found nothing old enough.
    return heldBy(node) < kMaxKeysPerNode && m_verdicts.size() < kMaxKeys;
}

bool RemoteOfferGate::allowed(const Wexa::ServiceDiscovery::WexaServiceDescription& description)
{
    const std::string key = keyOf(description);
    const Clock::time_point now = Clock::now();
    bool queued = false;
    bool verdict = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return false;
        }
        auto it = m_verdicts.find(key);
        if (it == m_verdicts.end()) {
            const std::string node = description.getIpAddress().toString();
            if (!makeRoomLocked(now, node)) {
                SFW_REGISTRY_LOG(Poco::Message::PRIO_WARNING, "The offer of \"" + description.getName() +
                                                                  "\" is refused: too many offerings to check.");
                return false;
            }
            Verdict entry;
            entry.node = node;
            it = m_verdicts.emplace(key, std::move(entry)).first;
            ++m_perNode[node];
        }
        Verdict& entry = it->second;
        verdict = entry.known && entry.allowed;
        // A verdict 29 s old queues nothing; from 30 s on, one check is queued and later calls add
        // no other until run() clears the flag.
        if (!entry.queued && (!entry.known || now - entry.at >= kRefreshAfter)) {
            entry.queued = true;
            m_queue.push_back(description);
            queued = true;
        }
        if (!entry.known) {
            SFW_REGISTRY_LOG(Poco::Message::PRIO_DEBUG,
                             "The offer of \"" + description.getName() + "\" waits for its capability check.");
        }
    }
    if (queued) {
        m_wake.notify_one();
    }
    return verdict;
}

void RemoteOfferGate::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        // Ends when allowed() queues a check, or at once when stop() is called.
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) {
            return;
        }
        // A copy, because pop_front destroys the element and the check runs after the lock is
        // released.
        const Wexa::ServiceDiscovery::WexaServiceDescription description = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        // Stays false if the check throws, so a failed check counts as a refusal until the next
        // refresh. An exception leaving the thread would end the process.
        bool verdict = false;
        try {
            verdict = m_check(description);
        } catch (const std::exception& e) {
            SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, "The capability check of \"" + description.getName() +
                                                            "\" failed: " + e.what());
        } catch (...) {
            SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR,
                             "The capability check of \"" + description.getName() + "\" failed.");
        }
        lock.lock();
        ++m_checksRun;
        // Queued entries are never erased: it is still there.
        Verdict& entry = m_verdicts[keyOf(description)];
        entry.known = true;
        entry.allowed = verdict;
        entry.queued = false;
        // The age counts from the end of the check, so a slow one does not shorten the verdict's
        // life.
        entry.at = Clock::now();
    }
}

}  // namespace ServiceRegistry
}  // namespace Wexa
