#pragma once

#include <cstdint>
#include <functional>

namespace oz::dm::foundation {

// A one-shot or cyclic timer whose expiry handler runs on the timer's own
// thread. Times are whole milliseconds on the steady clock.
class Timer_if {
public:
    virtual ~Timer_if() = default;
    virtual bool user_flag() const = 0;
    virtual void set_user_flag(bool flag) = 0;
    virtual bool is_running() const = 0;
    // Installs the handler and arms the timer: a new period begins now.
    virtual void set_handler(std::function<void()> handler, std::uint32_t timeout_ms) = 0;
    virtual void set_handler(std::function<void()> handler, std::uint32_t timeout_ms, bool cyclic) = 0;
    // Arms again with the stored handler and timeout, a full period from now.
    virtual void start() = 0;
    // Drops a pending expiry.
    virtual void stop() = 0;
    // Drops a pending expiry without waking the thread; usable from the handler.
    virtual void reset() = 0;
    // Ends the thread after a handler call in progress; never from the handler.
    virtual void terminate() = 0;
};

} // namespace oz::dm::foundation
