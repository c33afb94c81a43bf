#pragma once

// One client's event loop: a private asio::io_service and the one thread
// that runs it from construction until Stop. Every completion of the
// client's connections and websocket runs on that thread.
//
// The service and the loop's state live in a block the thread shares, so a
// runner stopped or destroyed from a handler on its own thread neither
// joins itself nor pulls the service from under the running handler: the
// thread is detached and ends as soon as that handler returns.

#include <memory>
#include <thread>

#include <asio/io_service.hpp>

#include "ara/rest/util/logger.h"

namespace ara::rest::impl {

class IOServiceRunner {
public:
    IOServiceRunner();
    ~IOServiceRunner();
    IOServiceRunner(const IOServiceRunner&) = delete;
    IOServiceRunner& operator=(const IOServiceRunner&) = delete;

    asio::io_service& GetIOService();
    // Stops the service; joins the thread unless called on it. Never throws.
    void Stop() noexcept;
    bool IsRunning() const;
    // True on the thread that runs this runner's handlers.
    bool IsIOThread() const;
    // True on the thread of any client's loop, where nothing may wait for
    // a completion.
    static bool OnAnyIOThread();

private:
    struct Loop;

    static void RunIOService(const std::shared_ptr<Loop>& loop);

    util::Logger m_logger;
    std::shared_ptr<Loop> m_loop;
    std::thread m_thread;
};

} // namespace ara::rest::impl
