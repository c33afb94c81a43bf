/*
 * Drives one Server with three recording ports and checks which port is told what, and in which
 * order, for registrations, finds, withdrawals and find-notification subscriptions. A port writes
 * the calls it gets into its own list and into a journal shared by the three, so a test can
 * compare one port's calls as well as the order across ports. The server reports synchronously, so
 * expectations are read right after the call that causes them. The fixture is built anew for each
 * test, so registration ids start again at 0. Tests about a later step clear the journal first.
 */
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/com/log/logger.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "port_registration.h"
#include "server.h"
#include "oz/com/service/testing/test_support.h"

namespace oz::com::registry {
namespace {

using nx::com::runtime::Instance_id;
using nx::com::runtime::Service_id;
using oz::com::service::net::Endpoint;
using oz::com::service::testing::Log_record;

// A process as the server sees it: every call it gets, as one line.
class Recording_port final : public Port {
public:
    explicit Recording_port(const std::string& name, std::vector<std::string>* journal = nullptr)
        : m_name(name), m_endpoint(Endpoint::from_string("auds://" + name)), m_journal(journal)
    {}

    void create_service_proxy(const Endpoint& provider, const Service& service) override
    {
        note("create " + provider.to_string() + " " + text(service));
    }
    void unregister_service(const Service& service) override { note("unregister " + text(service)); }
    const Endpoint& get_bridge_ipc_endpoint_address() const override { return m_endpoint; }

    std::vector<std::string> calls;

private:
    static std::string text(const Service& service)
    {
        // value() throws when the service carries no id, so a server that passes on a service
        // before putting the assigned id into it fails the test instead of recording a wrong line.
        // Pair S / 1 with id 0 reads "S/1#0".
        return service.service_id.to_string() + "/" + service.instance_id.to_string() + "#" +
            std::to_string(service.registration_id.value());
    }
    void note(const std::string& line)
    {
        calls.push_back(line);
        if (m_journal != nullptr) {
            m_journal->push_back(m_name + ": " + line);
        }
    }

    std::string m_name;
    Endpoint m_endpoint;
    std::vector<std::string>* m_journal;
};

Service service(const char* service_id, const char* instance_id)
{
    // Finds and new registrations go in without an id; the server hands one back, and a withdrawal
    // has to carry it.
    return Service{Service_id{service_id}, Instance_id{instance_id}, std::nullopt};
}

class Server_test : public ::testing::Test {
protected:
    std::uint16_t registered(const char* service_id, const char* instance_id, Port& port)
    {
        // A refusal is recorded as a failure but does not stop the test. The 0 returned in that
        // case is also the real first id, so the recorded failure is what tells the two apart.
        const auto id = server.register_remote_service(service(service_id, instance_id), port);
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }

    Server::Find_notification_callback finds_into(std::vector<std::string>& seen)
    {
        // Captures `seen` by reference, so the vector must live through the last find made while
        // this subscription stands.
        return [&seen](Service_id service_id, Instance_id instance_id) {
            seen.push_back(service_id.to_string() + "/" + instance_id.to_string());
        };
    }

    std::shared_ptr<Log_record> log = std::make_shared<Log_record>();
    // `log` is declared before the server because this initializer uses it. At teardown the ports
    // go first and leave raw pointers in the server, which its implicit destructor drops without
    // following them.
    Server server{oz::com::service::logging::create_logger_adapter_nx_com(log, {0x5000})};
    std::vector<std::string> journal;
    Recording_port a{"a", &journal};
    Recording_port b{"b", &journal};
    Recording_port c{"c", &journal};
};

TEST_F(Server_test, registration_ids_count_up_across_services_and_a_refusal_uses_none)
{
    EXPECT_EQ(registered("S", "1", a), 0);
    EXPECT_EQ(registered("T", "1", b), 1);
    EXPECT_FALSE(server.register_remote_service(service("S", "1"), b).has_value());
    // One counter serves all services: S/1 took 0, T/1 took 1, and the refused S/1 left 2 free for
    // this pair.
    EXPECT_EQ(registered("S", "2", b), 2);
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines()[0], "service registration failed - service already registered (S / 1)");
}

TEST_F(Server_test, registration_id_wraps_after_65535)
{
    // Uses up ids 0 to 65534, so the next registration gets 65535 (0xFFFF) and the one after it
    // wraps to 0.
    for (int i = 0; i < 65535; ++i) {
        server.get_service_registration_id();
    }
    EXPECT_EQ(registered("S", "last", a), 0xFFFF);
    EXPECT_EQ(registered("S", "next", a), 0);
}

TEST_F(Server_test, duplicate_check_compares_text_only)
{
    // For the duplicate check "*" and "" are ordinary texts: both fit under service S side by
    // side, and holding "*" does not make S/1 taken.
    registered("S", "*", a);
    registered("S", "", a);
    EXPECT_TRUE(server.service_already_registered(service("S", "*")));
    EXPECT_TRUE(server.service_already_registered(service("S", "")));
    EXPECT_FALSE(server.service_already_registered(service("S", "1")));
    EXPECT_FALSE(server.service_already_registered(service("", "*")));
}

TEST_F(Server_test, find_reports_other_providers_in_registration_order_and_never_the_requester_itself)
{
    const auto id_a = registered("S", "1", a);
    const auto id_b = registered("S", "2", b);
    // a provides S/1 itself, so its wildcard find yields b's S/2 alone. c provides nothing and
    // hears of both, the older registration first.
    server.request_service_proxy(a, service("S", "*"));
    server.request_service_proxy(c, service("S", "*"));
    EXPECT_EQ(a.calls, (std::vector<std::string>{"create auds://b S/2#" + std::to_string(id_b)}));
    EXPECT_EQ(c.calls,
              (std::vector<std::string>{"create auds://a S/1#" + std::to_string(id_a),
                                        "create auds://b S/2#" + std::to_string(id_b)}));
}

TEST_F(Server_test, find_notifications_follow_the_rules_for_star_and_unknown_instances)
{
    std::vector<std::string> seen;
    server.subscribe_find_notification(c, finds_into(seen));
    registered("S", "1", a);
    // Known exact instance, also one of the requester's own: no notification.
    server.request_service_proxy(b, service("S", "1"));
    // S/1 is known to the server, so the subscriber is not told, even though the one provider is
    // the requester and gets no proxy call either.
    server.request_service_proxy(a, service("S", "1"));
    // Unknown instance, unknown service, and "*" even when providers exist.
    server.request_service_proxy(b, service("S", "9"));
    server.request_service_proxy(b, service("U", "1"));
    server.request_service_proxy(b, service("S", "*"));
    EXPECT_EQ(seen, (std::vector<std::string>{"S/9", "U/1", "S/*"}));
    // The requester's own instance was found but not reported to it.
    EXPECT_TRUE(a.calls.empty());
}

// A port that subscribes again, or finds again what it found, changes
// nothing: however often a process repeats either, each find is told once
// per subscriber, and subscriptions are not replayed.
TEST_F(Server_test, repeated_subscriptions_and_finds_of_a_port_are_its_first)
{
    std::vector<std::string> seen;
    std::vector<std::string> seen_again;
    // Made before the subscription, so it must not show up in `seen` later: subscribing does not
    // replay stored finds.
    server.request_service_proxy(b, service("S", "1"));
    server.subscribe_find_notification(c, finds_into(seen));
    for (int i = 0; i < 1000; ++i) {
        server.subscribe_find_notification(c, finds_into(seen_again));
    }
    EXPECT_TRUE(seen.empty());
    for (int i = 0; i < 1000; ++i) {
        server.request_service_proxy(b, service("S", "2"));
        server.request_service_proxy(b, service("S", "*"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"S/2", "S/*"}));
    EXPECT_TRUE(seen_again.empty()) << "the first callback stays";
    // Repeats are judged per port: S/2 is old for b but new for a, which makes the third entry.
    server.request_service_proxy(a, service("S", "2"));
    EXPECT_EQ(seen.size(), 3u) << "another port's find is its own";
    server.remove_find_notification_request(c);
    server.request_service_proxy(b, service("S", "3"));
    EXPECT_EQ(seen.size(), 3u);
    // With the old subscription removed, c counts as a new subscriber and this callback is taken,
    // unlike the thousand dropped above. S/3, found in between, is not made up for.
    server.subscribe_find_notification(c, finds_into(seen_again));
    server.request_service_proxy(b, service("S", "4"));
    EXPECT_EQ(seen_again, std::vector<std::string>{"S/4"}) << "subscribed anew after its subscription went";
}

TEST_F(Server_test, a_later_registration_reaches_requesters_in_request_order_a_repeat_once)
{
    server.request_service_proxy(b, service("S", "1"));
    server.request_service_proxy(c, service("S", "1"));
    server.request_service_proxy(b, service("S", "1")); // a repeat keeps b's place
    server.request_service_proxy(c, service("S", "*"));
    server.request_service_proxy(a, service("S", "1")); // the provider's own request
    journal.clear();
    const auto id = std::to_string(registered("S", "1", a));
    // Requesters of the exact pair are served first, in request order, then those of "*". c holds
    // one request of each kind and is told twice; a provides the instance and is left out.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"b: create auds://a S/1#" + id, "c: create auds://a S/1#" + id,
                                        "c: create auds://a S/1#" + id}));
}

TEST_F(Server_test, literal_star_registration_is_found_only_by_star_requests_and_reported_twice)
{
    server.request_service_proxy(b, service("S", "*"));
    server.request_service_proxy(c, service("S", "1"));
    journal.clear();
    const auto id = std::to_string(registered("S", "*", a));
    // Once as the exact pair "*", once through the wildcard.
    EXPECT_EQ(journal, (std::vector<std::string>{"b: create auds://a S/*#" + id, "b: create auds://a S/*#" + id}));

    journal.clear();
    // The withdrawal takes the same two paths as the registration, so b hears of it twice as well.
    // The id is turned back from text into the 16-bit number the server assigned.
    server.unregister_service(Service{Service_id{"S"}, Instance_id{"*"}, static_cast<std::uint16_t>(std::stoi(id))});
    EXPECT_EQ(journal, (std::vector<std::string>{"b: unregister S/*#" + id, "b: unregister S/*#" + id}));
}

TEST_F(Server_test, withdrawal_tells_exact_requesters_then_star_requesters_including_the_provider)
{
    // c asks first but is told last, because a withdrawal goes through the requesters of the exact
    // pair before those of "*".
    server.request_service_proxy(c, service("S", "*"));
    server.request_service_proxy(a, service("S", "1"));
    server.request_service_proxy(b, service("S", "1"));
    server.request_service_proxy(b, service("S", "2"));
    const auto id = registered("S", "1", a);
    journal.clear();
    server.unregister_service(Service{Service_id{"S"}, Instance_id{"1"}, id});
    const auto tag = "S/1#" + std::to_string(id);
    // a hears of its own withdrawal, although a registration is not reported to its provider. b is
    // told once: its request for S/2 does not match.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"a: unregister " + tag, "b: unregister " + tag, "c: unregister " + tag}));
    // Gone: a new find reports nothing and notifies.
    std::vector<std::string> seen;
    server.subscribe_find_notification(c, finds_into(seen));
    // c has asked for "*" but not for S/1, so this counts as a new find. A repeat by b would tell
    // nobody, whether or not the pair is still registered.
    server.request_service_proxy(c, service("S", "1"));
    EXPECT_EQ(seen, (std::vector<std::string>{"S/1"}));
    EXPECT_FALSE(server.service_already_registered(service("S", "1")));
}

TEST_F(Server_test, withdrawing_an_unknown_pair_changes_nothing)
{
    server.request_service_proxy(b, service("S", "1"));
    const auto id = registered("S", "2", a);
    journal.clear();
    // Covers both ways to miss: a known service without this instance, then an unknown service. b
    // waits for S/1 and still must not be told, since nothing was withdrawn.
    server.unregister_service(Service{Service_id{"S"}, Instance_id{"1"}, std::uint16_t{7}});
    server.unregister_service(Service{Service_id{"X"}, Instance_id{"1"}, std::uint16_t{7}});
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(server.service_already_registered(service("S", "2")));
    // No check needs the id; the cast keeps the variable from being reported as unused.
    static_cast<void>(id);
}

TEST_F(Server_test, removing_a_ports_requests_keeps_the_others_in_order)
{
    server.request_service_proxy(b, service("S", "1"));
    server.request_service_proxy(a, service("S", "1"));
    server.request_service_proxy(c, service("S", "1"));
    // Gives a a repeated request between the others and, with T/1 below, one under a second
    // service, so the removal has to clear more than one list.
    server.request_service_proxy(a, service("S", "1"));
    server.request_service_proxy(a, service("T", "1"));
    server.remove_request_service_proxy_request(a);
    server.remove_request_service_proxy_request(a); // nothing left: no change

    std::vector<Port*> requesters;
    server.visit_request_service_proxy_candidates(service("S", "1"), [&](Port& port) { requesters.push_back(&port); });
    // b and c keep their relative order, which matters because later registrations are announced
    // in that order.
    EXPECT_EQ(requesters, (std::vector<Port*>{&b, &c}));
    requesters.clear();
    server.visit_request_service_proxy_candidates(service("T", "1"), [&](Port& port) { requesters.push_back(&port); });
    EXPECT_TRUE(requesters.empty());
}

// What ties a process to another: a find of it that another's registration
// answers (while both last), or a registration of it that another was told
// of (while the registration lasts). Its own finds and registrations do not.
TEST_F(Server_test, a_port_is_linked_while_another_process_relies_on_what_it_holds)
{
    const auto refused = [&](const char* service_id, const char* instance_id, Port& port) {
        // The optional is tested for holding an id, not for its value, so a granted id 0 would
        // still fail here.
        EXPECT_FALSE(server.register_remote_service(service(service_id, instance_id), port));
    };
    // Assigned ids by "service/instance", so that a withdrawal can pass the right one. A refused
    // registration writes nothing here, which leaves b's id for U/1 in place.
    std::map<std::string, std::uint16_t> ids;
    const auto add = [&](const char* service_id, const char* instance_id, Port& port) {
        ids[std::string(service_id) + "/" + instance_id] = registered(service_id, instance_id, port);
    };
    const auto drop = [&](const char* service_id, const char* instance_id) {
        // at() throws for a pair that was never added, so a mistyped step cannot pass unnoticed.
        server.unregister_service(Service{Service_id{service_id}, Instance_id{instance_id},
                                          ids.at(std::string(service_id) + "/" + instance_id)});
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        // The expected linked() of the port of the same name once `act` has run.
        bool a, b, c;
    };
    const std::vector<Step> steps = {
        {"a registers S/1", [&] { add("S", "1", a); }, false, false, false},
        {"a finds its own", [&] { server.request_service_proxy(a, service("S", "1")); }, false, false, false},
        {"b finds it", [&] { server.request_service_proxy(b, service("S", "1")); }, true, true, false},
        // b's finds go with b; a's registration was told of while it lasts.
        {"b goes", [&] { server.remove_request_service_proxy_request(b); }, true, false, false},
        {"a withdraws", [&] { drop("S", "1"); }, false, false, false},
        // A find first, the registration later; the literal "*" is one pair
        // with a find for "*", though told twice.
        {"c finds T/*", [&] { server.request_service_proxy(c, service("T", "*")); }, false, false, false},
        {"a registers T/*", [&] { add("T", "*", a); }, true, false, true},
        {"a withdraws T/*", [&] { drop("T", "*"); }, false, false, false},
        // Two finds of c answered by one registration, and a refused
        // duplicate that links nobody.
        {"c finds U/1", [&] { server.request_service_proxy(c, service("U", "1")); }, false, false, false},
        {"c finds U/*", [&] { server.request_service_proxy(c, service("U", "*")); }, false, false, false},
        {"b registers U/1", [&] { add("U", "1", b); }, false, true, true},
        {"a registers U/1 again", [&] { refused("U", "1", a); }, false, true, true},
        {"b withdraws U/1", [&] { drop("U", "1"); }, false, false, false},
    };
    // The steps share one server and build on each other, so their order counts. The trace names
    // the step in which an expectation fails.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(server.linked(a), step.a);
        EXPECT_EQ(server.linked(b), step.b);
        EXPECT_EQ(server.linked(c), step.c);
    }
}

TEST_F(Server_test, registration_handle_withdraws_once_when_destroyed)
{
    server.request_service_proxy(b, service("S", "1"));
    Service registered_service = service("S", "1");
    // register_service does not write the id into its argument. It has to be stored before the
    // handle is made, as the withdrawal reports it: b sees "unregister S/1#0".
    registered_service.registration_id = server.register_service(registered_service, a);
    {
        // The inner block ends the handle's life before the next check; its destructor is what
        // withdraws the service.
        Port_registration handle(&server, registered_service);
        EXPECT_TRUE(server.service_already_registered(service("S", "1")));
    }
    EXPECT_FALSE(server.service_already_registered(service("S", "1")));
    EXPECT_EQ(b.calls, (std::vector<std::string>{"create auds://a S/1#0", "unregister S/1#0"}));
}

TEST_F(Server_test, hashers_combine_the_texts)
{
    const std::hash<std::string> hash;
    // The shift makes the order of the texts count. Without it S/1 and 1/S would share a hash, and
    // a pair of equal texts would always cancel to 0.
    EXPECT_EQ(Server::Service_key_hasher{}(service("S", "1")), hash("S") ^ (hash("1") << 1));
    EXPECT_EQ(Server::Service_id_key_hasher{}(Service_id{"S"}), hash("S"));
}

TEST_F(Server_test, a_subscription_made_inside_a_callback_is_safe)
{
    int calls = 0;
    // The callback adds to the subscriptions while the server is going through them. a's
    // subscription is new and is kept; c already has one, so the callback that adds 100 must be
    // dropped.
    server.subscribe_find_notification(c, [&](Service_id, Instance_id) {
        ++calls;
        server.subscribe_find_notification(a, [&](Service_id, Instance_id) { ++calls; });
        server.subscribe_find_notification(c, [&](Service_id, Instance_id) { calls += 100; });
    });
    server.request_service_proxy(b, service("S", "1"));
    EXPECT_EQ(calls, 1) << "the new subscription is not called for the find that made it";
    server.request_service_proxy(b, service("S", "2"));
    // The second find calls c's first callback (2) and then a's (3). Had c's inner subscription
    // been taken, the count would be above 100.
    EXPECT_EQ(calls, 3);
}

} // namespace
} // namespace oz::com::registry
