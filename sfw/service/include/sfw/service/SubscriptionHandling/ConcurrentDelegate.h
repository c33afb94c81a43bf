#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_CONCURRENTDELEGATE_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_CONCURRENTDELEGATE_H

// A member-function delegate for Poco::BasicEvent that lets several threads
// call it at once. Poco::Delegate holds its own mutex for the whole call, so
// one slow listener (a vetting or notification that asks a database) would
// hold up every websocket that subscribes meanwhile. This one only counts
// the calls in flight; disable() waits for them to end (except for calls
// of the same thread, which may disable their own delegate).

#include <Poco/AbstractDelegate.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace Wexa {
namespace Service {
namespace Detail {

inline std::vector<const void*>& delegateCallStack()
{
    thread_local std::vector<const void*> stack;
    return stack;
}

template <class TObj, class TArgs>
class ConcurrentDelegate : public Poco::AbstractDelegate<TArgs> {
public:
    using NotifyMethod = void (TObj::*)(TArgs&);

    ConcurrentDelegate(TObj* obj, NotifyMethod method) : m_receiver(obj), m_method(method) {}
    ConcurrentDelegate(const ConcurrentDelegate& other)
        : Poco::AbstractDelegate<TArgs>(other), m_receiver(other.m_receiver), m_method(other.m_method)
    {
    }

    bool notify(const void*, TArgs& arguments) override
    {
        TObj* receiver = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_receiver == nullptr) {
                return false;
            }
            receiver = m_receiver;
            ++m_inFlight;
        }
        auto& stack = delegateCallStack();
        stack.push_back(this);
        struct Leave {
            ConcurrentDelegate* self;
            std::vector<const void*>& stack;
            ~Leave()
            {
                stack.pop_back();
                std::lock_guard<std::mutex> lock(self->m_mutex);
                --self->m_inFlight;
                self->m_idle.notify_all();
            }
        } leave{this, stack};
        (receiver->*m_method)(arguments);
        return true;
    }

    bool equals(const Poco::AbstractDelegate<TArgs>& other) const override
    {
        const auto* that = dynamic_cast<const ConcurrentDelegate*>(other.unwrap());
        return that != nullptr && that->m_receiver == m_receiver && that->m_method == m_method;
    }

    Poco::AbstractDelegate<TArgs>* clone() const override { return new ConcurrentDelegate(*this); }

    void disable() override
    {
        const auto& stack = delegateCallStack();
        const auto own = static_cast<int>(std::count(stack.begin(), stack.end(), static_cast<const void*>(this)));
        std::unique_lock<std::mutex> lock(m_mutex);
        m_receiver = nullptr;
        m_idle.wait(lock, [&] { return m_inFlight <= own; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    TObj* m_receiver;
    NotifyMethod m_method;
    int m_inFlight = 0;
};

}  // namespace Detail
}  // namespace Service
}  // namespace Wexa

#endif
