#ifndef SFW_UTIL_MESSAGE_DATAMESSAGEBASE_H
#define SFW_UTIL_MESSAGE_DATAMESSAGEBASE_H

// The unit of work on a worker queue. A producer creates a message on the
// heap (reference count one) and hands that reference to the queue; when the
// queue refuses it, the producer still owns it. The worker calls
// processData() while its queue is open and destroyData() in every case, then
// drops the last reference.

#include "sfw/util/IUncopyable.h"

#include <Poco/Notification.h>
#include <Poco/SharedPtr.h>
#include <Poco/SynchronizedObject.h>

#include <cstdint>

namespace Wexa {
namespace Util {

// Lower values are taken first; equal values in queueing order.
enum MESSAGE_PRIO : uint32_t {
    MESSAGE_PRIO_URGENT = 10,
    MESSAGE_PRIO_HIGH = 15,
    MESSAGE_PRIO_NORMAL = 20,
};

class DataMessageBase : public IUncopyable, public Poco::Notification {
public:
    virtual void processData() = 0;
    // Releases or signals what the message carries; runs on the worker even
    // when the queue was closed before processData() could run.
    virtual void destroyData() {}

protected:
    ~DataMessageBase() override = default;
};

// A message that a thread waits for: destroyData() wakes the waiter, so the
// waiter also returns when the queue drops the message unprocessed.
class DataWaitMessageBase : public DataMessageBase {
public:
    explicit DataWaitMessageBase(Poco::SharedPtr<Poco::SynchronizedObject> event) : m_event(event) {}

    void processData() override {}
    void destroyData() override
    {
        if (!m_event.isNull()) {
            m_event->notify();
        }
    }

protected:
    ~DataWaitMessageBase() override = default;

    Poco::SharedPtr<Poco::SynchronizedObject> m_event;
};

}  // namespace Util
}  // namespace Wexa

#endif
