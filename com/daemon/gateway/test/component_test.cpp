// The gateway's stop over recording SD and transport components: the final
// step (SD, then the transport) waits for every gateway's stop, whatever its
// outcome, and runs at once when there is none.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component_impl.h"
#include "fakes.h"
#include "oz/com/bridge/someip/manifest/manifest.h"
#include "oz/com/connector/component.h"
#include "oz/com/connector/service_find_notifier.h"
#include "oz/com/service/testing/incident_log.h"
#include "virtual_clock.h"

namespace oz::com::bridge::someip::gateway::test {
namespace {

using namespace std::chrono_literals;
using oz::com::service::testing::Incident_log;

class Quiet_offer final : public sd::Provided_service {
public:
    void find_indication(const sd::Find_entry&) override {}
    void subscribe_indication(const sd::Subscribe_entry&) override {}
    void start_offer(Subscription_factory, const Endpoint&) override {}
    void stop_offer() override {}
    sd::Machine_state state() const override { return sd::Machine_state::Down; }
    void reset() override {}
};

class Quiet_offers final : public sd::Provided_service_factory {
public:
    std::unique_ptr<sd::Provided_service> create_provided_service(const sd::Provided_service_config&) override
    {
        return std::make_unique<Quiet_offer>();
    }
};

class Recording_sd final : public sd::Component {
public:
    explicit Recording_sd(std::vector<std::string>& journal) : m_journal(journal) {}
    std::shared_ptr<sd::Required_service_interface_factory> get_required_service_interface_factory() override
    {
        return nullptr;
    }
    std::shared_ptr<sd::Required_service_factory> get_required_service_factory() override { return nullptr; }
    std::shared_ptr<sd::Provided_service_factory> get_provided_service_factory() override
    {
        return std::make_shared<Quiet_offers>();
    }
    void start(sd::Registry&) override { m_journal.push_back("sd start"); }
    void stop() override { m_journal.push_back("sd stop"); }

private:
    std::vector<std::string>& m_journal;
};

// Its stop completes when the test says so.
class Recording_transport final : public protocol::Component {
public:
    explicit Recording_transport(std::vector<std::string>& journal) : m_journal(journal) {}
    std::shared_ptr<protocol::Client_factory> get_client_factory() override { return nullptr; }
    std::unique_ptr<protocol::Server> create_server(std::uint16_t, std::uint8_t, const Endpoint&) override
    {
        return std::make_unique<Fake_server>();
    }
    std::unique_ptr<protocol::Multicast_server> create_multicast_server(std::uint16_t, std::uint8_t, const Endpoint&,
                                                                        const Endpoint&) override
    {
        return nullptr;
    }
    nx::com::Future<void> stop() override
    {
        m_journal.push_back("transport stop");
        return stopped.get_future();
    }

    nx::com::Promise<void> stopped;

private:
    std::vector<std::string>& m_journal;
};

class Notifier final : public oz::com::connector::Service_find_notifier {
public:
    std::shared_ptr<oz::com::connector::Find_notification_function>
    subscribe_find_notification(oz::com::connector::Find_notification_function function) override
    {
        return std::make_shared<oz::com::connector::Find_notification_function>(std::move(function));
    }
};

class Fake_connector final : public oz::com::connector::Component {
public:
    std::shared_ptr<oz::com::connector::Service_finder> get_service_finder() override
    {
        return std::make_shared<Finding_at_once>();
    }
    std::shared_ptr<oz::com::connector::Service_find_notifier> get_service_find_notifier() override
    {
        return std::make_shared<Notifier>();
    }
    std::shared_ptr<oz::com::connector::Client_dispatcher_factory> get_client_dispatcher_factory() override
    {
        return nullptr;
    }
    std::shared_ptr<oz::com::connector::Service_dispatcher_factory> get_service_dispatcher_factory() override
    {
        return dispatchers;
    }
    std::shared_ptr<oz::com::service::iam::Component> get_service_iam() override { return nullptr; }

    std::shared_ptr<Dispatchers> dispatchers = std::make_shared<Dispatchers>();
};

manifest::Provided_service_instance provided_instance(std::uint16_t someip_instance)
{
    manifest::Provided_service_instance instance;
    instance.internal_service_id = "svc";
    instance.internal_instance_id = std::to_string(someip_instance);
    instance.someip_interface_id = 0x1234;
    instance.someip_interface_major_version = 1;
    instance.someip_interface_minor_version = 0;
    instance.someip_instance_id = someip_instance;
    instance.ip_address = "127.0.0.1";
    instance.udp_port = static_cast<std::uint16_t>(30500 + someip_instance);
    instance.sd_provided_service_timing.apply_defaults();
    instance.sd_provided_service_timing.offer_cyclic_delay = 1000;
    return instance;
}

struct Stop_case {
    const char* name;
    std::uint16_t gateways;
    std::size_t failing_stops;
};

class Gateway_stop : public ::testing::TestWithParam<Stop_case> {};

TEST_P(Gateway_stop, sd_and_the_transport_stop_after_every_gateway_and_then_the_future_completes)
{
    const auto& param = GetParam();
    std::vector<std::string> journal;
    sd::test::Virtual_clock clock;
    auto connector = std::make_shared<Fake_connector>();
    connector->dispatchers->failing_stops = param.failing_stops;
    auto transport = std::make_shared<Recording_transport>(journal);
    manifest::Manifest manifest;
    for (std::uint16_t instance = 1; instance <= param.gateways; ++instance) {
        manifest.provided_service_instances.push_back(provided_instance(instance));
    }
    Component_impl gateway(connector, transport, clock.timer_factory(), std::make_shared<Recording_sd>(journal),
                           nullptr, manifest, std::make_shared<Incident_log>());
    gateway.start();
    ASSERT_EQ(connector->dispatchers->made.size(), param.gateways);

    auto stopped = gateway.stop();
    for (const auto& dispatcher : connector->dispatchers->made) {
        EXPECT_EQ(dispatcher->stops, 1);
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"sd start", "sd stop", "transport stop"}));
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
    transport->stopped.set_value();
    ASSERT_EQ(stopped.wait_for(0s), std::future_status::ready);
    EXPECT_NO_THROW(stopped.get());
}

INSTANTIATE_TEST_SUITE_P(Cases, Gateway_stop,
                         ::testing::Values(Stop_case{"no_gateway", 0, 0}, Stop_case{"two_gateways", 2, 0},
                                           Stop_case{"first_of_two_fails", 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace oz::com::bridge::someip::gateway::test
