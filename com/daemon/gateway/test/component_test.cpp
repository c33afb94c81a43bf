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

// A subscribe as SD communication hands it to the registry.
class Subscribe final : public sd::Subscribe_entry {
public:
    Subscribe(std::uint16_t instance, std::uint8_t major, const std::string& sender,
              nx::com::optional<Endpoint> udp, nx::com::optional<Endpoint> tcp)
        : m_instance(instance), m_major(major),
          m_remote(std::make_shared<Fake_remote>(Endpoint(Endpoint::protocol_udp, sender, 30490, 0))),
          m_udp(std::move(udp)), m_tcp(std::move(tcp))
    {
    }
    bool options_valid() const override { return true; }
    bool is_multicast() const override { return false; }
    std::uint16_t service_id() const override { return 0x1234; }
    std::uint16_t instance_id() const override { return m_instance; }
    std::uint8_t major_version() const override { return m_major; }
    std::uint32_t ttl() const override { return 3; }
    const std::shared_ptr<protocol::Remote_client>& remote() const override { return m_remote; }
    std::uint16_t eventgroup_id() const override { return 5; }
    std::uint8_t counter() const override { return 0; }
    nx::com::optional<Endpoint> udp_endpoint() const override { return m_udp; }
    nx::com::optional<Endpoint> tcp_endpoint() const override { return m_tcp; }

private:
    std::uint16_t m_instance;
    std::uint8_t m_major;
    std::shared_ptr<protocol::Remote_client> m_remote;
    nx::com::optional<Endpoint> m_udp;
    nx::com::optional<Endpoint> m_tcp;
};

struct Stop_case {
    const char* name;
    std::uint16_t gateways;
    std::size_t failing_stops;
    // Gateways whose stop completes later, after a subscribe that SD hands
    // over meanwhile.
    std::size_t deferred_stops{0};
};

class Gateway_stop : public ::testing::TestWithParam<Stop_case> {};

TEST_P(Gateway_stop, sd_and_the_transport_stop_after_every_gateway_and_then_the_future_completes)
{
    const auto& param = GetParam();
    std::vector<std::string> journal;
    sd::test::Virtual_clock clock;
    auto connector = std::make_shared<Fake_connector>();
    connector->dispatchers->failing_stops = param.failing_stops;
    connector->dispatchers->deferred_stops = param.deferred_stops;
    auto transport = std::make_shared<Recording_transport>(journal);
    manifest::Manifest manifest;
    for (std::uint16_t instance = 1; instance <= param.gateways; ++instance) {
        manifest.provided_service_instances.push_back(provided_instance(instance));
    }
    Component_impl gateway(connector, transport, clock.timer_factory(), std::make_shared<Recording_sd>(journal),
                           nullptr, manifest, std::make_shared<Incident_log>());
    gateway.start();
    ASSERT_EQ(connector->dispatchers->made.size(), param.gateways);
    for (auto* client : connector->dispatchers->clients) {
        client->service_state_changed(nx::com::runtime::Client::Service_state::connected,
                                      nx::com::runtime::serialization_type_default);
    }

    auto stopped = gateway.stop();
    for (const auto& dispatcher : connector->dispatchers->made) {
        EXPECT_EQ(dispatcher->stops, 1);
    }
    if (param.deferred_stops > 0) {
        EXPECT_EQ(journal, std::vector<std::string>{"sd start"}) << "SD stops only after every gateway";
        // Stopping: SD may still hand entries over, which reach nothing.
        sd::Registry& registry = gateway;
        registry.on_subscribe(Subscribe(1, 1, "10.0.0.7", Endpoint(Endpoint::protocol_udp, "10.0.0.7", 40000, 0), {}));
        for (const auto& dispatcher : connector->dispatchers->made) {
            if (dispatcher->defer_stop) {
                dispatcher->stopped.set_value();
            }
        }
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"sd start", "sd stop", "transport stop"}));
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
    transport->stopped.set_value();
    ASSERT_EQ(stopped.wait_for(0s), std::future_status::ready);
    EXPECT_NO_THROW(stopped.get());
}

INSTANTIATE_TEST_SUITE_P(Cases, Gateway_stop,
                         ::testing::Values(Stop_case{"no_gateway", 0, 0}, Stop_case{"two_gateways", 2, 0},
                                           Stop_case{"first_of_two_fails", 2, 1},
                                           Stop_case{"the_first_of_two_completes_later", 2, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// SD's offer machine of one instance: takes each subscribe handed to it
// through the offer's subscription factory, as the real one does.
class Subscribing_offer final : public sd::Provided_service {
public:
    Subscribing_offer(std::uint16_t instance, std::vector<std::string>& journal)
        : m_instance(instance), m_journal(journal)
    {
    }
    void find_indication(const sd::Find_entry&) override {}
    void subscribe_indication(const sd::Subscribe_entry& entry) override
    {
        auto subscription = m_factory ? m_factory(entry.eventgroup_id(), entry.udp_endpoint(), entry.tcp_endpoint())
                                      : nullptr;
        m_journal.push_back(std::to_string(m_instance) + (subscription ? " accepted" : " refused"));
        m_subscriptions.push_back(std::move(subscription));
    }
    void start_offer(Subscription_factory factory, const Endpoint&) override { m_factory = std::move(factory); }
    void stop_offer() override { m_subscriptions.clear(); }
    sd::Machine_state state() const override { return sd::Machine_state::Down; }
    void reset() override {}

private:
    std::uint16_t m_instance;
    std::vector<std::string>& m_journal;
    Subscription_factory m_factory;
    std::vector<std::unique_ptr<Eventgroup_subscription>> m_subscriptions;
};

class Subscribing_offers final : public sd::Provided_service_factory {
public:
    explicit Subscribing_offers(std::vector<std::string>& journal) : m_journal(journal) {}
    std::unique_ptr<sd::Provided_service> create_provided_service(const sd::Provided_service_config& config) override
    {
        return std::make_unique<Subscribing_offer>(config.instance_id, m_journal);
    }

private:
    std::vector<std::string>& m_journal;
};

class Subscribing_sd final : public sd::Component {
public:
    explicit Subscribing_sd(std::vector<std::string>& journal) : m_journal(journal) {}
    std::shared_ptr<sd::Required_service_interface_factory> get_required_service_interface_factory() override
    {
        return nullptr;
    }
    std::shared_ptr<sd::Required_service_factory> get_required_service_factory() override { return nullptr; }
    std::shared_ptr<sd::Provided_service_factory> get_provided_service_factory() override
    {
        return std::make_shared<Subscribing_offers>(m_journal);
    }
    void start(sd::Registry&) override {}
    void stop() override {}

private:
    std::vector<std::string>& m_journal;
};

// Remote subscribes reach only the provided instance they name exactly, and
// a subscriber may direct the events only at its own address.
TEST(Gateway_subscribe, reaches_its_exact_instance_and_may_name_only_its_sender)
{
    std::vector<std::string> journal;
    sd::test::Virtual_clock clock;
    auto connector = std::make_shared<Fake_connector>();
    auto transport = std::make_shared<Recording_transport>(journal);
    manifest::Manifest manifest;
    for (std::uint16_t instance : {1, 3}) {
        auto provided = provided_instance(instance);
        provided.provided_event.push_back({{0, 0x8001, {manifest::Transport_protocol::udp}}, {}, {}});
        provided.provided_eventgroup.push_back({{0, 5, {0}}, {}});
        manifest.provided_service_instances.push_back(provided);
    }
    manifest.apply_defaults();
    Component_impl gateway(connector, transport, clock.timer_factory(), std::make_shared<Subscribing_sd>(journal),
                           nullptr, manifest, std::make_shared<Incident_log>());
    sd::Registry& registry = gateway;
    gateway.start();
    ASSERT_EQ(connector->dispatchers->clients.size(), 2u);
    for (auto* client : connector->dispatchers->clients) {
        client->service_state_changed(nx::com::runtime::Client::Service_state::connected,
                                      nx::com::runtime::serialization_type_default);
        client->service_state_changed(nx::com::runtime::Client::Service_state::offered, 0);
    }

    const auto udp = [](const char* address) { return Endpoint(Endpoint::protocol_udp, address, 40000, 0); };
    const auto tcp = [](const char* address) { return Endpoint(Endpoint::protocol_tcp, address, 40000, 0); };
    struct Case {
        const char* name;
        std::uint16_t instance;
        std::uint8_t major;
        const char* sender;
        nx::com::optional<Endpoint> udp;
        nx::com::optional<Endpoint> tcp;
        std::vector<std::string> journal;
    };
    const std::vector<Case> cases = {
        {"its own address", 3, 1, "10.0.0.7", udp("10.0.0.7"), {}, {"3 accepted"}},
        {"an instance not configured", 2, 1, "10.0.0.7", udp("10.0.0.7"), {}, {}},
        {"another major version", 1, 2, "10.0.0.7", udp("10.0.0.7"), {}, {}},
        {"a third host over UDP", 1, 1, "10.0.0.7", udp("10.0.0.8"), {}, {"1 refused"}},
        {"a third host over TCP", 1, 1, "10.0.0.7", udp("10.0.0.7"), tcp("10.0.0.8"), {"1 refused"}},
        {"another address family", 1, 1, "10.0.0.7", udp("::ffff:10.0.0.7"), {}, {"1 refused"}},
        {"an IPv6 sender naming itself", 1, 1, "fd00::7", udp("fd00::7"), {}, {"1 accepted"}},
        {"an IPv6 sender naming another", 1, 1, "fd00::7", udp("fd00::8"), {}, {"1 refused"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        journal.clear();
        registry.on_subscribe(Subscribe(test.instance, test.major, test.sender, test.udp, test.tcp));
        EXPECT_EQ(journal, test.journal);
    }
    (void)gateway.stop();
    transport->stopped.set_value();
}

} // namespace
} // namespace oz::com::bridge::someip::gateway::test
