#include "sfw/client/MultiThreadingObject.h"

#include "ClientLog.h"

namespace Wexa::Client {

void MultiThreadingObject::startup()
{
    std::lock_guard<std::mutex> lock(_mutexActivityCounter);
    _disposing = false;
}

void MultiThreadingObject::shutdown()
{
    std::unique_lock<std::mutex> lock(_mutexActivityCounter);
    _disposing = true;
    if (!_activityEnded.wait_for(lock, shutdownWait, [this] { return _activityCounter == 0; })) {
        SFW_CLIENT_WARNING("MultiThreadingObject::shutdown: " << _activityCounter << " activities still running after "
                                                              << shutdownWait.count() << " ms");
    }
}

bool MultiThreadingObject::Disposing() const
{
    std::lock_guard<std::mutex> lock(_mutexActivityCounter);
    return _disposing;
}

uint32_t MultiThreadingObject::activityCount() const
{
    std::lock_guard<std::mutex> lock(_mutexActivityCounter);
    return _activityCounter;
}

bool MultiThreadingObject::incrementActivityCounterInternal()
{
    std::lock_guard<std::mutex> lock(_mutexActivityCounter);
    if (_disposing) {
        return false;
    }
    ++_activityCounter;
    return true;
}

void MultiThreadingObject::decrementActivityCounterInternal()
{
    {
        std::lock_guard<std::mutex> lock(_mutexActivityCounter);
        --_activityCounter;
    }
    _activityEnded.notify_all();
}

MultiThreadingObject::MultiThreadingObjectLockGuard::~MultiThreadingObjectLockGuard()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_incremented) {
        _base->decrementActivityCounterInternal();
    }
}

bool MultiThreadingObject::MultiThreadingObjectLockGuard::tryEnter()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_incremented) {
        _incremented = _base->incrementActivityCounterInternal();
    }
    return _incremented;
}

} // namespace Wexa::Client
