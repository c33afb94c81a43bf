#include "sfw/data/Data/DataChangedQueue.h"

#include "DataLog.h"
#include "sfw/util/LogPace.h"

namespace Wexa {
namespace Data {

void DataChangedGate::pass(const std::function<void()>& deliver)
{
    if (m_closing.load()) {
        return;
    }
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (m_open && !m_closing.load()) {
        deliver();
    }
}

void DataChangedGate::close()
{
    // Seen at once by deliveries that have not started; the lock then waits
    // for one that has.
    m_closing = true;
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_open = false;
}

class DataChangedQueue::Message : public Util::DataMessageBase {
public:
    Message(DataChangedQueue& queue, const DataChangedGatePtr& gate, std::function<void()> deliver)
        : m_queue(queue), m_gate(gate), m_deliver(std::move(deliver))
    {
    }

    void processData() override
    {
        try {
            m_gate->pass(m_deliver);
        } catch (const std::exception& e) {
            SFW_DATA_LOG(Poco::Message::PRIO_ERROR, std::string("DataChanged listener failed: ") + e.what());
        } catch (...) {
            SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "DataChanged listener failed");
        }
    }

    void destroyData() override { m_queue.m_pending.fetch_sub(1); }

private:
    DataChangedQueue& m_queue;
    DataChangedGatePtr m_gate;
    std::function<void()> m_deliver;
};

// Pays, at its place in the queue, the debts that it took while it was the
// last message queued.
class DataChangedQueue::PayMessage : public Util::DataMessageBase {
public:
    explicit PayMessage(DataChangedQueue& queue) : m_queue(queue) {}

    void processData() override
    {
        for (Debt& debt : takeDebts()) {
            try {
                debt.first->pass(debt.second);
            } catch (const std::exception& e) {
                SFW_DATA_LOG(Poco::Message::PRIO_ERROR, std::string("DataChanged resend failed: ") + e.what());
            } catch (...) {
                SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "DataChanged resend failed");
            }
        }
    }

    // Also when the queue drops it unprocessed: no new debt comes to it once
    // it is gone.
    void destroyData() override { takeDebts(); }

    std::vector<Debt> m_debts;  // m_queue.m_owedMutex

private:
    std::vector<Debt> takeDebts()
    {
        Poco::FastMutex::ScopedLock lock(m_queue.m_owedMutex);
        if (m_queue.m_lastPay == this) {
            m_queue.m_lastPay = nullptr;
        }
        std::vector<Debt> taken;
        taken.swap(m_debts);
        return taken;
    }

    DataChangedQueue& m_queue;
};

void DataChangedQueue::owe(const DataChangedGatePtr& gate, std::function<void()> pay)
{
    Poco::FastMutex::ScopedLock lock(m_owedMutex);
    // Behind the last payment if nothing was posted since it was queued
    // (a post counts before it queues, so a doubt asks for a new one).
    if (m_lastPay != nullptr && m_lastPayPosts == m_posts.load()) {
        m_lastPay->m_debts.emplace_back(gate, std::move(pay));
        return;
    }
    PayMessage* message = new PayMessage(*this);
    message->m_debts.emplace_back(gate, std::move(pay));
    // The worker takes the debts under this mutex, so it cannot start on the
    // message before it is recorded here.
    if (!m_sync.enqueueDataMessage(message, Util::MESSAGE_PRIO_NORMAL)) {
        message->release();  // closed: the process ends, nothing is told any more
        return;
    }
    m_lastPay = message;
    m_lastPayPosts = m_posts.load();
}

DataChangedQueue::DataChangedQueue()
{
    m_sync.start();
}

DataChangedQueue::~DataChangedQueue()
{
    // At the process's exit: the worker drops what is left and ends before
    // the statics it uses go (the member's destructor waits for a listener
    // that runs now); later posts are refused as closed.
    s_ended = true;
    m_sync.stop();
}

std::atomic<bool> DataChangedQueue::s_ended{false};

DataChangedQueue* DataChangedQueue::instance()
{
    static DataChangedQueue queue;
    return s_ended.load() ? nullptr : &queue;
}

DataChangedQueue::Posted DataChangedQueue::post(const DataChangedGatePtr& gate, std::function<void()> deliver)
{
    if (m_pending.fetch_add(1) >= m_capacity.load()) {
        m_pending.fetch_sub(1);
        return Posted::FULL;
    }
    m_posts.fetch_add(1);
    Message* message = new Message(*this, gate, std::move(deliver));
    if (!m_sync.enqueueDataMessage(message, Util::MESSAGE_PRIO_NORMAL)) {
        message->release();
        m_pending.fetch_sub(1);
        return Posted::CLOSED;
    }
    return Posted::QUEUED;
}

void DataChangedQueue::warnRefused(Posted posted, const std::string& what)
{
    // Clients change elements as often as they like: while the queue is
    // full, one line a period (the queue is the process's; the pace is
    // trivially destructible, so no thread meets it destroyed at exit).
    static Util::LogPace fullPace;
    std::uint64_t heldBack = 0;
    if (posted == Posted::FULL) {
        if (sfw_data::logActive(Poco::Message::PRIO_WARNING) && fullPace.admit(heldBack)) {
            SFW_DATA_LOG(Poco::Message::PRIO_WARNING,
                         "DataChanged queue is full: notification of " + what + " dropped" +
                             Util::LogPace::heldBackText(heldBack));
        } else {
            SFW_DATA_LOG(Poco::Message::PRIO_DEBUG, "DataChanged queue is full: notification of " + what + " dropped");
        }
    } else if (posted == Posted::CLOSED) {
        SFW_DATA_LOG(Poco::Message::PRIO_WARNING, "DataChanged queue is closed: notification of " + what + " dropped");
    }
}

}  // namespace Data
}  // namespace Wexa
