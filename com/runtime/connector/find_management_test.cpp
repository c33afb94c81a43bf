/*
 * Tests how finds see services come and go, from one-shot and continuing finds to notifications
 * about finds reported by the daemon. Offers and withdrawals change the registry on the worker
 * thread, handlers write each list they receive to the journal, and the fixture's daemon records
 * the requests that reach it. The tests then compare journal and requests with exact expected
 * sequences, so order and number of calls count as much as content. Finds start on the test thread
 * and report from the worker, so tests wait for the first lists or drain the worker before they go
 * on.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oz/com/connector/service_connector.h"
#include "oz/com/exceptions.h"
#include "registry.h"
#include "test_support.h"

namespace oz::com::connector::test {
namespace {

// Registering a service takes a connector, but no test here connects to what it finds, so one that
// yields no connection is enough.
class Null_connector final : public Service_connector {
public:
    std::unique_ptr<Client_dispatcher_connection> connect(Service_dispatcher_connection&,
                                                          const std::vector<std::uint32_t>&) override
    {
        return nullptr;
    }
};

// Renders a list as text in the order received: "[ ]" when empty, "[ svc/1 svc/2 ]" for two
// instances. Comparing these strings therefore checks the order as well.
std::string ids_of(const std::vector<Service_handle>& found)
{
    std::string text = "[";
    for (const auto& handle : found) {
        text += " " + handle->get_service_id().to_string() + "/" + handle->get_instance_id().to_string();
    }
    return text + " ]";
}

class Find_management_test : public Connector_fixture {
protected:
    ~Find_management_test() override
    {
        // The registrations were made on the worker thread and are released there too. This has to
        // happen in the derived destructor, while the base fixture's worker still exists.
        worker->run([this] { registrations.clear(); });
    }

    // The cast is unchecked and relies on the fixture's finder being the Registry itself.
    Registry& registry() { return static_cast<Registry&>(*finder); }

    // On the worker thread.
    void offer_here(const std::string& service, const std::string& instance)
    {
        auto registration = registry().register_service(
            service, instance, connector, [](Service_registry::Registration_result) {}, Service_scope::local);
        // A failed assertion leaves only this function; the calling test goes on without the
        // registration.
        ASSERT_NE(registration, nullptr);
        registration->start_offer();
        // Keeps the control alive for withdraw, under a key such as "svc/1". Offering the same
        // pair again replaces the earlier control.
        registrations[service + "/" + instance] = registration;
    }

    void offer(const std::string& service, const std::string& instance)
    {
        // Waits for the task, which the captured references need. Continuing finds have been told
        // by the time this returns, so tests may read the journal right after it.
        worker->run([&] { offer_here(service, instance); });
    }

    void withdraw(const std::string& service, const std::string& instance)
    {
        // Stops the offer but keeps the entry. A pair that was never offered makes at() throw.
        worker->run([&] { registrations.at(service + "/" + instance)->stop_offer(); });
    }

    // A continuing find that records each list it receives.
    std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
    record_find(const std::string& tag, const std::string& service, const std::string& instance, bool keep = true)
    {
        return finder->start_find_service(
            [this, tag, keep](std::vector<Service_handle> found) {
                journal.add(tag + " " + ids_of(found));
                // The answer decides whether the find goes on: false ends it after its first list,
                // even an empty one. The caller must also hold the returned handle, as releasing
                // it ends the find.
                return keep;
            },
            service, instance);
    }

    std::shared_ptr<Service_connector> connector = std::make_shared<Null_connector>();
    std::map<std::string, std::shared_ptr<Service_registry::Service_state_control>> registrations;
};

// A one-shot find answers within 100 ms; on a loaded machine the worker may
// need longer to run it, so a positive answer is given a few attempts.
std::vector<Service_handle> find_with_retries(Service_finder& finder, const std::string& service,
                                              const std::string& instance)
{
    // Fifty attempts of about 100 ms each bound the wait to roughly five seconds. Each attempt is
    // a find of its own and may send its own request to the daemon.
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto found = finder.find_service(service, instance);
        if (!found.empty()) {
            return found;
        }
    }
    return {};
}

TEST_F(Find_management_test, one_shot_find_returns_offered_instances)
{
    offer("svc", "1");
    offer("other", "1");
    offer("svc", "2");

    EXPECT_EQ(ids_of(find_with_retries(*finder, "svc", "2")), "[ svc/2 ]");
    worker->drain();
    // A concrete instance that is offered needs no daemon.
    EXPECT_TRUE(daemon->proxy_requests().empty());

    EXPECT_EQ(ids_of(find_with_retries(*finder, "svc", "*")), "[ svc/1 svc/2 ]");
    worker->drain();
    // Any instance also asks the daemon for remote ones.
    const auto requests = daemon->proxy_requests();
    // Without this check an empty list of requests would pass the comparison below, which takes
    // its length from the list itself.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests, std::vector<std::string>(requests.size(), "svc/*"));
}

TEST_F(Find_management_test, one_shot_find_for_an_absent_instance_gives_up_after_100ms)
{
    const auto started = std::chrono::steady_clock::now();
    const auto found = finder->find_service("svc", "1");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(found.empty());
    // A little under the 100 ms limit, to leave room for timing tolerance.
    EXPECT_GE(elapsed, std::chrono::milliseconds(95));
    worker->drain();
    EXPECT_EQ(daemon->proxy_requests(), (std::vector<std::string>{"svc/1"}));

    // The find has expired: a later offer does not revive it.
    offer("svc", "1");
    worker->drain();
}

// A find the daemon refuses (this process or its user holds its share of
// finds) fails a one-shot find with that error instead of an empty answer;
// a continuing find, whose handler takes only lists, stays and hears of a
// later offer here; and the process goes on finding.
TEST_F(Find_management_test, a_find_the_daemon_refuses_fails_a_one_shot_find)
{
    daemon->refuse_finds(true);
    const auto continuing = record_find("kept", "svc", "1");
    try {
        static_cast<void>(finder->find_service("svc", "1"));
        // Marks the failure without ending the test, so the refusal is still lifted and the
        // continuing find still checked.
        ADD_FAILURE() << "a refused find answered as if nothing were offered";
    } catch (const oz::com::Service_not_available_exception& refused) {
        EXPECT_EQ(std::string(refused.what()), "find of svc / 1 refused by the communication daemon: this process or "
                                               "its user holds its share of finds");
    }
    daemon->refuse_finds(false);
    offer("svc", "1");
    // Two lists: the empty one from the start, which comes despite the refusal, and the one for
    // the offer.
    ASSERT_TRUE(journal.wait_for_size(2));
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"kept [ ]", "kept [ svc/1 ]"}));
    EXPECT_EQ(ids_of(find_with_retries(*finder, "svc", "1")), "[ svc/1 ]");
}

TEST_F(Find_management_test, one_shot_find_returns_an_instance_offered_while_it_waits)
{
    // The daemon's answer arrives later, as a local offer while the find
    // waits.
    daemon->on_proxy_request([this, once = std::make_shared<std::atomic<bool>>(false)] {
        // Only the first request triggers the offer; a retry's request must not register svc/1
        // again. The flag is shared because an atomic cannot be copied along with the lambda.
        if (!once->exchange(true)) {
            worker->post([this] { offer_here("svc", "1"); });
        }
    });
    EXPECT_EQ(ids_of(find_with_retries(*finder, "svc", "1")), "[ svc/1 ]");
    // The hook captures the fixture, so it is taken out before the test ends.
    daemon->on_proxy_request(nullptr);
}

TEST_F(Find_management_test, continuing_find_follows_offers_and_withdrawals)
{
    auto find = record_find("find", "svc", "1");
    ASSERT_TRUE(journal.wait_for_size(1));
    offer("svc", "1");
    withdraw("svc", "1");
    // Another service's changes are not its business.
    offer("other", "1");
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"find [ ]", "find [ svc/1 ]", "find [ ]"}));
}

TEST_F(Find_management_test, any_instance_find_gets_the_complete_list_on_every_change)
{
    offer("svc", "1");
    auto find = record_find("find", "svc", "*");
    ASSERT_TRUE(journal.wait_for_size(1));
    offer("svc", "2");
    offer("other", "3");
    withdraw("svc", "1");
    // Each change brings the whole list, not the difference: offering svc/2 reports both
    // instances, and withdrawing svc/1 leaves svc/2. The offer of other/3 adds no entry.
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"find [ svc/1 ]", "find [ svc/1 svc/2 ]", "find [ svc/2 ]"}));
}

TEST_F(Find_management_test, handler_answering_false_is_never_called_again)
{
    auto once = record_find("once", "svc", "1", false);
    // The second find has the same ids and goes on, which shows that a false answer ends only the
    // find that gave it.
    auto kept = record_find("kept", "svc", "1");
    ASSERT_TRUE(journal.wait_for_size(2));
    offer("svc", "1");
    withdraw("svc", "1");
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"once [ ]", "kept [ ]", "kept [ svc/1 ]", "kept [ ]"}));
}

TEST_F(Find_management_test, two_finds_with_the_same_ids_end_independently)
{
    int first_calls = 0;
    auto first = finder->start_find_service(
        [&](std::vector<Service_handle> found) {
            journal.add("first " + ids_of(found));
            // Stops at its first non-empty list.
            return ++first_calls < 2;
        },
        "svc", "1");
    auto second = record_find("second", "svc", "1");
    ASSERT_TRUE(journal.wait_for_size(2));
    offer("svc", "1");
    withdraw("svc", "1");
    EXPECT_EQ(
        journal.lines(),
        (std::vector<std::string>{"first [ ]", "second [ ]", "first [ svc/1 ]", "second [ svc/1 ]", "second [ ]"}));
}

// A find of what this process offers never asks the daemon, whatever it
// names, and follows offers as any find does.
TEST_F(Find_management_test, a_local_find_never_asks_the_daemon)
{
    const auto local_find = [&](const std::string& tag, const std::string& service, const std::string& instance) {
        return finder->start_find_local_service(
            [this, tag](std::vector<Service_handle> found) {
                journal.add(tag + " " + ids_of(found));
                return true;
            },
            service, instance);
    };
    auto one = local_find("one", "svc", "1");
    auto any = local_find("any", "svc", "*");
    ASSERT_TRUE(journal.wait_for_size(2));
    offer("svc", "1");
    withdraw("svc", "1");
    // Lets any request still under way reach the daemon before the list is checked for being
    // empty.
    worker->drain();
    EXPECT_TRUE(daemon->proxy_requests().empty());
    auto asking = record_find("asking", "svc", "2");
    // Seven entries: two first lists, two finds each told of the offer and the withdrawal, and the
    // first list of the ordinary find.
    ASSERT_TRUE(journal.wait_for_size(7));
    worker->drain();
    EXPECT_EQ(daemon->proxy_requests(), std::vector<std::string>{"svc/2"}) << "an ordinary find still asks";
}

// Finds started and ended again and again while nothing they name is
// offered leave no trail: what the ended ones left is swept out as the
// kept ones grow.
TEST_F(Find_management_test, ended_finds_do_not_pile_up_while_nothing_changes)
{
    auto kept = record_find("kept", "svc", "1");
    for (int i = 0; i < 10000; ++i) {
        // Every find names a different service that is never offered, so no change to its ids can
        // clear it away. The handle is released at the end of each pass, after the drain.
        auto ended = finder->start_find_local_service([](std::vector<Service_handle>) { return true; },
                                                      "ghost" + std::to_string(i), "1");
        worker->drain();
    }
    // The count is read on the worker thread. Without the sweep it would be near the 10000 finds
    // started.
    EXPECT_LE(worker->run([this] { return registry().kept_finds(); }), 130u);
    offer("svc", "1");
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"kept [ ]", "kept [ svc/1 ]"}));
}

TEST_F(Find_management_test, find_released_before_its_task_ran_is_never_called)
{
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    // Holds the worker, so that the find's task is still queued when its handle is released.
    worker->post([opened] { opened.wait(); });
    auto find = record_find("find", "svc", "1");
    find.reset();
    // The gate must open before the offer, which waits for the worker and would otherwise never
    // return.
    gate.set_value();
    offer("svc", "1");
    EXPECT_TRUE(journal.lines().empty());
}

TEST_F(Find_management_test, released_find_is_dropped_at_the_next_change)
{
    auto find = record_find("find", "svc", "1");
    ASSERT_TRUE(journal.wait_for_size(1));
    find.reset();
    offer("svc", "1");
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"find [ ]"}));
}

TEST_F(Find_management_test, handler_that_offers_hears_the_new_list_inside_its_call)
{
    int depth = 0;
    auto find = finder->start_find_service(
        [&](std::vector<Service_handle> found) {
            journal.add("enter " + std::to_string(depth) + " " + ids_of(found));
            // Only a list of one instance makes the handler offer, so the nested call, which gets
            // two, does not offer again.
            if (found.size() == 1) {
                ++depth;
                // The handler already runs on the worker thread, so it registers directly. The
                // nested call comes before this returns, which is why "leave 1" precedes "leave 0"
                // in the journal.
                offer_here("svc", "2");
                --depth;
            }
            journal.add("leave " + std::to_string(depth));
            return true;
        },
        "svc", "*");
    // The first, empty list writes an enter and a leave line; both are cleared so that the journal
    // starts with the offer.
    ASSERT_TRUE(journal.wait_for_size(2));
    journal.clear();
    offer("svc", "1");
    EXPECT_EQ(journal.lines(),
              (std::vector<std::string>{"enter 0 [ svc/1 ]", "enter 1 [ svc/1 svc/2 ]", "leave 1", "leave 0"}));
}

TEST_F(Find_management_test, every_find_notification_reaches_every_subscriber_in_order)
{
    auto notifier = component->get_service_find_notifier();
    auto first = notifier->subscribe_find_notification([this](Service_id service, Instance_id instance) {
        journal.add("first " + service.to_string() + "/" + instance.to_string());
    });
    auto second = notifier->subscribe_find_notification([this](Service_id service, Instance_id instance) {
        journal.add("second " + service.to_string() + "/" + instance.to_string());
    });
    worker->drain();
    EXPECT_EQ(daemon->find_subscription_calls(), 2u);

    daemon->report_find("svc", "*");
    // The first report must be delivered before the first subscription is released, or its line
    // could be missing.
    worker->drain();
    first.reset();
    daemon->report_find("other", "7");
    worker->drain();
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"first svc/*", "second svc/*", "second other/7"}));
}

TEST_F(Find_management_test, find_notifications_end_with_the_registry)
{
    auto notifier = component->get_service_find_notifier();
    auto subscription = notifier->subscribe_find_notification([this](Service_id, Instance_id) { journal.add("x"); });
    worker->drain();
    // The subscription goes first, then each handle the test and the fixture hold on the
    // component, so that the report below finds no subscriber left to call.
    subscription.reset();
    notifier.reset();
    finder.reset();
    client_factory.reset();
    service_factory.reset();
    component.reset();
    // The registry client outlives the connector registry here.
    daemon->report_find("svc", "1");
    worker->drain();
    EXPECT_TRUE(journal.lines().empty());
}

} // namespace
} // namespace oz::com::connector::test
