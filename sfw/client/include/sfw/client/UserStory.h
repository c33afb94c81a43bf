#pragma once

// A small base for application features: a process-wide story number (the
// first is 0xFFFE, then downwards, wrapping) and a started flag.

#include <atomic>
#include <cstdint>

namespace Wexa::Client {

class UserStory {
public:
    UserStory() : _storyId(getNextStoryId()) {}
    virtual ~UserStory() = default;
    virtual void startup() { _isStarted = true; }
    virtual void shutdown() { _isStarted = false; }
    bool IsStarted() const { return _isStarted; }
    uint16_t getStoryId() const { return _storyId; }

private:
    static uint16_t getNextStoryId();

    static std::atomic<uint16_t> _nextFreeStoryId;
    const uint16_t _storyId;
    std::atomic<bool> _isStarted{false};
};

} // namespace Wexa::Client
