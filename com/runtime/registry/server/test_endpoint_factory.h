#pragma once

// Test-only stand-ins for what the daemon is given by its start-up: an
// endpoint factory that numbers the endpoints of one prefix, and a task
// executor over an asio loop.

#include <memory>
#include <string>

#include "oz/com/bridge/ipc/endpoint_factory.h"
#include "oz/com/task_executor.h"

namespace asio {
class io_context;
} // namespace asio

namespace oz::com::registry::test {

// Hands out the prefix followed by 0, 1, 2, ... ("auds://x_" gives
// "auds://x_0" first).
std::unique_ptr<oz::com::bridge::ipc::Endpoint_factory> create_counting_endpoint_factory(std::string prefix);

class Loop_executor final : public oz::com::Task_executor {
public:
    explicit Loop_executor(std::shared_ptr<asio::io_context> loop) : m_loop(std::move(loop)) {}
    void post(std::move_only_function<void()>&& task) override;

private:
    std::shared_ptr<asio::io_context> m_loop;
};

} // namespace oz::com::registry::test
