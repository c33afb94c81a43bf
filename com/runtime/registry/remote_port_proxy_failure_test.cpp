// How the registry client fails: a daemon that is absent, goes away or sends
// a message the client cannot handle ends the process after a fatal
// incident, and no failure ever reads as a started client.

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oz/com/service/logging/logger_adapters.h"
#include "registry_client_fixture.h"
#include "remote_port_proxy.h"

namespace oz::com::registry::test {
namespace {

using Level = nx::com::log::Logger::Level;
using oz::com::service::net::Endpoint;
using Status = oz::com::service::rpc::Connection::Status;

// The message of the exception a failed start carries.
std::string failure_of(nx::com::Future<void>& started)
{
    // The wait is bounded, so a start that never completes yields a readable mismatch in the
    // caller's comparison instead of hanging the test run.
    if (started.wait_for(long_wait) != std::future_status::ready) {
        return "start did not complete";
    }
    try {
        started.get();
    } catch (const oz::com::Service_not_available_exception& failure) {
        return failure.what();
    } catch (const std::exception& other) {
        // The prefix keeps an exception of another type from matching an expected text, even when
        // its own message is the same.
        return std::string("unexpected exception: ") + other.what();
    }
    return "start succeeded";
}

// Finds the first line with exactly this text, or returns null. The result points into `lines`, so
// callers keep the vector in a local variable for as long as they use the pointer.
const Log_record::Line* find_line(const std::vector<Log_record::Line>& lines, const std::string& text)
{
    for (const auto& line : lines) {
        if (line.text == text) {
            return &line;
        }
    }
    return nullptr;
}

class Registry_client_failure : public Registry_client_fixture {
protected:
    // Returns once the client's thread has finished what it was doing, so
    // that a terminate that follows a log line has been asked for.
    void settle()
    {
        // The status handlers log, then fail start's future, then call terminate. A test woken by
        // the log line or the future could therefore still read a termination count of 0; an empty
        // task queued behind the handler closes that gap.
        on_client_thread([] {});
    }
};

TEST_F(Registry_client_failure, a_daemon_that_is_not_running_is_fatal_and_fails_start)
{
    // A second client beside the fixture's own, aimed at an endpoint of its own. It shares the
    // fixture's logger and ipc record, so the checks below see what it does.
    auto absent = create_proxy_component(unique_endpoint("absent"), stack.rpc->get_connection_factory(), stack.logger);
    auto absent_started = on_client_thread([&] { return absent->start(std::make_unique<Ipc_double>(ipc)); });
    // fail_start builds this text from the incident's text and the status in parentheses:
    // "connecting to daemon: failed" plus "connection closed".
    EXPECT_EQ(failure_of(absent_started), "connecting to daemon: failed (connection closed)");
    settle();

    const auto lines = log->lines();
    const auto* line = find_line(lines, "connecting to daemon: failed (connection closed)");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->level, Level::fatal);
    EXPECT_EQ(line->id, 0x4200u);
    EXPECT_EQ(log->terminations(), 1);
    EXPECT_EQ(find_line(lines, "connecting to daemon: success"), nullptr);
    EXPECT_TRUE(ipc->started().empty());
    // The destructor stops the connection, and the client takes no lock, so the last reference is
    // released on the client's thread.
    on_client_thread([&] { absent.reset(); });
}

TEST_F(Registry_client_failure, the_daemon_closing_before_it_answered_is_fatal_and_fails_start)
{
    start_client();
    daemon.close();
    // The connection had been established, so on_connected_status reports the loss. That is why
    // the text and the id 0x4202 differ from the absent daemon's 0x4200.
    EXPECT_EQ(failure_of(started), "daemon connection: failed (connection closed)");
    settle();
    const auto lines = log->lines();
    const auto* line = find_line(lines, "daemon connection: failed (connection closed)");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->level, Level::fatal);
    EXPECT_EQ(line->id, 0x4202u);
    EXPECT_EQ(log->terminations(), 1);
    EXPECT_EQ(find_line(lines, "connecting to daemon: success"), nullptr);
}

TEST_F(Registry_client_failure, the_daemon_closing_later_is_fatal)
{
    connect_client();
    daemon.close();
    // Start's future has already been answered here and cannot carry the failure; the log line and
    // the termination are the only signs of it.
    EXPECT_TRUE(log->wait_for("daemon connection: failed (connection closed)"));
    settle();
    EXPECT_EQ(log->terminations(), 1);
}

// A daemon that takes the connection and never answers it: once the answer
// time is over the process ends, as for a lost daemon, instead of waiting
// for ever with no registry.
TEST_F(Registry_client_failure, a_daemon_that_never_answers_is_fatal_once_the_answer_time_is_over)
{
    // Taken before the client starts, so the span measured below contains the whole answer time.
    // Were it taken after start_client, part of the limit could already have passed and the lower
    // bound could fail.
    const auto start = std::chrono::steady_clock::now();
    start_client();
    // This works only while long_wait exceeds answer_time_limit (10 seconds); otherwise failure_of
    // gives up first and returns "start did not complete".
    EXPECT_EQ(failure_of(started), "daemon connection: failed (connection error)");
    EXPECT_GE(std::chrono::steady_clock::now() - start, Remote_port_proxy::answer_time_limit);
    settle();
    EXPECT_EQ(log->terminations(), 1);
    EXPECT_TRUE(daemon.wait_for_close());
}

TEST_F(Registry_client_failure, stopping_before_the_daemon_answered_fails_start)
{
    start_client();
    auto stopped = on_client_thread([this] { return component->stop(); });
    // stop passes no detail to fail_start, so the message ends without a status in parentheses.
    EXPECT_EQ(failure_of(started), "registry client stopped before the daemon answered");
    ASSERT_EQ(stopped.wait_for(long_wait), std::future_status::ready);
    EXPECT_TRUE(daemon.wait_for_close());
    EXPECT_FALSE(log->contains("connecting to daemon: success"));
    // A requested stop is no incident: unlike the status handlers, stop never asks the logger to
    // terminate.
    EXPECT_EQ(log->terminations(), 0);
}

TEST_F(Registry_client_failure, a_client_released_before_the_daemon_answered_fails_start)
{
    start_client();
    // Both references are dropped, since one that stayed could keep the client alive, and in one
    // task on the client's thread, where the destructor has to run.
    on_client_thread([this] {
        registry.reset();
        component.reset();
    });
    ASSERT_EQ(started.wait_for(long_wait), std::future_status::ready);
    // The destructor does not call fail_start. The promise is destroyed unanswered, so the future
    // reports a broken promise as std::future_error and not as Service_not_available_exception.
    EXPECT_THROW(started.get(), std::future_error);
    EXPECT_FALSE(log->contains("connecting to daemon: success"));
    EXPECT_TRUE(ipc->was_destroyed());
    EXPECT_TRUE(daemon.wait_for_close());
}

// A connection whose connect is refused at once, before any status.
class Unconnectable final : public oz::com::service::rpc::Connection {
public:
    // Refuses without reporting a status, so start has to call on_connecting_status itself or its
    // future would stay open.
    bool connect_to(const Endpoint&) override { return false; }
    void set_status_callback(Status_callback callback) override { m_callback = std::move(callback); }
    oz::com::Identity remote_identity() const override { return {}; }
    void stop() override {}
    void register_method_impl(std::uint16_t, Method_handler) override {}
    void invoke_impl(std::uint16_t method_id, oz::com::service::rpc::Payload_bytes) override
    {
        // Only the method id is kept; that is enough to show whether a connect message was ever
        // sent.
        sent.push_back(method_id);
    }

    std::vector<std::uint16_t> sent;

private:
    Status_callback m_callback;
};

class Unconnectable_factory final : public oz::com::service::rpc::Connection_factory {
public:
    std::shared_ptr<oz::com::service::rpc::Connection> create_connection(std::uint16_t interface_id) override
    {
        // The interface id start asks for, written as a number so that a changed protocol constant
        // fails here instead of changing both sides together.
        EXPECT_EQ(interface_id, 16);
        connection = std::make_shared<Unconnectable>();
        // The factory keeps a reference as well, so the test can inspect the connection after
        // start has returned.
        return connection;
    }

    std::shared_ptr<Unconnectable> connection;
};

TEST(Registry_client_refused_at_once, is_fatal_and_fails_start_instead_of_waiting_forever)
{
    auto log = std::make_shared<Log_record>();
    auto logger =
        oz::com::service::logging::create_logger_adapter_nx_com(log, oz::com::service::logging::Context{0x4200});
    auto factory = std::make_shared<Unconnectable_factory>();
    auto ipc = std::make_shared<Ipc_record>();
    auto component = create_proxy_component(Endpoint::from_string("auds://nowhere"), factory, logger);

    // No loop or second thread takes part: the test's own thread drives the client, and the
    // failure is handled inside start.
    auto started = component->start(std::make_unique<Ipc_double>(ipc));
    // A wait of zero seconds proves that the future was already complete when start returned.
    ASSERT_EQ(started.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(failure_of(started), "connecting to daemon: failed (connection error)");
    EXPECT_TRUE(log->contains("connecting to daemon: failed (connection error)"));
    EXPECT_EQ(log->terminations(), 1);
    // The connect message is sent only after connection_established, which never came.
    EXPECT_TRUE(factory->connection->sent.empty());
}

// A daemon message the client cannot handle.
struct Malformed {
    // Also becomes the test's name, so names must still differ once every character other than a
    // letter or digit has turned into an underscore.
    const char* name;
    // True sends the message to a client whose start has succeeded; false sends it in place of the
    // daemon's first answer.
    bool after_connect_result;
    std::function<void(Fake_daemon&)> send;
    // Attempts to listen over the whole test, the one made while connecting included. A second
    // connect_result gives 2; a first one that cannot be decoded gives 0, because decoding comes
    // before any action.
    std::size_t expected_listen_calls;
    // Makes the ipc double refuse to listen. The attempt still counts, so a well-formed
    // connect_result then expects 1 call and a failed start.
    bool refuse_listening = false;
};

// googletest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const Malformed& malformed) { return out << malformed.name; }

Bytes own_endpoint_payload() { return payload(protocol::Connect_result{Endpoint::from_string(own_endpoint_text)}); }

// The send functions use literal method numbers and mostly literal bytes, so they bypass the
// encoder, which could not produce a broken message. To add a case, choose the phase first, then
// count the listen attempts it leads to.
const std::vector<Malformed> malformed_messages = {
    {"register_service_result cut short", true,
     [](Fake_daemon& d) { d.send(3, hex("02 00 00 00 31 32 01 00 00 00 31 07")); }, 1},
    {"register_service_result with a length beyond the payload", true,
     [](Fake_daemon& d) { d.send(3, hex("FF FF FF FF 31 32")); }, 1},
    {"create_service_proxy naming no endpoint", true,
     [](Fake_daemon& d) {
         d.send(6, concat({text_field("bogus://x"), ids("S", "I"), hex("01 00")}));
     },
     1},
    {"create_service_proxy cut short", true,
     [](Fake_daemon& d) {
         d.send(6, concat({text_field("auds://p"), hex("01 00 00 00")}));
     },
     1},
    {"find_notification cut short", true, [](Fake_daemon& d) { d.send(8, hex("05 00 00 00 31")); }, 1},
    {"unregister_service cut short", true,
     [](Fake_daemon& d) { d.send(4, hex("02 00 00 00 31 32 01 00 00 00 31 07")); }, 1},
    {"a method only the daemon serves", true, [](Fake_daemon& d) { d.send(2, ids("S", "I")); }, 1},
    {"a frame of another interface", true, [](Fake_daemon& d) { d.send_raw(hex("3A 5D 11 00 01 00 00 00 00 00")); }, 1},
    {"a frame with a bad magic", true, [](Fake_daemon& d) { d.send_raw(hex("3A 5E 10 00 08 00 00 00 00 00")); }, 1},
    {"a second connect_result", true, [](Fake_daemon& d) { d.send(1, own_endpoint_payload()); }, 2},
    {"connect_result naming no endpoint", false, [](Fake_daemon& d) { d.send(1, text_field("nowhere")); }, 0},
    {"connect_result cut short", false, [](Fake_daemon& d) { d.send(1, hex("20 00 00 00 61 75")); }, 0},
    {"connect_result to a path that cannot listen", false, [](Fake_daemon& d) { d.send(1, own_endpoint_payload()); }, 1,
     true},
};

class Registry_client_malformed : public Registry_client_fixture, public ::testing::WithParamInterface<Malformed> {};

TEST_P(Registry_client_malformed, ends_the_daemon_connection_and_the_process)
{
    const Malformed& malformed = GetParam();
    ipc->refuse_start = malformed.refuse_listening;
    if (malformed.after_connect_result) {
        connect_client();
        // Left unanswered, it must never be answered now.
        on_client_thread([this] { registry->register_service("S", "I", registrations.keep("pending")); });
        // Waits until the daemon has the registration, so it is truly pending when the malformed
        // message arrives.
        expect_frame(protocol::method::register_service, ids("S", "I"));
    } else {
        start_client();
    }

    malformed.send(daemon);
    EXPECT_TRUE(daemon.wait_for_close());
    EXPECT_TRUE(log->wait_for("daemon connection: failed (communication syntax error)"));
    // The log line comes before terminate in the handler; this empty task lets the handler finish
    // before the count is read.
    on_client_thread([] {});
    EXPECT_EQ(log->terminations(), 1);
    EXPECT_EQ(ipc->started().size(), malformed.expected_listen_calls);
    // A create_service_proxy message that breaks off after a valid endpoint must not create a
    // proxy from the part that was readable.
    EXPECT_TRUE(ipc->proxy_calls().empty());
    if (!malformed.after_connect_result) {
        EXPECT_EQ(failure_of(started), "daemon connection: failed (communication syntax error)");
        EXPECT_FALSE(log->contains("connecting to daemon: success"));
    }

    // Until the process has ended nothing is sent or answered.
    on_client_thread([this] {
        // The log double only counts terminations, so the client lives on here. Its connection is
        // gone, and both calls must return without effect.
        registry->register_service("S", "J", registrations.keep("after"));
        registry->request_service_proxy("S", "J");
    });
    // Covers both callbacks: "pending" was dropped with the connection and "after" was never
    // accepted.
    EXPECT_EQ(registrations.count(), 0u);
    auto stopped = on_client_thread([this] { return component->stop(); });
    ASSERT_EQ(stopped.wait_for(long_wait), std::future_status::ready);
    // Losing the daemon drops only the connection; the inter-process path keeps running until stop
    // is called, hence exactly one call.
    EXPECT_EQ(ipc->stop_calls(), 1);
}

INSTANTIATE_TEST_SUITE_P(Daemon_messages, Registry_client_malformed, ::testing::ValuesIn(malformed_messages),
                         [](const ::testing::TestParamInfo<Malformed>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // std::isalnum is undefined for negative values other than EOF,
                                 // which a plain char can hold, hence the cast.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// In a death test's child: the process must end before this does, and a
// child that would go on running fails the case instead of hanging it.
[[noreturn]] void wait_forever()
{
    std::this_thread::sleep_for(std::chrono::seconds(60));
    // Exit code 3 is not the SIGABRT the death tests expect, and _Exit skips destructors and exit
    // handlers, which might block.
    std::_Exit(3);
}

std::shared_ptr<nx::com::log::Logger> platform_log()
{
    // With this logger terminate really ends the process, whereas Log_record only counts the call.
    return oz::com::service::logging::create_logger_adapter_dlt("RGCT", "registry client test");
}

TEST(Registry_client_death, a_daemon_that_is_not_running_ends_the_process)
{
    // In this style googletest runs the test binary anew for the child instead of only forking,
    // which matters because a fork copies just the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Client_stack stack(platform_log());
            auto component =
                create_proxy_component(unique_endpoint("absent"), stack.rpc->get_connection_factory(), stack.logger);
            auto started = stack.loop.run(
                [&] { return component->start(std::make_unique<Ipc_double>(std::make_shared<Ipc_record>())); });
            wait_forever();
        },
        ::testing::KilledBySignal(SIGABRT),
        "FATAL: \\[0x4200\\]: connecting to daemon: failed \\(connection closed\\)");
}

// In a death test's child: a client on the platform log, told its endpoint
// by a daemon that then does `then`; the process must end before long.
[[noreturn]] void connected_client_then(const std::function<void(Fake_daemon&)>& then)
{
    Fake_daemon daemon;
    Client_stack stack(platform_log());
    auto component = create_proxy_component(daemon.endpoint(), stack.rpc->get_connection_factory(), stack.logger);
    auto started =
        stack.loop.run([&] { return component->start(std::make_unique<Ipc_double>(std::make_shared<Ipc_record>())); });
    daemon.accept();
    // Takes the client's connect message off the stream before answering it, in the order of a
    // real exchange.
    daemon.read_frame();
    daemon.send(protocol::method::connect_result, own_endpoint_payload());
    // Start must be over before `then` acts, so that the case tests a connected client and not a
    // failed start.
    started.wait();
    then(daemon);
    wait_forever();
}

TEST(Registry_client_death, losing_the_daemon_ends_the_process)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(connected_client_then([](Fake_daemon& daemon) { daemon.close(); }),
                ::testing::KilledBySignal(SIGABRT),
                "FATAL: \\[0x4202\\]: daemon connection: failed \\(connection closed\\)");
}

TEST(Registry_client_death, a_daemon_message_it_cannot_handle_ends_the_process)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The parameterized case for this message shows how the client reacts; this one shows that the
    // reaction ends a real process.
    EXPECT_EXIT(connected_client_then([](Fake_daemon& daemon) {
                    daemon.send(protocol::method::find_notification, hex("05 00 00 00 31"));
                }),
                ::testing::KilledBySignal(SIGABRT),
                "FATAL: \\[0x4202\\]: daemon connection: failed \\(communication syntax error\\)");
}

} // namespace
} // namespace oz::com::registry::test
