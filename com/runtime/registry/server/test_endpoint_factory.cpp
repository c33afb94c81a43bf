/*
 * Gives tests predictable endpoints and a way to queue tasks on an asio loop. An allocation holds
 * its endpoint by value, so it stays usable after its factory is gone, and releasing it does not
 * return its number to the factory.
 */
#include "test_endpoint_factory.h"

#include <cstdint>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "oz/com/service/net/endpoint.h"

namespace oz::com::registry::test {

namespace {

class Allocation final : public oz::com::bridge::ipc::Endpoint_allocation {
public:
    explicit Allocation(oz::com::service::net::Endpoint endpoint) : m_endpoint(std::move(endpoint)) {}
    const oz::com::service::net::Endpoint& get_endpoint() const override { return m_endpoint; }

private:
    oz::com::service::net::Endpoint m_endpoint;
};

class Counting_factory final : public oz::com::bridge::ipc::Endpoint_factory {
public:
    explicit Counting_factory(std::string prefix) : m_prefix(std::move(prefix)) {}
    std::unique_ptr<oz::com::bridge::ipc::Endpoint_allocation> create_endpoint() override
    {
        return std::make_unique<Allocation>(
            oz::com::service::net::Endpoint::from_string(m_prefix + std::to_string(m_next++)));
    }

private:
    std::string m_prefix;
    std::uint32_t m_next{0};
};

} // namespace

std::unique_ptr<oz::com::bridge::ipc::Endpoint_factory> create_counting_endpoint_factory(std::string prefix)
{
    return std::make_unique<Counting_factory>(std::move(prefix));
}

// asio::post never runs the task inside this call; it waits until some thread runs the loop. The
// task is move-only and so is moved into the queue. The loop pointer must not be null.
void Loop_executor::post(std::move_only_function<void()>&& task) { asio::post(*m_loop, std::move(task)); }

} // namespace oz::com::registry::test
