// The SD component's wiring over real loopback sockets: which logger clones
// it makes, that its factory handles keep it alive, and that a machine it
// makes sends through the one SD endpoint.

#include <gtest/gtest.h>

#include <poll.h>

#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>

#include <mutex>
#include <random>

#include "component_impl.h"
#include "nx/testing/net.h"
#include "oz/com/bridge/someip/protocol/message.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/runtime/task_executor_asio.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/testing/test_support.h"
#include "virtual_clock.h"

namespace oz::com::bridge::someip::sd::test {
namespace {

using namespace std::chrono_literals;
using oz::com::service::net::Endpoint;

// Keeps the message-id base of every clone made from it or its clones.
class Clone_log final : public oz::com::service::logging::Logger {
public:
    explicit Clone_log(std::shared_ptr<std::vector<std::uint32_t>> bases) : m_bases(std::move(bases)) {}
    void log(const oz::com::service::logging::Incident&) override {}
    void log(const oz::com::service::logging::Incident&, const std::string&) override {}
    bool is_enabled(const oz::com::service::logging::Incident&) const override { return false; }
    std::shared_ptr<Logger> clone(const oz::com::service::logging::Context& context) override
    {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        m_bases->push_back(context.base);
        return std::make_shared<Clone_log>(m_bases);
    }
    void terminate() override {}

private:
    std::shared_ptr<std::vector<std::uint32_t>> m_bases;
};

class Sd_component : public ::testing::Test {
protected:
    Sd_component()
    {
        std::random_device seed;
        std::uniform_int_distribution<int> octet(1, 254);
        group = Endpoint(Endpoint::protocol_udp,
                         "239.255." + std::to_string(octet(seed)) + "." + std::to_string(octet(seed)),
                         nx::testing::free_udp_port(), 0);
        loop.run([&] {
            auto buffers = std::make_shared<oz::com::Payload_buffer_manager>();
            transport = protocol::create_component(
                oz::com::service::net::create_component(loop.io(), nullptr, buffers, std::make_shared<Clone_log>(bases))
                    ->get_socket_factory(),
                std::make_shared<oz::com::runtime::Task_executor_asio>(loop.io()), std::make_shared<Clone_log>(bases));
            component = create_component(
                transport, clock.timer_factory(), buffers, [](std::uint32_t minimum, std::uint32_t) { return minimum; },
                group, Endpoint(Endpoint::protocol_udp, "127.0.0.1", nx::testing::free_udp_port(), 0),
                std::make_shared<Clone_log>(bases));
        });
    }
    ~Sd_component() override
    {
        loop.run([&] {
            if (component) {
                component->stop();
            }
            component.reset();
        });
        loop.drain();
        loop.run([&] { transport.reset(); });
    }

    oz::com::service::testing::Io_thread loop;
    Virtual_clock clock;
    Endpoint group;
    std::shared_ptr<std::vector<std::uint32_t>> bases = std::make_shared<std::vector<std::uint32_t>>();
    std::shared_ptr<protocol::Component> transport;
    std::shared_ptr<Component> component;
};

TEST_F(Sd_component, every_offer_and_subscribe_machine_gets_a_logger_clone_of_its_own_base)
{
    loop.run([&] {
        EXPECT_EQ(*bases, (std::vector<std::uint32_t>{0x32450000, 0x32410000}));
        bases->clear();
        auto first = component->get_provided_service_factory()->create_provided_service({});
        auto second = component->get_provided_service_factory()->create_provided_service({});
        auto finder = component->get_required_service_interface_factory()->create_required_service_interface({});
        EXPECT_EQ(*bases, (std::vector<std::uint32_t>{0x32430000, 0x32430000}));
    });
}

TEST_F(Sd_component, a_factory_handle_keeps_the_component_alive)
{
    loop.run([&] {
        const std::weak_ptr<Component> weak = component;
        auto factory = component->get_required_service_factory();
        component.reset();
        EXPECT_FALSE(weak.expired());
        factory.reset();
        EXPECT_TRUE(weak.expired());
    });
}

// A group member on the loopback interface.
class Group_member {
public:
    explicit Group_member(const Endpoint& group) : m_socket(m_io)
    {
        m_socket.open(asio::ip::udp::v4());
        m_socket.set_option(asio::ip::udp::socket::reuse_address(true));
        m_socket.bind(asio::ip::udp::endpoint(group.address(), group.port()));
        m_socket.set_option(asio::ip::multicast::join_group(group.address().to_v4(), asio::ip::address_v4::loopback()));
    }
    std::vector<std::uint8_t> receive()
    {
        pollfd poll_for{m_socket.native_handle(), POLLIN, 0};
        if (::poll(&poll_for, 1, 10000) != 1) {
            return {};
        }
        std::vector<std::uint8_t> datagram(2048);
        datagram.resize(m_socket.receive(asio::buffer(datagram)));
        return datagram;
    }

private:
    asio::io_context m_io;
    asio::ip::udp::socket m_socket;
};

TEST_F(Sd_component, machines_send_through_the_one_sd_endpoint_with_one_session_counter)
{
    Group_member member(group);
    std::unique_ptr<Provided_service> first;
    std::unique_ptr<Provided_service> second;
    loop.run([&] {
        Provided_service_config config;
        config.service_id = 0x1234;
        config.ttl = 3;
        first = component->get_provided_service_factory()->create_provided_service(config);
        config.service_id = 0x4321;
        second = component->get_provided_service_factory()->create_provided_service(config);
        first->start_offer({}, Endpoint(Endpoint::protocol_udp, "127.0.0.1", 30501, 0));
        second->start_offer({}, Endpoint(Endpoint::protocol_udp, "127.0.0.1", 30502, 0));
        clock.advance(0ms);
    });
    for (const std::uint16_t expected : {0x1234, 0x4321}) {
        const auto datagram = member.receive();
        ASSERT_GE(datagram.size(), 16u + 12u + 16u);
        // Sessions 1 and 2 of the group's counter, the reboot flag set.
        EXPECT_EQ(datagram[protocol::offset::session_id + 1], expected == 0x1234 ? 1 : 2);
        EXPECT_EQ(datagram[16], 0xC0);
        EXPECT_EQ((datagram[16 + 8 + 4] << 8) | datagram[16 + 8 + 5], expected);
    }
    loop.run([&] {
        first.reset();
        second.reset();
    });
}

} // namespace
} // namespace oz::com::bridge::someip::sd::test
