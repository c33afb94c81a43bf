#include "sfw/client/MultiThreadingObject.h"

#include "ClientLog.h"

#include <algorithm>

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
    const std::thread::id self = std::this_thread::get_id();
    _shuttingDown.insert(self);
    // A shutdown that waits for an activity of this thread may stop now.
    _activityEnded.notify_all();
    const auto waitedFor = [&] {
        return std::count_if(_activities.begin(), _activities.end(), [&](const std::thread::id& thread) {
            return thread != self && _shuttingDown.count(thread) == 0;
        });
    };
    if (!_activityEnded.wait_for(lock, shutdownWait, [&] { return waitedFor() == 0; })) {
        SFW_CLIENT_WARNING("MultiThreadingObject::shutdown: " << waitedFor() << " activities still running after "
                                                              << shutdownWait.count() << " ms");
    }
    _shuttingDown.erase(_shuttingDown.find(self));
}

bool MultiThreadingObject::Disposing() const
{
    std::lock_guard<std::mutex> lock(_mutexActivityCounter);
    return _disposing;
}

uint32_t MultiThreadingObject::activityCount() const
{
    std::lock_guard<std::mutex> lock(_mutexActivityCounter);
    return static_cast<uint32_t>(_activities.size());
}

bool MultiThreadingObject::incrementActivityCounterInternal()
{
    std::lock_guard<std::mutex> lock(_mutexActivityCounter);
    if (_disposing) {
        return false;
    }
    _activities.insert(std::this_thread::get_id());
    return true;
}

void MultiThreadingObject::decrementActivityCounterInternal()
{
    {
        std::lock_guard<std::mutex> lock(_mutexActivityCounter);
        // Its own entry; one ended on another thread than it began on
        // still counts one down.
        auto it = _activities.find(std::this_thread::get_id());
        if (it == _activities.end()) {
            it = _activities.begin();
        }
        if (it != _activities.end()) {
            _activities.erase(it);
        }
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
