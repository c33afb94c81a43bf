#ifndef SFW_UTIL_MESSAGE_CALLSYNC_H
#define SFW_UTIL_MESSAGE_CALLSYNC_H

// Moving a member-function call onto a worker queue: CallSync queues it
// without waiting; CallSyncFunctor calls at once when there is no queue or
// when the caller already runs on the queue's worker, and queues otherwise.

#include "sfw/util/Logging.h"
#include "sfw/util/Message/DataMessageBase.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>

#include <string>

namespace Wexa {
namespace Util {

template <class T, class P>
class CallDataMessage : public DataMessageBase {
public:
    using Member = void (T::*)(const P&);

    struct Params {
        P param;
        Member fpt;
        T* classPtr;
        Poco::SharedPtr<T> classSharedPtr;
    };

    CallDataMessage(T* object, Member fpt, const P& param) : m_params{param, fpt, object, Poco::SharedPtr<T>()} {}
    CallDataMessage(const Poco::SharedPtr<T>& object, Member fpt, const P& param)
        : m_params{param, fpt, nullptr, object}
    {
    }

    void processData() override
    {
        if (m_params.classPtr != nullptr) {
            (m_params.classPtr->*m_params.fpt)(m_params.param);
        } else if (!m_params.classSharedPtr.isNull()) {
            (m_params.classSharedPtr.get()->*m_params.fpt)(m_params.param);
        } else if (Logging::Log::IsLogLevelActive(Poco::Message::PRIO_WARNING)) {
            Logging::LogStream(Logging::Log::Logger(), Poco::Message::PRIO_WARNING).addDefaultOutput(__FILE__, __LINE__)
                << "Warning: " << __PRETTY_FUNCTION__ << ": cannot process message since instance already gone" << std::endl;
        }
    }

protected:
    ~CallDataMessage() override = default;

private:
    Params m_params;
};

class CallSync {
public:
    using Ptr = Poco::SharedPtr<CallSync>;

    explicit CallSync(MessageSync& messageSync) : m_messageSync(messageSync) {}

    // Queues the call with a copy of the parameter and returns at once; a
    // call that the queue refuses is logged and lost.
    template <class T, class P>
    void call(T* object, void (T::*member)(const P&), const P& param, MESSAGE_PRIO priority)
    {
        auto* message = new CallDataMessage<T, P>(object, member, param);
        if (!m_messageSync.enqueueDataMessage(message, priority)) {
            message->release();  // refused: still ours
            if (Logging::Log::IsLogLevelActive(Poco::Message::PRIO_WARNING)) {
                Logging::LogStream(Logging::Log::Logger(), Poco::Message::PRIO_WARNING)
                        .addDefaultOutput(__FILE__, __LINE__)
                    << "Warning: " << "call" << " Could not enqueue message!" << std::endl;
            }
        }
    }

    bool isWorkerThread() const { return m_messageSync.getWorkerTID() == Poco::Thread::currentTid(); }

private:
    MessageSync& m_messageSync;
};

template <class T>
class CallSyncFunctor {
public:
    CallSyncFunctor(T* object, CallSync::Ptr callSync) : pt2Object(object), callSync(callSync) {}

    template <class P>
    void call(void (T::*member)(const P&), const P& param)
    {
        if (pt2Object == nullptr) {
            return;
        }
        if (callSync.isNull() || callSync->isWorkerThread()) {
            (pt2Object->*member)(param);
            return;
        }
        callSync->call(pt2Object, member, param, MESSAGE_PRIO_NORMAL);
    }

private:
    T* pt2Object;
    CallSync::Ptr callSync;
};

}  // namespace Util
}  // namespace Wexa

#endif
