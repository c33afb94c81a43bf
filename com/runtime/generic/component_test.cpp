/*
 * Exercises the generic runtime component against the real process runtime in its stub mode, from
 * the first configure through start, find and stop. The cases that drive the lifecycle themselves
 * build a fresh unconfigured component with a recording logger, while the find cases at the end
 * begin with a test component that is already running. Results arrive on two paths: return codes
 * and futures are checked directly, and handler calls and log lines are read from journals filled
 * while the runtime works. Handlers run on the runtime's worker thread, so a check that something
 * did not happen comes after a wait for a later event.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../runtime/component_impl.h"
#include "component_impl.h"
#include "nx/com/runtime/client_connector.h"
#include "nx/com/runtime/component.h"
#include "nx/com/runtime/control.h"
#include "nx/com/runtime/server_connector.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/exceptions.h"
#include "oz/com/runtime/component.h"
#include "test_support.h"

namespace nx::com::runtime {
namespace {

using test::Find_recorder;
using test::is_ready;
using test::Offered_service;
using test::Recording_logger;
using test::Stub_component;
using test::value_of;

// Waits until `times` lists of the find have held `size` instances.
bool wait_for_lists_of(const Find_recorder& recorder, std::size_t size, std::size_t times)
{
    // The journal holds one line per list, the word found followed by a space and an id for each
    // instance, so the number of spaces is the size: "found" has 0, "found 1" has 1. The whole
    // journal is counted each time, so `times` includes lists that arrived before this call.
    return recorder.journal.wait_until([&](const std::vector<std::string>& lines) {
        std::size_t seen = 0;
        for (const auto& line : lines) {
            seen += static_cast<std::size_t>(std::count(line.begin(), line.end(), ' ')) == size ? 1 : 0;
        }
        // More lists than asked for also end the wait, since several can arrive between two looks
        // at the journal.
        return seen >= times;
    });
}

// A component before any configure, with the log it writes to. Each test makes its own, because a
// successful configure cannot be repeated on the same component.
struct Fresh {
    // Must stay declared before the component: members are initialised in this order, and the
    // component is created from the log.
    std::shared_ptr<Recording_logger> log = std::make_shared<Recording_logger>();
    std::shared_ptr<Component> component = create_component(log);

    // The cast holds because create_component makes a Component_impl. It needs a component that
    // has not been reset.
    Component_impl& impl() { return static_cast<Component_impl&>(*component); }

    // The process runtime's daemon endpoint; unset in stub mode.
    std::string daemon_endpoint()
    {
        // This is the process runtime's class of the same name, not the one under test. Before a
        // successful configure the pointer is null, the cast gives null too, and the test records
        // a failure instead of crashing.
        auto* root = dynamic_cast<oz::com::runtime::Component_impl*>(impl().oz_com_runtime());
        EXPECT_NE(root, nullptr);
        return root == nullptr ? "" : root->get_daemon_endpoint().to_string();
    }

    bool stub_mode()
    {
        auto* root = dynamic_cast<oz::com::runtime::Component_impl*>(impl().oz_com_runtime());
        // False also when there is no runtime at all, so a caller that expects false has to check
        // the result of configure as well.
        return root != nullptr &&
            root->get_daemon_endpoint().protocol() == oz::com::service::net::Endpoint::protocol_none;
    }
};

Configuration with_endpoint(std::string text)
{
    Configuration configuration;
    // An empty text still sets the optional, so configure parses it and reports an error, whereas
    // a default Configuration leaves it unset and selects stub mode.
    configuration.endpoint = std::move(text);
    return configuration;
}

TEST(Generic_component, configure_without_endpoint_runs_the_runtime_in_stub_mode_and_only_once)
{
    Fresh f;
    EXPECT_EQ(f.impl().oz_com_runtime(), nullptr);
    EXPECT_EQ(f.impl().configure(Configuration{}), Return_code::ok);
    ASSERT_NE(f.impl().oz_com_runtime(), nullptr);
    EXPECT_TRUE(f.stub_mode());

    auto* const first = f.impl().oz_com_runtime();
    // The endpoint is valid, so the refusal comes from the existing runtime alone: configure looks
    // at that before it reads the configuration.
    EXPECT_EQ(f.impl().configure(with_endpoint("uds:///tmp/nx-generic-never")), Return_code::illegal_state);
    EXPECT_EQ(f.impl().configure(Configuration{}), Return_code::illegal_state);
    EXPECT_EQ(f.impl().oz_com_runtime(), first);
    EXPECT_TRUE(f.stub_mode());

    // The stub runtime starts at once.
    auto started = f.impl().start();
    EXPECT_TRUE(is_ready(started));
    EXPECT_EQ(started.get(), Return_code::ok);
    auto stopped = f.impl().stop();
    EXPECT_EQ(value_of(stopped), Return_code::ok);
}

TEST(Generic_component, texts_that_are_no_endpoint_change_nothing)
{
    // The last text carries a socket name of 200 characters, more than the 108 bytes Linux has
    // room for, and so covers the path where parsing throws std::system_error.
    const std::vector<std::string> invalid = {"", "/var/run/adaptive/ara_Com/ara_com_sm", "http://host", "tcp://",
                                              "uds://" + std::string(200, 'x')};
    Fresh f;
    for (const auto& text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_EQ(f.impl().configure(with_endpoint(text)), Return_code::error);
        // configure returns before it stores an endpoint or creates a runtime, which is why one
        // component can serve the whole loop.
        EXPECT_EQ(f.impl().oz_com_runtime(), nullptr);
    }
    // Still unconfigured, so a valid text is taken; the runtime is not
    // started, which would reach for that daemon.
    EXPECT_EQ(f.impl().configure(with_endpoint("uds:///tmp/nx-generic-daemon")), Return_code::ok);
    EXPECT_EQ(f.daemon_endpoint(), "uds:///tmp/nx-generic-daemon");
}

TEST(Generic_component, daemon_endpoint_forms_select_daemon_mode)
{
    const std::vector<std::string> valid = {"uds:///tmp/nx-sock", "auds://nx-abstract", "tcp://127.0.0.1#4711",
                                            "udp://::1#4711"};
    for (const auto& text : valid) {
        SCOPED_TRACE(text);
        // A new component for each text, as the first success would make the next configure an
        // illegal state. None is started, so no daemon has to listen at these addresses.
        Fresh f;
        EXPECT_EQ(f.impl().configure(with_endpoint(text)), Return_code::ok);
        EXPECT_FALSE(f.stub_mode());
    }
}

TEST(Generic_component, start_and_stop_before_configure_are_illegal_state_at_once)
{
    Fresh f;
    auto started = f.impl().start();
    // Checked before get, so that a future left pending fails the test instead of blocking it.
    ASSERT_TRUE(is_ready(started));
    EXPECT_EQ(started.get(), Return_code::illegal_state);
    auto stopped = f.impl().stop();
    ASSERT_TRUE(is_ready(stopped));
    EXPECT_EQ(stopped.get(), Return_code::illegal_state);
}

TEST(Generic_component, stop_of_a_runtime_that_does_not_run_is_illegal_state)
{
    Fresh f;
    ASSERT_EQ(f.impl().configure(Configuration{}), Return_code::ok);
    // The process runtime throws from stop when its worker is not running, and the component turns
    // that into a code at once. The stop after the completed one below takes the same path.
    auto never_started = f.impl().stop();
    ASSERT_TRUE(is_ready(never_started));
    EXPECT_EQ(never_started.get(), Return_code::illegal_state);

    auto started = f.impl().start();
    EXPECT_EQ(value_of(started), Return_code::ok);
    auto stopped = f.impl().stop();
    EXPECT_EQ(value_of(stopped), Return_code::ok);
    auto again = f.impl().stop();
    ASSERT_TRUE(is_ready(again));
    EXPECT_EQ(again.get(), Return_code::illegal_state);
}

// The component keeps no started flag of its own. A second start reaches the process runtime,
// whose exception becomes start_failed, and since each call has its own promise the first start
// still ends with ok.
TEST(Generic_component, every_start_is_passed_on_and_a_refused_one_gives_start_failed)
{
    Fresh f;
    ASSERT_EQ(f.impl().configure(Configuration{}), Return_code::ok);
    auto first = f.impl().start();
    // The process runtime starts once only; the second start fails there.
    auto second = f.impl().start();
    ASSERT_TRUE(is_ready(second));
    EXPECT_EQ(second.get(), Return_code::start_failed);
    EXPECT_EQ(value_of(first), Return_code::ok);
    auto stopped = f.impl().stop();
    EXPECT_EQ(value_of(stopped), Return_code::ok);
}

TEST(Generic_component, runtime_reports_its_start_and_stop_when_the_caller_releases_the_future)
{
    Fresh f;
    ASSERT_EQ(f.impl().configure(Configuration{}), Return_code::ok);
    {
        auto started = f.impl().start();
        EXPECT_EQ(value_of(started), Return_code::ok);
        // Once a find has been served, everything queued before on the
        // worker thread has run too.
        auto recorder = std::make_shared<Find_recorder>();
        auto find = f.impl().start_find_service("svc", "1", recorder->handler());
        ASSERT_TRUE(recorder->journal.wait_for("found"));
        EXPECT_TRUE(f.log->journal.contains_prefix("component starting"));
        // Means something only after the wait above; without it the line could be missing just
        // because the worker had not got that far. The report is held by the cleanup tied to
        // `started`, which lives until the end of this scope.
        EXPECT_FALSE(f.log->journal.contains("component started"));
    }
    EXPECT_TRUE(f.log->journal.wait_for("component started"));

    {
        auto stopped = f.impl().stop();
        EXPECT_EQ(value_of(stopped), Return_code::ok);
        EXPECT_FALSE(f.log->journal.contains("component shutdown"));
    }
    // Written by the thread that released the future.
    EXPECT_TRUE(f.log->journal.contains("component shutdown"));
}

TEST(Generic_component, ports_share_the_component)
{
    Fresh f;
    std::weak_ptr<Component> watch = f.component;
    auto control = f.component->get_control_port();
    auto finder = f.component->get_service_finder_port();
    auto servers = f.component->get_server_port();
    auto clients = f.component->get_client_port();
    ASSERT_TRUE(control && finder && servers && clients);
    // The component has several bases, whose subobjects can have different addresses, so both
    // sides are compared as pointers to the same base.
    EXPECT_EQ(static_cast<Control*>(&f.impl()), control.get());
    EXPECT_EQ(static_cast<Service_finder*>(&f.impl()), finder.get());

    // From here the four ports alone keep the component alive, and impl() must not be used any
    // more because it goes through the pointer just released.
    f.component.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(control->configure(Configuration{}), Return_code::ok);
    finder.reset();
    servers.reset();
    clients.reset();
    control.reset();
    // Also shows that the runtime created by configure holds no owning reference back to the
    // component.
    EXPECT_TRUE(watch.expired());
}

TEST(Generic_component, ports_need_an_owner)
{
    // Lives on the stack, so shared_from_this finds no owner and throws.
    Component_impl unowned(std::make_shared<Recording_logger>());
    EXPECT_THROW(unowned.get_control_port(), std::bad_weak_ptr);
    EXPECT_THROW(unowned.get_service_finder_port(), std::bad_weak_ptr);
    EXPECT_THROW(unowned.get_server_port(), std::bad_weak_ptr);
    EXPECT_THROW(unowned.get_client_port(), std::bad_weak_ptr);
}

TEST(Generic_component, connectors_are_created_without_configuration_but_do_not_start)
{
    Fresh f;
    auto server_connector = f.impl().create_server_connector();
    auto client_connector = f.impl().create_client_connector();
    ASSERT_NE(server_connector, nullptr);
    ASSERT_NE(client_connector, nullptr);
    EXPECT_NE(server_connector, f.impl().create_server_connector());

    EXPECT_EQ(server_connector->configure(test::server_configuration()), Return_code::ok);
    test::Recording_server server;
    auto server_started = server_connector->start(server, "1");
    ASSERT_TRUE(is_ready(server_started));
    EXPECT_EQ(server_started.get(), Return_code::illegal_state);

    EXPECT_EQ(client_connector->configure(test::client_configuration()), Return_code::ok);
    test::Recording_client client;
    auto client_started = client_connector->start(client, nullptr);
    ASSERT_TRUE(is_ready(client_started));
    EXPECT_EQ(client_started.get(), Return_code::illegal_state);

    // Configured but not started: the runtime has no connector to give out.
    ASSERT_EQ(f.impl().configure(Configuration{}), Return_code::ok);
    // Before configure the same calls gave illegal_state through a ready future; with a runtime
    // that is not started, its exception passes through the connector to the caller.
    EXPECT_THROW(server_connector->start(server, "1"), oz::com::Illegal_state_exception);
    EXPECT_THROW(client_connector->start(client, nullptr), oz::com::Illegal_state_exception);
    EXPECT_EQ(server_connector->start_offer(), Return_code::illegal_state);
    EXPECT_EQ(client_connector->subscribe_event(0, false), Return_code::illegal_state);
}

TEST(Generic_component, find_needs_a_started_runtime_and_a_handler)
{
    Fresh f;
    auto recorder = std::make_shared<Find_recorder>();
    // Three reasons for an empty handle follow one another: no runtime, a runtime not started,
    // and, once it runs, an empty handler.
    EXPECT_EQ(f.impl().start_find_service("svc", "1", recorder->handler()), nullptr);
    ASSERT_EQ(f.impl().configure(Configuration{}), Return_code::ok);
    EXPECT_EQ(f.impl().start_find_service("svc", "1", recorder->handler()), nullptr);

    auto started = f.impl().start();
    EXPECT_EQ(value_of(started), Return_code::ok);
    EXPECT_EQ(f.impl().start_find_service("svc", "1", nullptr), nullptr);
    auto stopped = f.impl().stop();
    EXPECT_EQ(value_of(stopped), Return_code::ok);
    EXPECT_TRUE(recorder->journal.lines().empty());
}

TEST(Generic_component, find_reports_every_offer_change_until_its_handle_goes)
{
    Stub_component runtime;
    auto recorder = std::make_shared<Find_recorder>();
    auto find = runtime.component_impl().start_find_service("svc", "1", recorder->handler());
    ASSERT_NE(find, nullptr);
    // The empty first list has to be seen before anything is offered. Otherwise the first list
    // could already hold instance 1 and the exact sequence checked below would differ.
    ASSERT_TRUE(recorder->journal.wait_for("found"));

    // Finds every instance of the service, and later shows that the worker has handled a change
    // the first find must no longer report.
    auto any = std::make_shared<Find_recorder>();
    auto find_any = runtime.component_impl().start_find_service("svc", "*", any->handler());
    {
        Offered_service one(runtime.component_impl(), "1");
        Offered_service two(runtime.component_impl(), "2");
        ASSERT_TRUE(recorder->journal.wait_for("found 1"));
        ASSERT_TRUE(wait_for_lists_of(*any, 2, 1));
        EXPECT_EQ(recorder->last().front()->get_service_id().to_string(), "svc");

        EXPECT_EQ(one.connector->stop_offer(), Return_code::ok);
        ASSERT_TRUE(recorder->journal.wait_for("found", 2));
        // Three lines exactly: the offer of instance 2 adds none, because this find asks for
        // instance 1 only.
        EXPECT_EQ(recorder->journal.lines(), (std::vector<std::string>{"found", "found 1", "found"}));

        find.reset();
        EXPECT_EQ(one.connector->start_offer(), Return_code::ok);
        // The list of two awaited earlier counts as the first; withdrawing instance 1 left a list
        // of one, and offering it again gives the second. Once that has arrived, a handler still
        // active for the dropped find would have had the same change to report.
        ASSERT_TRUE(wait_for_lists_of(*any, 2, 2));
    }
    EXPECT_EQ(recorder->journal.lines(), (std::vector<std::string>{"found", "found 1", "found"}));
}

TEST(Generic_component, one_shot_find_on_the_worker_thread_is_refused)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl(), "1");
    auto finder = runtime.component_impl().oz_com_runtime()->get_service_finder();

    // Off the worker thread the offered instance is found.
    EXPECT_EQ(finder->find_service("svc", "1").size(), 1u);

    // A find handler runs on the worker thread, which would have to run the
    // one-shot find it waits for.
    nx::testing::Journal outcome;
    bool first = true;
    // The handler captures locals by reference, so `find` is declared after them and is destroyed
    // first.
    auto find = runtime.component_impl().start_find_service("svc", "1", [&](const auto&) {
        // The exchange yields true on the first call only, so later lists return here and the
        // journal keeps a single line.
        if (!std::exchange(first, false)) {
            return;
        }
        try {
            // Both outcomes write a line, so the wait below ends either way and a find that is
            // wrongly allowed shows up in the failure message.
            outcome.add("returned " + std::to_string(finder->find_service("svc", "1").size()));
        } catch (const oz::com::Illegal_state_exception& refused) {
            outcome.add(std::string("refused: ") + refused.what());
        }
    });
    ASSERT_TRUE(outcome.wait_until([](const std::vector<std::string>& lines) { return !lines.empty(); }));
    ASSERT_EQ(outcome.lines().size(), 1u);
    EXPECT_NE(outcome.lines().front().find("refused: "), std::string::npos) << outcome.lines().front();
    EXPECT_NE(outcome.lines().front().find("worker thread"), std::string::npos) << outcome.lines().front();
}

} // namespace
} // namespace nx::com::runtime
