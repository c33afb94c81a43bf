// The required-service-interface gateway: which offers become local
// instances, under which names, and what access control decides.

#include <gtest/gtest.h>

#include "fakes.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/testing/incident_log.h"
#include "required_service_interface/component_impl.h"
#include "virtual_clock.h"

namespace oz::com::bridge::someip::gateway::test {
namespace {

// An offer as the tests need it, with service 0x2222 and major version 1 to match the fixture's
// configuration. Instance, endpoints, ttl and minor version vary; a ttl of 0 turns it into a stop
// offer.
class Offer final : public sd::Offer_entry {
public:
    Offer(std::uint16_t instance, nx::com::optional<Endpoint> udp, nx::com::optional<Endpoint> tcp = {},
          std::uint32_t ttl = 3, std::uint32_t minor = 0)
        : m_instance(instance), m_ttl(ttl), m_minor(minor), m_udp(std::move(udp)), m_tcp(std::move(tcp))
    {}
    bool options_valid() const override { return true; }
    bool is_multicast() const override { return true; }
    std::uint16_t service_id() const override { return 0x2222; }
    std::uint16_t instance_id() const override { return m_instance; }
    std::uint8_t major_version() const override { return 1; }
    std::uint32_t ttl() const override { return m_ttl; }
    const std::shared_ptr<protocol::Remote_client>& remote() const override { return m_remote; }
    std::uint32_t minor_version() const override { return m_minor; }
    bool is_stop() const override { return m_ttl == 0; }
    nx::com::optional<Endpoint> udp_endpoint() const override { return m_udp; }
    nx::com::optional<Endpoint> tcp_endpoint() const override { return m_tcp; }
    // The tests pass temporaries to handle_offer, so an offer needed after that call has to be
    // kept as this copy. The copy shares the remote peer with the original.
    std::shared_ptr<sd::Offer_entry> store() const override { return std::make_shared<Offer>(*this); }

private:
    std::uint16_t m_instance;
    std::uint32_t m_ttl;
    std::uint32_t m_minor;
    nx::com::optional<Endpoint> m_udp;
    nx::com::optional<Endpoint> m_tcp;
    std::shared_ptr<protocol::Remote_client> m_remote =
        std::make_shared<Fake_remote>(Endpoint(Endpoint::protocol_udp, "10.0.0.5", 30490, 0));
};

class Fake_client_factory final : public protocol::Client_factory {
public:
    std::unique_ptr<protocol::Client> create_client(std::uint16_t, std::uint8_t, const Endpoint&) override
    {
        ++created;
        // The client's ownership passes to the caller, so tests judge by the count and not by the
        // client itself.
        return std::make_unique<Fake_client>();
    }
    int created{0};
};

// Keeps what the gateway hands over for each remote instance. `down` and `ports` grow together, so
// `down[i]` belongs to the instance whose offer came from `ports[i]`.
class Fake_sd_services final : public sd::Required_service_factory {
public:
    std::unique_ptr<sd::Required_service> create_required_service(sd::Required_service_config,
                                                                  std::function<void()> service_down,
                                                                  const sd::Offer_entry& offer) override
    {
        // Calling the stored function plays the part of SD reporting that the remote instance is
        // gone; this is how the tests start a removal.
        down.push_back(std::move(service_down));
        // The offer is borrowed, so just its port is copied; an offer without a UDP endpoint is
        // entered as 0 to keep the two lists aligned.
        ports.push_back(offer.udp_endpoint().has_value() ? offer.udp_endpoint().value().port() : 0);
        return std::make_unique<Fake_required_service>();
    }
    std::vector<std::function<void()>> down;
    // The UDP port of the offer each remote instance was made for.
    std::vector<std::uint16_t> ports;
};

class Fake_interface final : public sd::Required_service_interface {
public:
    void service_found() override { ++found; }
    void start_find() override { ++finds; }
    void stop_find() override {}
    sd::Machine_state state() const override { return {}; }
    int found{0};
    int finds{0};
};

// Decides later, when the test says so.
class Deferred_access final : public oz::com::service::iam::Component {
public:
    void configure(oz::com::service::iam::Service_table) override {}
    void check_policy(const oz::com::Identity& identity, const std::string&, oz::com::service::iam::Operation operation,
                      std::uint16_t, oz::com::service::iam::Decision_callback callback) override
    {
        // A required service is provided by the remote side, so the policy question must be
        // whether that peer may provide it.
        EXPECT_EQ(operation, oz::com::service::iam::Operation::provide_service);
        ports.push_back(identity.tcp_ip.port);
        pending.push_back(std::move(callback));
    }
    // Gives the same answer to all questions waiting at this moment.
    void decide(oz::com::service::iam::Policy_decision decision)
    {
        // The list is moved out first because a callback may lead to a new check_policy, whose
        // push into `pending` would otherwise invalidate the loop. Such a new question waits for
        // the next decide().
        auto waiting = std::move(pending);
        for (auto& callback : waiting) {
            callback(decision);
        }
    }
    std::vector<oz::com::service::iam::Decision_callback> pending;
    std::vector<std::uint16_t> ports;
};

// Holds the collaborators shared by the gateways of one test, so names and counts add up when a
// test makes more than one. Gateways are locals of the test body and are therefore destroyed
// before these members.
struct Interface_gateway : ::testing::Test {
    std::shared_ptr<oz::com::service::testing::Incident_log> log =
        std::make_shared<oz::com::service::testing::Incident_log>();
    sd::test::Virtual_clock clock;
    std::shared_ptr<Fake_client_dispatcher_factory> dispatchers = std::make_shared<Fake_client_dispatcher_factory>();
    std::shared_ptr<Fake_client_factory> clients = std::make_shared<Fake_client_factory>();
    std::shared_ptr<Fake_sd_services> sd_services = std::make_shared<Fake_sd_services>();
    // Points into the gateway made last, which owns the object; it may be used only while that
    // gateway lives, and another make() redirects it.
    Fake_interface* finder = nullptr;

    // Builds and starts a gateway for a UDP interface. As the tests show, instance 0xFFFF stands
    // for any instance, the default minor version admits any, and without an access component an
    // offer is acted on within handle_offer.
    std::unique_ptr<required_service_interface::Component_impl> make(std::uint16_t instance,
                                                                     std::uint64_t max_instances,
                                                                     std::shared_ptr<Deferred_access> access = nullptr,
                                                                     std::uint32_t minor_version = 0xFFFFFFFF)
    {
        required_service_interface::Configuration configuration;
        configuration.service_id = "svc";
        configuration.instance_id = "front";
        configuration.someip_service_id = 0x2222;
        configuration.someip_instance_id = instance;
        configuration.major_version = 1;
        configuration.max_instances = max_instances;
        configuration.minor_version = minor_version;
        configuration.local_endpoint = Endpoint(Endpoint::protocol_udp, "127.0.0.1", 30502, 0);
        auto sd_interface = std::make_unique<Fake_interface>();
        // Taken before the move below, after which the unique pointer is empty.
        finder = sd_interface.get();
        auto component = std::make_unique<required_service_interface::Component_impl>(
            configuration, dispatchers, clients, std::move(sd_interface), sd_services, clock.timer_factory(),
            std::move(access), log);
        component->start();
        return component;
    }
    static nx::com::optional<Endpoint> udp(std::uint16_t port)
    {
        return Endpoint(Endpoint::protocol_udp, "10.0.0.5", port, 0);
    }
};

// With room for two, instances 1 and 16 fill the table and 3 is turned away until a place is free.
// Local names carry the instance id in decimal.
TEST_F(Interface_gateway, any_instance_interface_names_its_remote_instances_and_keeps_to_its_table)
{
    auto gateway = make(0xFFFF, 2);
    gateway->start_find();
    // The second call must not start another search: the count stays at 1.
    gateway->start_find();
    EXPECT_EQ(finder->finds, 1);
    gateway->handle_offer(Offer(1, udp(40001)));
    gateway->handle_offer(Offer(16, udp(40016)));
    gateway->handle_offer(Offer(3, udp(40003)));
    EXPECT_EQ(dispatchers->instances, (std::vector<std::string>{"SOME/IP_IID_1", "SOME/IP_IID_16"}));
    gateway->handle_offer(Offer(1, udp(40001)));
    EXPECT_EQ(clients->created, 2) << "a repeated offer creates nothing";
    gateway->handle_offer(Offer(4, {}, Endpoint(Endpoint::protocol_tcp, "10.0.0.5", 40004, 0)));
    EXPECT_EQ(clients->created, 2) << "a UDP interface ignores a TCP-only offer";

    // The first instance goes away: the third one gets its place.
    sd_services->down[0]();
    // `down[0]` belonged to instance 1, and its removal completes at once here, so the place is
    // already free when this offer arrives.
    gateway->handle_offer(Offer(3, udp(40003)));
    EXPECT_EQ(dispatchers->instances.back(), "SOME/IP_IID_3");
    (void)gateway->stop();
}

// The interface is fixed to instance 7: the offer of 8 is passed over although the table has room,
// and 7 appears as "front" instead of a name built from its id.
TEST_F(Interface_gateway, a_fixed_instance_uses_its_configured_name_and_ignores_others)
{
    auto gateway = make(7, 4);
    gateway->handle_offer(Offer(8, udp(40008)));
    gateway->handle_offer(Offer(7, udp(40007)));
    EXPECT_EQ(dispatchers->instances, (std::vector<std::string>{"front"}));
    EXPECT_EQ(finder->found, 1);
    (void)gateway->stop();
}

TEST_F(Interface_gateway, a_configured_minor_version_takes_only_offers_of_that_version)
{
    auto gateway = make(0xFFFF, 4, nullptr, 5);
    // The last two arguments are ttl 3 and minor version 4, which differs from the configured 5;
    // the next offer has 5 and is taken.
    gateway->handle_offer(Offer(1, udp(40001), {}, 3, 4));
    gateway->handle_offer(Offer(2, udp(40002), {}, 3, 5));
    EXPECT_EQ(dispatchers->instances, (std::vector<std::string>{"SOME/IP_IID_2"}));
    EXPECT_EQ(clients->created, 1);
    EXPECT_EQ(log->entries().size(), 0u) << "a mismatch is dropped without a log entry";
    (void)gateway->stop();
    // The second gateway shares the dispatcher factory with the first, so its instance is appended
    // to the same list and is looked up with back().
    auto any = make(0xFFFF, 4);
    any->handle_offer(Offer(3, udp(40003), {}, 3, 0x1234));
    EXPECT_EQ(dispatchers->instances.back(), "SOME/IP_IID_3");
    (void)any->stop();
}

// The table has a single place, so the second offer can succeed only if the refused one gave its
// place back.
TEST_F(Interface_gateway, a_refused_local_registration_frees_the_entry_and_is_logged)
{
    auto gateway = make(0xFFFF, 1);
    dispatchers->dispatcher->refuse_start = "bad id";
    gateway->handle_offer(Offer(1, udp(40001)));
    // The detail joins the exception's text with the service id and the local instance name, which
    // tells which registration was refused.
    EXPECT_EQ(log->details(0x0801), (std::vector<std::string>{"bad id svc / SOME/IP_IID_1"}));
    // A refused registration must not count as found.
    EXPECT_EQ(finder->found, 0);
    dispatchers->dispatcher->refuse_start.clear();
    gateway->handle_offer(Offer(2, udp(40002)));
    EXPECT_EQ(dispatchers->instances.back(), "SOME/IP_IID_2") << "the freed entry takes the next instance";
    EXPECT_EQ(finder->found, 1);
    (void)gateway->stop();
}

TEST_F(Interface_gateway, offers_while_a_decision_is_pending_make_one_instance)
{
    auto access = std::make_shared<Deferred_access>();
    auto gateway = make(0xFFFF, 4, access);
    gateway->handle_offer(Offer(1, udp(40001)));
    gateway->handle_offer(Offer(1, udp(40001)));
    // Both offers lead to a policy check, identified by the offered port. The duplicate therefore
    // has to be caught when the answers arrive, not when the questions are asked.
    EXPECT_EQ(access->ports, (std::vector<std::uint16_t>{40001, 40001}));
    // Answers both waiting checks in a row: the first creates the instance and the second finds it
    // present.
    access->decide(oz::com::service::iam::Policy_decision::allowed);
    EXPECT_EQ(clients->created, 1);
    EXPECT_EQ(dispatchers->instances.size(), 1u);

    gateway->handle_offer(Offer(2, udp(40002)));
    access->decide(oz::com::service::iam::Policy_decision::denied);
    EXPECT_EQ(clients->created, 1) << "a denied provider leaves the table as it was";
    EXPECT_TRUE(log->entries().empty());

    gateway->handle_offer(Offer(3, udp(40003)));
    (void)gateway->stop();
    // The callback still runs after stop, with the gateway object alive, and must not create a
    // client. Instance 3 would have brought the count to 2.
    access->decide(oz::com::service::iam::Policy_decision::allowed);
    EXPECT_EQ(clients->created, 1) << "an answer after stop is ignored";
}

TEST_F(Interface_gateway, a_stop_offer_of_an_instance_without_a_stand_in_changes_nothing)
{
    auto gateway = make(0xFFFF, 2);
    gateway->start_find();
    // The fourth argument is the ttl; 0 makes this a stop offer for an instance the table does not
    // hold.
    gateway->handle_offer(Offer(1, udp(40001), {}, 0));
    EXPECT_EQ(clients->created, 0);
    EXPECT_EQ(finder->found, 0) << "the find goes on";
    EXPECT_TRUE(dispatchers->instances.empty());
    // One that has a stand-in goes to it.
    gateway->handle_offer(Offer(1, udp(40001)));
    gateway->handle_offer(Offer(1, udp(40001), {}, 0));
    EXPECT_EQ(clients->created, 1);
    EXPECT_EQ(finder->found, 1);
    (void)gateway->stop();
}

// The bridge goes once the stop future completes: a removal started before
// (the remote instance went down) must have finished by then.
TEST_F(Interface_gateway, stop_waits_for_a_removal_already_under_way)
{
    auto gateway = make(0xFFFF, 1);
    gateway->handle_offer(Offer(1, udp(40001)));
    ASSERT_TRUE(gateway->entries()[0].service);
    // Set after the instance is up and before it goes down, so that its removal hangs on a promise
    // the test controls.
    dispatchers->dispatcher->defer_stop = true;
    sd_services->down[0]();
    // The service leaves the entry as soon as the removal starts, while the dispatcher's stop is
    // still open. An empty `service` alone thus does not mean that the entry is free; `busy` tells
    // that.
    ASSERT_FALSE(gateway->entries()[0].service);
    auto stopped = gateway->stop();
    // A wait of zero only polls the future, so the check does not block: timeout means the stop is
    // still waiting.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // One stop in total: stopping the gateway joins the running removal and does not stop the
    // dispatcher a second time.
    ASSERT_EQ(dispatchers->dispatcher->stops.size(), 1u);
    // The rest of the removal runs within this call, which is why the next line can expect the
    // stop to be complete without waiting.
    dispatchers->dispatcher->stops.front().set_value();
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    EXPECT_FALSE(gateway->entries()[0].busy);
}

// Offers that arrive while the instance's previous stand-in is being
// removed: the latest is kept and brings the instance back once the removal
// is done. One that is kept when the stop comes is dropped: the stop waits
// for the removal and makes nothing new.
TEST_F(Interface_gateway, an_offer_during_a_removal_brings_the_instance_back_after_it_unless_stopped)
{
    // Both outcomes share the same first half and split at the stop. The fixture lives through
    // both passes, so counters and lists are reset at the top, and the dispatcher's stop state
    // after the removal.
    for (const bool stopped_meanwhile : {false, true}) {
        SCOPED_TRACE(stopped_meanwhile ? "stopped during the removal" : "not stopped");
        clients->created = 0;
        sd_services->ports.clear();
        sd_services->down.clear();
        auto gateway = make(0xFFFF, 1);
        gateway->handle_offer(Offer(1, udp(40001)));
        ASSERT_EQ(clients->created, 1);
        dispatchers->dispatcher->defer_stop = true;
        sd_services->down[0]();
        // The two ports differ so that the result shows which offer was kept: 40003 replaces
        // 40002, and the ports end as 40001, 40003.
        gateway->handle_offer(Offer(1, udp(40002)));
        gateway->handle_offer(Offer(1, udp(40003)));
        EXPECT_EQ(clients->created, 1) << "nothing new while the removal runs";
        // Declared outside the branch because it is polled again after the removal completes.
        nx::com::Future<void> stopped;
        if (stopped_meanwhile) {
            stopped = gateway->stop();
            EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        }
        ASSERT_EQ(dispatchers->dispatcher->stops.size(), 1u);
        // Completing the removal is also what brings the kept offer into effect, so the second
        // client exists when this call returns, unless the gateway was stopped.
        dispatchers->dispatcher->stops.front().set_value();
        // Dropping the used promise lets the next pass expect exactly one again and find its own
        // at the front.
        dispatchers->dispatcher->stops.clear();
        // Without this, the stop at the end of the other branch would wait for a promise nobody
        // completes, and the next pass would begin with deferral switched on.
        dispatchers->dispatcher->defer_stop = false;
        if (stopped_meanwhile) {
            EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
            EXPECT_EQ(clients->created, 1);
            EXPECT_EQ(sd_services->ports, std::vector<std::uint16_t>{40001});
        } else {
            EXPECT_EQ(clients->created, 2);
            EXPECT_EQ(sd_services->ports, (std::vector<std::uint16_t>{40001, 40003}));
            EXPECT_TRUE(gateway->entries()[0].service);
            (void)gateway->stop();
        }
    }
}

// Here the instance is still up when stop comes, so stop itself has to remove it. The dispatcher
// completes at once, and the future is ready on return.
TEST_F(Interface_gateway, stop_removes_every_remote_instance)
{
    auto gateway = make(0xFFFF, 1);
    gateway->handle_offer(Offer(1, udp(40001)));
    ASSERT_EQ(gateway->entries()[0].instance_id, 1);
    EXPECT_TRUE(gateway->entries()[0].service);
    auto stopped = gateway->stop();
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    // The table can still be read after the stop; its entry no longer holds a service.
    EXPECT_FALSE(gateway->entries()[0].service);
}

} // namespace
} // namespace oz::com::bridge::someip::gateway::test
