// The client handle and core against the scripted python3 peer: argument
// and state checks, the default User-Agent, the error observer, and both
// stops with a request in flight.

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ara/rest/client.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/util/base64.h"
#include "core/client_impl.h"
#include "nx/testing/child_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/net.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "oz/plk/log/capture.h"
#include "test_rounds.h"

namespace ara::rest {
namespace {

constexpr auto kBound = std::chrono::seconds(30);

class ClientWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string line = oracle.read_until("\n");
        std::istringstream words(line);
        std::string tag;
        words >> tag >> port;
        ASSERT_EQ(tag, "PORTS") << line << oracle.errors();
        config::Configuration configuration(id);
        configuration.SetBindings(std::vector<config::Binding>{config::Binding("127.0.0.1", port)});
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
    }

    // An instance whose one binding is a port nobody listens on.
    static void add_unreachable_instance(const std::string& instance)
    {
        config::Configuration configuration(instance);
        configuration.SetTimeout(std::chrono::seconds(2));
        configuration.SetBindings(
            std::vector<config::Binding>{config::Binding("127.0.0.1", nx::testing::free_tcp_port())});
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
    }

    std::size_t requests_seen() const
    {
        const std::string out = oracle.output();
        std::size_t count = 0;
        for (auto at = out.find("REQ "); at != std::string::npos; at = out.find("REQ ", at + 1)) {
            ++count;
        }
        return count;
    }

    // The request heads the peer got, in order.
    std::vector<std::string> heads() const
    {
        std::vector<std::string> found;
        std::istringstream lines(oracle.output());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("REQ ", 0) == 0) {
                std::istringstream words(line.substr(4));
                std::string port_text;
                std::string encoded;
                words >> port_text >> encoded;
                found.push_back(util::Base64::Decode(encoded));
            }
        }
        return found;
    }

    nx::testing::Child_process oracle{{"/usr/bin/python3", RESTCLI_HTTP_ORACLE}};
    std::uint16_t port = 0;
    std::string id = "restcli_client_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

Request get(const std::string& path)
{
    return Request(RequestMethod::kGet, path);
}

TEST(ClientSetup, AnUnknownInstanceIsRefused)
{
    try {
        Client client("restcli_no_such_instance");
        FAIL() << "constructed";
    } catch (const ConfigurationException& e) {
        EXPECT_STREQ(e.what(), "Configuration for instance 'restcli_no_such_instance' not found");
    }
}

TEST_F(ClientWire, AMissingFileForAKnownInstanceIsLoggedAndTheClientWorks)
{
    nx::testing::Log_capture log;
    Client client(id, "/nonexistent/restcli.json");
    EXPECT_TRUE(log.wait_for("Configuration file '/nonexistent/restcli.json' was not found"));
    auto request = get("/ok");
    EXPECT_EQ(client.Send(request).get()->GetHeader().GetStatus(), 200);
}

TEST_F(ClientWire, MethodAndStateChecks)
{
    Client client(id);
    for (RequestMethod method : {RequestMethod::kNone, RequestMethod::kWebsocket, RequestMethod::kAny}) {
        Request request(method, "/x");
        try {
            client.Send(request);
            FAIL() << "sent";
        } catch (const InvalidArgumentException& e) {
            EXPECT_STREQ(e.what(), "Invalid request method");
        }
    }
    EXPECT_TRUE(IsRequestMethod(RequestMethod::kGet | RequestMethod::kPost));
    auto first = client.Stop(ShutdownPolicy::kGraceful);
    auto request = get("/x");
    try {
        client.Send(request);
        FAIL() << "sent after stop";
    } catch (const LogicException& e) {
        EXPECT_STREQ(e.what(), "Cannot send request, client already stopped");
    }
    auto second = client.Stop(ShutdownPolicy::kForced);
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::deferred);
    second.get();  // the empty task, on this thread
    ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(requests_seen(), 0u);
}

// A moved client keeps its connection set and its stopped state with it; the
// target of an assignment stops the client it held.
TEST_F(ClientWire, AMovedClientGoesOnAndTheReplacedOneStops)
{
    Client first(id);
    Client moved(std::move(first));
    auto request = get("/ok");
    EXPECT_EQ(moved.Send(request).get()->GetHeader().GetStatus(), 200);
    Client target(id);
    target = std::move(moved);
    EXPECT_EQ(target.Send(request).get()->GetHeader().GetStatus(), 200);
    target.Stop(ShutdownPolicy::kGraceful).wait();
    Client after_stop(std::move(target));
    EXPECT_THROW(after_stop.Send(request), LogicException);
}

TEST_F(ClientWire, TheDefaultUserAgentAndClearingIt)
{
    Client client(id);
    auto request = get("/ua");
    client.Send(request).get();
    client.ClearDefaultRequestFields();
    client.SetDefaultRequestField("User-Agent", "other/2");
    client.Send(request).get();
    // A second client of the process names itself as the first did.
    Client second(id);
    second.Send(request).get();
    ASSERT_TRUE(nx::testing::eventually([&] { return requests_seen() == 3; }));
    const std::vector<std::string> heads = this->heads();
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_NE(heads[0].find("\r\nUser-Agent: Veltrano ara::rest v"), std::string::npos) << heads[0];
    EXPECT_NE(heads[1].find("\r\nUser-Agent: other/2\r\n"), std::string::npos) << heads[1];
    EXPECT_EQ(heads[1].find("Veltrano"), std::string::npos);
    const auto user_agent = [](const std::string& head) {
        const auto start = head.find("\r\nUser-Agent: ");
        return start == std::string::npos ? std::string() : head.substr(start, head.find("\r\n", start + 2) - start);
    };
    EXPECT_FALSE(user_agent(heads[0]).empty());
    EXPECT_EQ(user_agent(heads[2]), user_agent(heads[0]));
}

// The application changes the default fields while a send builds its
// request on its own thread, held there at its first default field (the
// factory logs each one it adds): the send goes out with the fields as they
// were when it began, all of them, and the next send with the new ones.
TEST_F(ClientWire, DefaultFieldsChangedWhileASendBuildsItsRequest)
{
    Client client(id);
    client.SetDefaultRequestField("X-Before", "1");
    auto request = get("/changed");
    std::future<Pointer<Reply>> reply;
    nx::testing::Log_capture log;
    // Shared with the hook: a call under way keeps it alive.
    const auto gate = std::make_shared<nx::testing::Gate>();
    const struct Held {
        explicit Held(std::shared_ptr<nx::testing::Gate> gate) : m_gate(gate)
        {
            oz::plk::log::set_capture(
                [gate = std::move(gate), first = std::make_shared<std::atomic<bool>>(true)](const auto& record) {
                    if (record.text.find("Add default header:") != std::string::npos && first->exchange(false)) {
                        gate->pass();
                    }
                });
        }
        ~Held()
        {
            oz::plk::log::set_capture({});
            m_gate->open();
        }
        std::shared_ptr<nx::testing::Gate> m_gate;
    } held(gate);
    reply = client.Send(request);
    ASSERT_TRUE(gate->wait_held());
    client.ClearDefaultRequestFields();
    for (int n = 0; n < 32; ++n) {
        client.SetDefaultRequestField("X-After-" + std::to_string(n), "2");
    }
    gate->open();
    ASSERT_EQ(reply.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(reply.get()->GetHeader().GetStatus(), 200);
    EXPECT_EQ(client.Send(request).get()->GetHeader().GetStatus(), 200);
    ASSERT_TRUE(nx::testing::eventually([&] { return requests_seen() == 2; }));
    const std::vector<std::string> heads = this->heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_NE(heads[0].find("\r\nUser-Agent: Veltrano ara::rest v"), std::string::npos) << heads[0];
    EXPECT_NE(heads[0].find("\r\nX-Before: 1\r\n"), std::string::npos) << heads[0];
    EXPECT_EQ(heads[0].find("X-After-"), std::string::npos) << heads[0];
    for (int n = 0; n < 32; ++n) {
        EXPECT_NE(heads[1].find("\r\nX-After-" + std::to_string(n) + ": 2\r\n"), std::string::npos) << heads[1];
    }
    EXPECT_EQ(heads[1].find("X-Before"), std::string::npos) << heads[1];
    EXPECT_EQ(heads[1].find("User-Agent"), std::string::npos) << heads[1];
}

TEST_F(ClientWire, NetworkFailuresReachTheObserverAndAThrowingObserverIsContained)
{
    add_unreachable_instance(id + "_dead");
    // Made before the client and so gone after it: the end of a failed
    // connection still logs on the client's I/O thread after Send has
    // thrown, until the client's destruction has stopped that thread.
    nx::testing::Log_capture log;
    Client client(id + "_dead");
    std::atomic<int> calls{0};
    client.ObserveError([&](std::error_code error) {
        ++calls;
        EXPECT_EQ(error.value(), static_cast<int>(NetworkErrorCode::kNotReachable));
        throw std::runtime_error("observer broke");
    });
    auto request = get("/x");
    EXPECT_THROW(client.Send(request).get(), NetworkException);
    EXPECT_GE(calls.load(), 1);
    EXPECT_EQ(client.GetError().value(), static_cast<int>(NetworkErrorCode::kNotReachable));
    EXPECT_TRUE(log.wait_for("observer broke"));
    EXPECT_THROW(client.Send(request).get(), NetworkException);
}

TEST_F(ClientWire, ObserverCallsOfFailuresOnTwoThreadsNeverOverlapAndNoneWaitsForTheOther)
{
    // The first observer call is held while a second send fails on another
    // thread: that failure's call comes after the held one ends, and the
    // second send is answered meanwhile, without waiting for it.
    add_unreachable_instance(id + "_two");
    nx::testing::Log_capture log;
    Client client(id + "_two");
    nx::testing::Gate gate;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> calls{0};
    client.ObserveError([&](std::error_code) {
        if (++inside > 1) {
            ++overlaps;
        }
        if (++calls == 1) {
            gate.pass();
        }
        --inside;
    });
    auto first_request = get("/first");
    auto first = client.Send(first_request);
    ASSERT_TRUE(gate.wait_held());
    auto second_request = get("/second");
    auto second = client.Send(second_request);
    EXPECT_EQ(second.wait_for(kBound), std::future_status::ready);
    gate.open();
    ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
    EXPECT_THROW(first.get(), NetworkException);
    EXPECT_THROW(second.get(), NetworkException);
    EXPECT_TRUE(nx::testing::eventually([&] { return calls.load() >= 2; }));
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(client.Stop(ShutdownPolicy::kForced).wait_for(kBound), std::future_status::ready);
}

using nx::testing::thread_sleeps;

// The application replaces its observer while the old one runs on another
// thread (here held in its call): ObserveError returns only once that call
// has ended, so the application may free what the old one uses. An
// observer that replaces itself is not held up.
TEST_F(ClientWire, ObserveErrorReturnsOnceTheObserverItReplacedHasEnded)
{
    add_unreachable_instance(id + "_replace");
    Client client(id + "_replace");
    std::atomic<bool> old_running{false};
    bool replaced_by_itself = false;
    {
        nx::testing::Gate held;
        client.ObserveError([&](std::error_code) {
            old_running = true;
            held.pass();
            client.ObserveError([&](std::error_code) { replaced_by_itself = true; });
            old_running = false;
        });
        auto request = get("/x");
        auto reply = client.Send(request);
        ASSERT_TRUE(held.wait_held());
        std::atomic<pid_t> replacer{0};
        std::atomic<bool> returned{false};
        bool running_at_return = true;
        std::jthread replacing([&] {
            replacer = static_cast<pid_t>(::syscall(SYS_gettid));
            client.ObserveError([](std::error_code) {});
            running_at_return = old_running.load();
            returned = true;
        });
        // Returned at once, or waiting for the held call.
        EXPECT_TRUE(nx::testing::eventually([&] { return returned.load() || (replacer != 0 && thread_sleeps(replacer)); }));
        held.open();
        replacing.join();
        EXPECT_FALSE(running_at_return) << "returned while the observer it replaced still ran";
        ASSERT_EQ(reply.wait_for(kBound), std::future_status::ready);
        EXPECT_THROW(reply.get(), NetworkException);
    }
    auto again = get("/again");
    EXPECT_THROW(client.Send(again).get(), NetworkException);
    EXPECT_TRUE(replaced_by_itself) << "the observer's own replacement, made last, is in force";
    EXPECT_EQ(client.Stop(ShutdownPolicy::kForced).wait_for(kBound), std::future_status::ready);
}

TEST_F(ClientWire, AnObserverMayAskForTheErrorAndTheClientStillStops)
{
    add_unreachable_instance(id + "_asks");
    Client client(id + "_asks");
    std::atomic<int> seen{-1};
    client.ObserveError([&](std::error_code) { seen = client.GetError().value(); });
    auto request = get("/x");
    auto reply = client.Send(request);
    ASSERT_EQ(reply.wait_for(kBound), std::future_status::ready);
    EXPECT_THROW(reply.get(), NetworkException);
    EXPECT_EQ(seen.load(), static_cast<int>(NetworkErrorCode::kNotReachable));
    EXPECT_EQ(client.Stop(ShutdownPolicy::kForced).wait_for(kBound), std::future_status::ready);
}

TEST_F(ClientWire, AGracefulStopLetsTheRequestInFlightFinish)
{
    Client client(id);
    auto request = get("/slow");
    auto reply = client.Send(request);
    ASSERT_TRUE(nx::testing::eventually([&] { return requests_seen() == 1; }));
    auto stop = client.Stop(ShutdownPolicy::kGraceful);
    ASSERT_EQ(reply.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(reply.get()->GetHeader().GetStatus(), 200);
    EXPECT_EQ(stop.wait_for(kBound), std::future_status::ready);
}

TEST_F(ClientWire, AForcedStopEndsARequestThePeerNeverAnswers)
{
    Client client(id);
    auto request = get("/hang");
    auto reply = client.Send(request);
    ASSERT_TRUE(nx::testing::eventually([&] { return requests_seen() == 1; }));
    auto stop = client.Stop(ShutdownPolicy::kForced);
    ASSERT_EQ(reply.wait_for(kBound), std::future_status::ready);
    EXPECT_ANY_THROW(reply.get());
    EXPECT_EQ(stop.wait_for(kBound), std::future_status::ready);
}

TEST_F(ClientWire, DestroyingAClientWithARequestInFlightEnds)
{
    auto request = get("/hang");
    std::future<Pointer<Reply>> reply;
    {
        Client client(id);
        reply = client.Send(request);
        ASSERT_TRUE(nx::testing::eventually([&] { return requests_seen() == 1; }));
    }
    ASSERT_EQ(reply.wait_for(kBound), std::future_status::ready);
    EXPECT_ANY_THROW(reply.get());
}

TEST_F(ClientWire, ADeadPeerStallsNoOtherRequest)
{
    // One request waits on a peer that never answers; another of the same
    // client is answered meanwhile, while the first still waits (its
    // time-out, far off, does not end it first; the stop does).
    config::Configuration configuration(id + "_full");
    configuration.SetTimeout(std::chrono::seconds(60));
    configuration.SetBindings(std::vector<config::Binding>{config::Binding("127.0.0.1", port)});
    config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
    Client client(id + "_full");
    auto slow = get("/hang");
    auto stalled = client.Send(slow);
    ASSERT_TRUE(nx::testing::eventually([&] { return requests_seen() == 1; }));
    auto fast = get("/ok");
    auto answered = client.Send(fast);
    ASSERT_EQ(answered.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(stalled.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the stalled request ended before the other was answered";
    EXPECT_EQ(answered.get()->GetHeader().GetStatus(), 200);
    client.Stop(ShutdownPolicy::kForced).wait();
    EXPECT_ANY_THROW(stalled.get());
}

TEST_F(ClientWire, EightSendersOnOneKeptAliveClientAgainstAPeerThatResetsMidAnswerAllEnd)
{
    // Every third request is reset by the peer half way through its answer;
    // the connection's end races the other senders' writes and reads. Each
    // other request names a path of its own, which the peer answers with,
    // so an answer handed to another request is seen.
    config::Configuration configuration(id + "_reset");
    configuration.SetTimeout(std::chrono::seconds(10));
    configuration.SetBindings(std::vector<config::Binding>{config::Binding("127.0.0.1", port)});
    configuration.SetKeepAlive(true);
    config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
    Client client(id + "_reset");
    constexpr int kSenders = 8;
    constexpr int kEach = 24;
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::atomic<int> hung{0};
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&, s] {
                for (int i = 0; i < kEach; ++i) {
                    const bool reset = (s + i) % 3 == 0;
                    const std::string path = reset ? "/reset" : "/ok/" + std::to_string(s) + "/" + std::to_string(i);
                    auto request = get(path);
                    try {
                        auto reply = client.Send(request);
                        if (reply.wait_for(kBound) != std::future_status::ready) {
                            ++hung;
                            return;
                        }
                        auto got = reply.get();
                        const bool right = !reset && got->GetHeader().GetStatus() == 200 &&
                                           std::string(got->GetBinary().get()) == "target:" + path;
                        ++(right ? answered : wrong);
                    } catch (const NetworkException&) {
                        ++failed;
                    }
                }
            });
        }
    }
    EXPECT_EQ(hung.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load() + failed.load(), kSenders * kEach);
    EXPECT_GT(answered.load(), 0);
    EXPECT_GE(failed.load(), 1);
    EXPECT_EQ(client.Stop(ShutdownPolicy::kForced).wait_for(kBound), std::future_status::ready);
}

TEST_F(ClientWire, StopsOnTwoThreadsMeetingSendersOnFourLeaveNoCallerWaiting)
{
    // Four threads send while two others stop the client at a point that
    // moves from round to round: every send is answered, fails or is
    // refused as stopped; no future, no stop and no thread is left waiting.
    struct Case {
        ShutdownPolicy policy;
        const char* path;
    };
    const Case cases[] = {
        {ShutdownPolicy::kGraceful, "/ok"},
        {ShutdownPolicy::kForced, "/ok"},
        {ShutdownPolicy::kForced, "/hang"},
    };
    const int rounds = nx::testing::rounds(4, 60);
    for (const Case& c : cases) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(c.path) + " round " + std::to_string(round) +
                         (c.policy == ShutdownPolicy::kForced ? " forced" : " graceful"));
            Client client(id);
            std::atomic<int> sent{0};
            std::atomic<int> hung{0};
            std::atomic<int> refused{0};
            {
                std::vector<std::jthread> senders;
                for (int s = 0; s < 4; ++s) {
                    senders.emplace_back([&] {
                        for (;;) {
                            auto request = get(c.path);
                            std::future<Pointer<Reply>> reply;
                            try {
                                reply = client.Send(request);
                            } catch (const LogicException&) {
                                ++refused;
                                return;
                            }
                            ++sent;
                            if (reply.wait_for(kBound) != std::future_status::ready) {
                                ++hung;
                                return;
                            }
                            try {
                                reply.get();
                            } catch (const std::exception&) {
                            }
                        }
                    });
                }
                ASSERT_TRUE(nx::testing::eventually([&] { return sent.load() > round % 5; }));
                auto other = std::async(std::launch::async, [&] { return client.Stop(c.policy); });
                auto stop = client.Stop(c.policy);
                auto second = other.get();
                // Exactly one of the two starts the stop; the other is deferred.
                const auto first_status = stop.wait_for(kBound);
                const auto second_status = second.wait_for(kBound);
                EXPECT_EQ(int(first_status == std::future_status::ready) + int(second_status == std::future_status::ready), 1);
                EXPECT_EQ(int(first_status == std::future_status::deferred) + int(second_status == std::future_status::deferred), 1);
            }
            EXPECT_EQ(hung.load(), 0);
            EXPECT_EQ(refused.load(), 4) << "every sender ends at the stop";
            EXPECT_THROW(client.Send(get("/ok")), LogicException);
        }
    }
}

} // namespace
} // namespace ara::rest
