/*
 * Checks the registry without dispatchers: providers and clients are registered directly on the
 * worker thread, and their handlers write to a journal whose line order is then compared. Tags
 * tell the writers apart, and a registration line ends in the result cast to int, 0 for ok and 1
 * for already_registered. The daemon is a fake that is told to accept, refuse or hold its answer,
 * and the worker is drained where a line comes from queued work.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_impl.h"
#include "oz/com/connector/service_connector.h"
#include "registry.h"
#include "service_instance_impl.h"
#include "test_support.h"

namespace oz::com::connector::test {
namespace {

using Result = Service_registry::Registration_result;

// Only the identity of the object matters to these tests; connect gives no connection.
class Null_connector final : public Service_connector {
public:
    std::unique_ptr<Client_dispatcher_connection> connect(Service_dispatcher_connection&,
                                                          const std::vector<std::uint32_t>&) override
    {
        return nullptr;
    }
};

// The registry is driven directly here, always on the worker thread.
class Registry_test : public Connector_fixture {
protected:
    // The cast is unchecked, so the fixture's finder has to be a Registry.
    Registry& registry() { return static_cast<Registry&>(*finder); }

    // On the worker thread: registers; the handler writes its result into
    // the journal.
    std::shared_ptr<Service_registry::Service_state_control>
    register_service_here(const std::string& instance, Service_scope scope, const std::string& tag = "service")
    {
        // The tag is captured by copy because a system-scope answer can arrive after this function
        // has returned.
        return registry().register_service(
            "svc", instance, connector,
            [this, tag](Result result) {
                journal.add(tag + " registered " + std::to_string(static_cast<int>(result)));
            },
            scope);
    }

    std::shared_ptr<Service_registry::Service_state_control>
    register_service(const std::string& instance, Service_scope scope, const std::string& tag = "service")
    {
        // For callers off the worker thread; code already running there uses
        // register_service_here.
        return worker->run([&] { return register_service_here(instance, scope, tag); });
    }

    std::shared_ptr<Client_impl> register_client_here(const Service_handle& handle, const std::string& tag)
    {
        // An expired connector locks to null, which differs from connector and so also reads as
        // wired elsewhere.
        return registry().register_client(handle, [this, tag](std::weak_ptr<Service_connector> offered) {
            journal.add(tag + (offered.lock() == connector ? " wired" : " wired elsewhere"));
        });
    }

    std::shared_ptr<Client_impl> register_client(const Service_handle& handle, const std::string& tag)
    {
        return worker->run([&] { return register_client_here(handle, tag); });
    }

    std::vector<std::string> offered(const std::string& service, const std::string& instance)
    {
        return worker->run([&] {
            std::vector<std::string> ids;
            for (const auto& found : registry().get_offered_service_instances(service, instance)) {
                // Listed as offered only while its instance record says so.
                EXPECT_TRUE(found->is_offered());
                ids.push_back(found->get_service_id().to_string() + "/" + found->get_instance_id().to_string());
            }
            return ids;
        });
    }

    // The registry is given only a weak_ptr, so this member is what keeps the connector alive.
    std::shared_ptr<Service_connector> connector = std::make_shared<Null_connector>();
};

TEST_F(Registry_test, local_registration_answers_before_returning)
{
    auto registration = worker->run([&] {
        auto result = registry().register_service(
            "svc", "1", connector, [&](Result r) { journal.add("registered " + std::to_string(static_cast<int>(r))); },
            Service_scope::local);
        // Written after the call, so its place behind registered 0 proves that the handler ran
        // inside register_service.
        journal.add("returned");
        return result;
    });
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"registered 0", "returned"}));
    // Local scope does not reach the daemon, and registering alone does not offer the service.
    EXPECT_TRUE(daemon->registrations().empty());
    EXPECT_FALSE(registration->is_offered());
}

TEST_F(Registry_test, second_registration_of_a_pair_is_refused_until_the_first_is_released)
{
    auto first = register_service("1", Service_scope::local, "first");
    auto second = register_service("1", Service_scope::local, "second");
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"first registered 0", "second registered 1"}));

    // A client found while the first provider was there stays assigned.
    worker->run([&] { first->start_offer(); });
    auto handle = find_one("svc", "1");
    // Registry::register_client dereferences the handle without a check, so a null one has to end
    // the test here.
    ASSERT_NE(handle, nullptr);
    auto client = register_client(handle, "client");
    // The handle and the client keep the instance alive past its first provider, so the third
    // provider gets the same one and finds the client waiting on it.
    worker->run([&] { first.reset(); });
    journal.clear();

    auto third = register_service("1", Service_scope::local, "third");
    ASSERT_NE(third, nullptr);
    worker->run([&] { third->start_offer(); });
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"third registered 0", "client wired"}));
    worker->run([&] {
        third.reset();
        client.reset();
    });
}

TEST_F(Registry_test, system_registration_waits_for_the_daemon)
{
    struct Case {
        Fake_daemon_registry::Answer answer;
        std::string expected;
    };
    const Case cases[] = {{Fake_daemon_registry::Answer::accept, "service registered 0"},
                          {Fake_daemon_registry::Answer::refuse, "service registered 1"}};
    for (const auto& c : cases) {
        journal.clear();
        daemon->set_answer(c.answer);
        auto registration = worker->run([&] {
            auto result = register_service_here("1", Service_scope::system);
            journal.add("returned");
            return result;
        });
        // The daemon's answer arrives as later work, so returned comes first and the drain is
        // needed before the result is read.
        worker->drain();
        EXPECT_EQ(journal.lines(), (std::vector<std::string>{"returned", c.expected}));
        if (c.answer == Fake_daemon_registry::Answer::refuse) {
            // Refused by the daemon, the provider still holds the pair here.
            EXPECT_EQ(register_service("1", Service_scope::local, "meanwhile"), nullptr);
            EXPECT_EQ(journal.lines().back(), "meanwhile registered 1");
        }
        // Frees the pair for the next case, which registers the same instance.
        worker->run([&] { registration.reset(); });
    }
    // Both system attempts reached the daemon, refused or not; the local one tagged meanwhile adds
    // no entry.
    EXPECT_EQ(daemon->registrations(), (std::vector<std::string>{"svc/1", "svc/1"}));
    // The accepted registration ended with its provider.
    EXPECT_EQ(daemon->released_registrations(), 1);
}

TEST_F(Registry_test, late_daemon_answer_after_release_is_ignored)
{
    // The answer is held back so that the provider can offer and be released while its
    // registration is still open.
    daemon->set_answer(Fake_daemon_registry::Answer::hold);
    auto registration = register_service("1", Service_scope::system);
    worker->run([&] {
        registration->start_offer();
        registration.reset();
    });
    daemon->answer_held(true);
    worker->drain();
    // The handler never ran; the registration the daemon made is ended again
    // and the record, gone with the callback, withdrew its offer.
    EXPECT_TRUE(journal.lines().empty());
    EXPECT_EQ(daemon->released_registrations(), 1);
    EXPECT_TRUE(offered("svc", "*").empty());
    // The pair is free again once the late answer has been dealt with.
    auto again = register_service("1", Service_scope::local);
    EXPECT_NE(again, nullptr);
    worker->run([&] { again.reset(); });
}

TEST_F(Registry_test, waiting_client_is_wired_before_finds_rerun)
{
    auto registration = register_service("1", Service_scope::local);
    worker->run([&] { registration->start_offer(); });
    auto handle = find_one("svc", "1");
    // Withdrawn before the client registers, so the client has to wait for the next offer; the
    // handle found earlier stays usable.
    worker->run([&] { registration->stop_offer(); });

    auto client = register_client(handle, "client");
    auto find = finder->start_find_service(
        [this](std::vector<Service_handle> found) {
            journal.add("find " + std::to_string(found.size()));
            return true;
        },
        "svc", "1");
    // Lets the find's first run finish, so that its line is cleared and not taken for an answer to
    // the offer.
    worker->drain();
    journal.clear();

    worker->run([&] { registration->start_offer(); });
    // These two lines mirror the two steps of Registry::start_offer: switching the instance serves
    // its clients, and only then are the finds notified.
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"client wired", "find 1"}));

    // A client added while offered is served inside register_client.
    auto late = worker->run([&] {
        auto result = register_client_here(handle, "late");
        journal.add("late returned");
        return result;
    });
    EXPECT_EQ(journal.lines().back(), "late returned");
    EXPECT_EQ(journal.lines().at(journal.lines().size() - 2), "late wired");

    // Withdrawn and offered again: every client is wired again, before the
    // finds hear of it.
    journal.clear();
    worker->run([&] {
        registration->stop_offer();
        registration->start_offer();
    });
    // stop_offer leaves the find with nothing, hence find 0. The offer that follows serves the
    // clients in the order they were added and then reports the one instance.
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"find 0", "client wired", "late wired", "find 1"}));
    worker->run([&] {
        registration.reset();
        client.reset();
        late.reset();
    });
}

TEST_F(Registry_test, offered_list_keeps_offer_order_and_filters_by_ids)
{
    auto r1 = register_service("1", Service_scope::local);
    auto r2 = register_service("2", Service_scope::local);
    // Shares the instance id 1 but not the service id, so the svc queries below must leave it out.
    auto other = worker->run([&] {
        return registry().register_service(
            "other", "1", connector, [](Result) {}, Service_scope::local);
    });
    worker->run([&] {
        r1->start_offer();
        r2->start_offer();
        other->start_offer();
    });
    // The id * matches any instance, 2 just that one, and 3 was never registered.
    EXPECT_EQ(offered("svc", "*"), (std::vector<std::string>{"svc/1", "svc/2"}));
    EXPECT_EQ(offered("svc", "2"), (std::vector<std::string>{"svc/2"}));
    EXPECT_TRUE(offered("svc", "3").empty());

    // A withdrawn and re-offered instance moves to the end.
    worker->run([&] {
        r1->stop_offer();
        r1->start_offer();
    });
    EXPECT_EQ(offered("svc", "*"), (std::vector<std::string>{"svc/2", "svc/1"}));
    // A repeated offer changes nothing.
    worker->run([&] { r2->start_offer(); });
    EXPECT_EQ(offered("svc", "*"), (std::vector<std::string>{"svc/2", "svc/1"}));
    worker->run([&] {
        r1.reset();
        r2.reset();
        other.reset();
    });
}

TEST_F(Registry_test, instance_dies_with_its_last_handle)
{
    auto registration = register_service("1", Service_scope::local);
    worker->run([&] { registration->start_offer(); });
    auto handle = find_one("svc", "1");
    // Watches the instance without owning it, so it expires once the provider, the handle and the
    // client have all let go.
    std::weak_ptr<nx::com::runtime::Service_instance> weak_instance = handle;
    auto client = register_client(handle, "old client");
    worker->run([&] { registration.reset(); });
    handle.reset();
    worker->run([&] { client.reset(); });
    EXPECT_TRUE(weak_instance.expired());
    journal.clear();

    auto fresh = register_service("1", Service_scope::local);
    worker->run([&] { fresh->start_offer(); });
    // The old client went with the old instance.
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"service registered 0"}));
    EXPECT_EQ(offered("svc", "1"), (std::vector<std::string>{"svc/1"}));
    worker->run([&] { fresh.reset(); });
}

TEST_F(Registry_test, releasing_the_provider_withdraws_the_instance)
{
    auto registration = register_service("1", Service_scope::local);
    worker->run([&] { registration->start_offer(); });
    auto find = finder->start_find_service(
        [this](std::vector<Service_handle> found) {
            journal.add("find " + std::to_string(found.size()));
            return true;
        },
        "svc", "*");
    worker->drain();
    // No stop_offer is called: the release alone must withdraw the instance and re-run the find.
    worker->run([&] { registration.reset(); });
    // Only the last line is compared, since the registration and the find's first run wrote theirs
    // before it.
    EXPECT_EQ(journal.lines().back(), "find 0");
    EXPECT_TRUE(offered("svc", "*").empty());
}

TEST_F(Registry_test, init_needs_a_shared_owner)
{
    // On the stack no shared_ptr owns the registry, so shared_from_this inside init throws.
    Registry unowned(daemon, worker);
    EXPECT_THROW(unowned.init(), std::bad_weak_ptr);
}

} // namespace
} // namespace oz::com::connector::test
