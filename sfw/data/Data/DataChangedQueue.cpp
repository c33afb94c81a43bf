#include "sfw/data/Data/DataChangedQueue.h"

#include "DataLog.h"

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
        // Room again: what the full queue refused goes behind what is left.
        if (m_queue.m_hasOwed.load()) {
            m_queue.payOwed();
        }
    }

    void destroyData() override { m_queue.m_pending.fetch_sub(1); }

private:
    DataChangedQueue& m_queue;
    DataChangedGatePtr m_gate;
    std::function<void()> m_deliver;
};

// Pays what a full queue refused when no notification is left whose end
// would. Outside the bound: at most one is queued at a time.
class DataChangedQueue::PayMessage : public Util::DataMessageBase {
public:
    explicit PayMessage(DataChangedQueue& queue) : m_queue(queue) {}

    void processData() override
    {
        m_queue.m_payQueued = false;
        m_queue.payOwed();
    }

private:
    DataChangedQueue& m_queue;
};

void DataChangedQueue::owe(const DataChangedGatePtr& gate, std::function<void()> pay)
{
    {
        Poco::FastMutex::ScopedLock lock(m_owedMutex);
        m_owed.emplace_back(gate, std::move(pay));
        m_hasOwed = true;
    }
    // Usually a queued notification ends later and pays; with none left
    // (it ended meanwhile), a message of its own does.
    if (m_pending.load() != 0 || m_capacity.load() == 0 || m_payQueued.exchange(true)) {
        return;
    }
    PayMessage* message = new PayMessage(*this);
    if (!m_sync.enqueueDataMessage(message, Util::MESSAGE_PRIO_NORMAL)) {
        message->release();
        m_payQueued = false;
    }
}

void DataChangedQueue::payOwed()
{
    std::vector<std::pair<DataChangedGatePtr, std::function<void()>>> owed;
    {
        Poco::FastMutex::ScopedLock lock(m_owedMutex);
        owed.swap(m_owed);
        m_hasOwed = false;
    }
    for (auto& [gate, pay] : owed) {
        try {
            gate->pass(pay);
        } catch (const std::exception& e) {
            SFW_DATA_LOG(Poco::Message::PRIO_ERROR, std::string("DataChanged resend failed: ") + e.what());
        } catch (...) {
            SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "DataChanged resend failed");
        }
    }
}

DataChangedQueue::DataChangedQueue()
{
    m_sync.start();
}

DataChangedQueue::~DataChangedQueue()
{
    // At the process's exit: the worker drains what is left and ends before
    // the statics it uses go; later posts are refused as closed.
    s_ended = true;
    m_sync.stop();
}

std::atomic<bool> DataChangedQueue::s_ended{false};

DataChangedQueue* DataChangedQueue::instance()
{
    static DataChangedQueue queue;
    return s_ended.load() ? nullptr : &queue;
}

bool DataChangedQueue::post(const DataChangedGatePtr& gate, std::function<void()> deliver, const std::string& what)
{
    if (m_pending.fetch_add(1) >= m_capacity.load()) {
        m_pending.fetch_sub(1);
        SFW_DATA_LOG(Poco::Message::PRIO_WARNING, "DataChanged queue is full: notification of " + what + " dropped");
        return false;
    }
    Message* message = new Message(*this, gate, std::move(deliver));
    if (!m_sync.enqueueDataMessage(message, Util::MESSAGE_PRIO_NORMAL)) {
        message->release();
        m_pending.fetch_sub(1);
        SFW_DATA_LOG(Poco::Message::PRIO_WARNING, "DataChanged queue is closed: notification of " + what + " dropped");
        return false;
    }
    return true;
}

}  // namespace Data
}  // namespace Wexa
