// The forwarding objects over a scripted proxy, in one process: argument
// and result layouts, the response code of each method's application
// error, cancel, and a proxy that a find result replaces while a request
// is using it.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "nx/com/future.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "oz/dm/extensions/forwarding.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Meta = std::map<std::string, std::string>;

// A routine service with Start (a byte, then 4 bytes), Stop, RequestResults
// (a byte, a 16-bit value, then bytes) and Cancel, and a DID service's Read.
struct Service {
    struct UDSServiceFailed : std::exception {
        std::uint8_t read_response_code{};
        std::uint8_t request_results_response_code{};
        std::uint8_t start_response_code{};
        std::uint8_t stop_response_code{};
    };
    struct Read {
        struct Output {
            std::uint8_t first{};
            std::array<std::uint8_t, 2> pair{};
            template <typename Self>
            static auto someip_members(Self& self)
            {
                return std::tie(self.first, self.pair);
            }
        };
        using Signature = Output(const Meta&);
    };
    struct Start {
        using Signature = void(const Meta&, const std::uint8_t&, const std::array<std::uint8_t, 4>&);
    };
    struct Stop {
        using Signature = void(const Meta&);
    };
    struct RequestResults {
        struct Output {
            std::uint8_t first{};
            std::uint16_t value{};
            Bytes rest;
            template <typename Self>
            static auto someip_members(Self& self)
            {
                return std::tie(self.first, self.value, self.rest);
            }
        };
        using Signature = Output(const Meta&);
    };
};

// What the scripted service does; one per test.
struct Script {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::function<void(nx::com::Promise<void>&)> on_start = [](auto& promise) { promise.set_value(); };
    std::function<void(nx::com::Promise<Service::Read::Output>&)> on_read;
    std::function<void(std::vector<int>)> find_handler;
    std::vector<std::shared_ptr<void>> pending;
    std::atomic<int> proxies{0};
    std::atomic<int> cancels{0};
    std::map<std::string, std::string> cancel_meta;
    std::atomic<bool> fail_results{false};
    std::atomic<bool> cancel_throws{false};

    void keep(std::shared_ptr<void> promise)
    {
        std::lock_guard lock(mutex);
        pending.push_back(std::move(promise));
    }

    void note(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};
Script* script = nullptr;

std::string hex(const Bytes& bytes)
{
    std::string text;
    for (const auto byte : bytes) {
        static constexpr char digits[] = "0123456789abcdef";
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

struct Proxy {
    using Handle_type = int;
    static oz::com::cpp_binding::Find_service_handle start_find_service(std::function<void(std::vector<int>)> handler,
                                                                        const std::string& instance)
    {
        script->note("find " + instance);
        script->find_handler = std::move(handler);
        return {};
    }
    static void stop_find_service(oz::com::cpp_binding::Find_service_handle) { script->note("stop find"); }

    explicit Proxy(int handle) : handle(handle) { ++script->proxies; }
    ~Proxy() { --script->proxies; }

    nx::com::Future<Service::Read::Output> Read(const Meta&)
    {
        auto promise = std::make_shared<nx::com::Promise<Service::Read::Output>>();
        auto future = promise->get_future();
        script->on_read(*promise);
        script->keep(promise);
        script->note("Read " + std::to_string(handle));
        return future;
    }
    nx::com::Future<void> Start(const Meta& meta, const std::uint8_t& first, const std::array<std::uint8_t, 4>& four)
    {
        script->note("Start " + meta.at("tester") + " " + hex({first}) + hex(Bytes(four.begin(), four.end())));
        auto promise = std::make_shared<nx::com::Promise<void>>();
        auto future = promise->get_future();
        script->on_start(*promise);
        script->keep(promise);
        return future;
    }
    nx::com::Future<void> Stop(const Meta&)
    {
        script->note("Stop");
        nx::com::Promise<void> promise;
        Service::UDSServiceFailed failure;
        failure.request_results_response_code = 0x22;
        failure.start_response_code = 0x24;
        failure.stop_response_code = 0x31;
        promise.set_exception(std::make_exception_ptr(failure));
        return promise.get_future();
    }
    nx::com::Future<Service::RequestResults::Output> RequestResults(const Meta&)
    {
        script->note("RequestResults");
        nx::com::Promise<Service::RequestResults::Output> promise;
        if (script->fail_results) {
            Service::UDSServiceFailed failure;
            failure.request_results_response_code = 0x22;
            failure.start_response_code = 0x24;
            failure.stop_response_code = 0x31;
            promise.set_exception(std::make_exception_ptr(failure));
            return promise.get_future();
        }
        promise.set_value({0x01, 0x0203, {0x04, 0x05}});
        return promise.get_future();
    }
    nx::com::Future<void> Cancel(const Meta& meta)
    {
        {
            std::lock_guard lock(script->mutex);
            script->cancel_meta = meta;
        }
        ++script->cancels;
        if (script->cancel_throws) {
            throw std::runtime_error("transport");
        }
        nx::com::Promise<void> promise;
        promise.set_value();
        return promise.get_future();
    }

    int handle;
};

class Routine final : public oz::dm::extensions::Forwarding_routine<Service, Proxy> {};
class Did final : public oz::dm::extensions::Forwarding_did<Service, Proxy> {};

// A read on a thread of its own. Whatever the test's outcome, the object's
// end frees the request before it joins the thread, so a failed assertion
// leaves no request running: it cancels until the read answered (a cancel
// that comes before the request went out cuts nothing short).
class Running_read {
public:
    Running_read(Did& did, const Meta& meta, Bytes& data)
        : m_did(did), m_meta(meta), m_thread([this, &data] { m_code.set_value(m_did.read(m_meta, data)); })
    {}
    ~Running_read()
    {
        nx::testing::eventually([&] {
            if (!answer.valid() || answer.wait_for(0ms) == std::future_status::ready) {
                return true;
            }
            m_did.cancel(m_meta);
            return false;
        });
    }
    Running_read(const Running_read&) = delete;
    Running_read& operator=(const Running_read&) = delete;

private:
    Did& m_did;
    const Meta& m_meta;
    std::promise<std::uint8_t> m_code;

public:
    std::future<std::uint8_t> answer = m_code.get_future();

private:
    std::jthread m_thread;
};

class Forwarding_test : public ::testing::Test {
protected:
    Forwarding_test() { script = &state; }
    ~Forwarding_test() override { script = nullptr; }

    void offer(std::vector<int> handles) { state.find_handler(std::move(handles)); }
    // Whether `call` is the last call the service saw, once it saw more
    // than `before` calls. The lock is held only to look: the request
    // thread needs it to record its call.
    bool saw_call(const std::string& call, std::size_t before = 0)
    {
        return nx::testing::eventually([&] {
            std::lock_guard lock(state.mutex);
            return state.calls.size() > before && state.calls.back() == call;
        });
    }
    std::size_t calls_seen()
    {
        std::lock_guard lock(state.mutex);
        return state.calls.size();
    }

    Script state;
    const Meta meta{{"tester", "0e80"}};
};

TEST_F(Forwarding_test, option_records_become_arguments_and_short_ones_are_refused_without_a_call)
{
    Routine routine;
    routine.start_find_service("instance");
    offer({1});
    struct Case {
        Bytes request;
        std::uint8_t code;
        const char* call;
    };
    const std::vector<Case> cases{
        {{0x01, 0x02, 0x03, 0x04, 0x05}, 0, "Start 0e80 0102030405"},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0xEE, 0xFF}, 0, "Start 0e80 0102030405"},
        {{0x01, 0x02, 0x03, 0x04}, 0x13, nullptr},
        {{}, 0x13, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.request));
        state.calls.clear();
        Bytes request = c.request;
        Bytes response;
        EXPECT_EQ(routine.start(request, meta, response), c.code);
        EXPECT_TRUE(response.empty());
        EXPECT_EQ(state.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }
    // Results ignore the option record and are written most significant
    // byte first, the byte vector last without a length.
    Bytes request{0xAA};
    Bytes response{0x99};
    EXPECT_EQ(routine.request_results(request, meta, response), 0);
    EXPECT_EQ(response, (Bytes{0x99, 0x01, 0x02, 0x03, 0x04, 0x05}));
    routine.stop();
    EXPECT_EQ(state.calls.back(), "stop find");
}

TEST_F(Forwarding_test, an_application_error_answers_the_code_of_the_called_method_and_appends_nothing)
{
    Routine routine;
    routine.start_find_service("instance");
    offer({1});
    state.on_start = [](auto& promise) {
        Service::UDSServiceFailed failure;
        failure.request_results_response_code = 0x22;
        failure.start_response_code = 0x24;
        failure.stop_response_code = 0x31;
        promise.set_exception(std::make_exception_ptr(failure));
    };
    Bytes request{0x01, 0x02, 0x03, 0x04, 0x05};
    Bytes response;
    EXPECT_EQ(routine.start(request, meta, response), 0x24);
    EXPECT_EQ(routine.stop(request, meta, response), 0x31);
    state.fail_results = true;
    EXPECT_EQ(routine.request_results(request, meta, response), 0x22);
    EXPECT_TRUE(response.empty());
    // Any other failure is a general reject, a broken promise included.
    state.on_start = [](auto& promise) {
        promise.set_exception(std::make_exception_ptr(std::runtime_error("transport")));
    };
    EXPECT_EQ(routine.start(request, meta, response), 0x10);
    Did did;
    did.start_find_service("instance");
    offer({2});
    state.on_read = [](auto& promise) {
        Service::UDSServiceFailed failure;
        failure.read_response_code = 0x33;
        promise.set_exception(std::make_exception_ptr(failure));
    };
    Bytes data;
    EXPECT_EQ(did.read(meta, data), 0x33);
    state.on_read = [](auto& promise) { promise.set_exception(std::make_exception_ptr(std::out_of_range("short"))); };
    EXPECT_EQ(did.read(meta, data), 0x10);
    EXPECT_TRUE(data.empty());
}

TEST_F(Forwarding_test, a_cancel_ends_the_running_request_at_once_but_never_the_next_one)
{
    Did did;
    EXPECT_FALSE(did.cancel(meta)) << "no service yet";
    EXPECT_EQ(state.cancels, 0);
    did.start_find_service("instance");
    offer({1});

    // A cancel between requests cuts none short.
    EXPECT_TRUE(did.cancel(meta));
    state.on_read = [](auto& promise) { promise.set_value({0x07, {0x08, 0x09}}); };
    Bytes data;
    EXPECT_EQ(did.read(meta, data), 0);
    EXPECT_EQ(data, (Bytes{0x07, 0x08, 0x09}));

    // A service that never answers: the cancel frees the request.
    state.on_read = [](auto&) {};
    for (int round = 0; round < 3; ++round) {
        data.clear();
        // The cancel waits until the request went out: one that came
        // before it would cut nothing short.
        const auto before = calls_seen();
        Running_read request(did, meta, data);
        ASSERT_TRUE(saw_call("Read 1", before)) << "round " << round;
        EXPECT_EQ(request.answer.wait_for(100ms), std::future_status::timeout);
        EXPECT_TRUE(did.cancel(meta));
        ASSERT_EQ(request.answer.wait_for(nx::testing::default_timeout), std::future_status::ready);
        EXPECT_EQ(request.answer.get(), 0);
        EXPECT_TRUE(data.empty());
    }
    EXPECT_EQ(state.cancels, 4);
    // A Cancel call that fails to go out still frees the request.
    state.cancel_throws = true;
    {
        const auto before = calls_seen();
        Running_read request(did, meta, data);
        ASSERT_TRUE(saw_call("Read 1", before));
        EXPECT_TRUE(did.cancel(meta));
        ASSERT_EQ(request.answer.wait_for(nx::testing::default_timeout), std::future_status::ready);
        EXPECT_EQ(request.answer.get(), 0);
    }
    state.cancel_throws = false;
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.cancel_meta, meta) << "the service hears the cancel with the request's meta-information";
}

TEST_F(Forwarding_test, a_proxy_replaced_or_dropped_during_a_request_lives_until_the_request_is_done)
{
    Did did;
    did.start_find_service("instance");
    offer({1});
    std::shared_ptr<nx::com::Promise<Service::Read::Output>> held;
    state.on_read = [](auto&) {};
    Bytes data;
    Running_read request(did, meta, data);
    ASSERT_TRUE(saw_call("Read 1"));
    offer({});
    offer({2});
    EXPECT_EQ(state.proxies, 2) << "the first proxy is still in use";
    {
        std::lock_guard lock(state.mutex);
        held = std::static_pointer_cast<nx::com::Promise<Service::Read::Output>>(state.pending.back());
    }
    held->set_value({0x01, {0x02, 0x03}});
    ASSERT_EQ(request.answer.wait_for(nx::testing::default_timeout), std::future_status::ready);
    EXPECT_EQ(request.answer.get(), 0);
    EXPECT_EQ(data, (Bytes{0x01, 0x02, 0x03}));
    EXPECT_EQ(state.proxies, 1);
    // The next request goes to the new instance; without one, 0x10 at once.
    state.on_read = [](auto& promise) { promise.set_value({}); };
    data.clear();
    EXPECT_EQ(did.read(meta, data), 0);
    EXPECT_EQ(state.calls.back(), "Read 2");
    offer({});
    EXPECT_EQ(state.proxies, 0);
    EXPECT_EQ(did.read(meta, data), 0x10);
}

// The request still holds the proxy it went out on; the cancel has no proxy
// to pass it on to, yet must free the waiting request, or its identifier
// stays busy until the runtime fails the call.
TEST_F(Forwarding_test, a_cancel_after_the_proxy_was_dropped_still_frees_the_running_request)
{
    Did did;
    did.start_find_service("instance");
    offer({1});
    state.on_read = [](auto&) {};
    Bytes data;
    Running_read request(did, meta, data);
    ASSERT_TRUE(saw_call("Read 1"));
    offer({});
    EXPECT_FALSE(did.cancel(meta)) << "nothing to pass the cancel on to";
    const bool freed = request.answer.wait_for(nx::testing::default_timeout) == std::future_status::ready;
    EXPECT_TRUE(freed) << "the request still waits for the dropped proxy's reply";
    if (!freed) {
        std::lock_guard lock(state.mutex);
        std::static_pointer_cast<nx::com::Promise<Service::Read::Output>>(state.pending.back())->set_value({});
    }
    EXPECT_EQ(request.answer.get(), 0);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(state.cancels, 0);
    EXPECT_EQ(state.proxies, 0);
}

// The runtime's find results, the host's requests and its cancels come on
// threads of their own at once: the proxy is replaced and dropped under the
// requests, cancels hit requests and the gaps between them. Every request
// ends with the reply's bytes, with nothing when a cancel or a missing proxy
// ended it, and no proxy outlives the last find result that dropped it.
TEST_F(Forwarding_test, find_results_cancels_and_requests_of_threads_at_once)
{
    std::optional<Did> object;
    auto& did = object.emplace();
    did.start_find_service("instance");
    state.on_read = [](auto& promise) { promise.set_value({0x07, {0x08}}); };
    const int rounds = nx::testing::rounds(2000, 50000);
    std::atomic<bool> reading{true};
    int answered = 0;
    std::jthread finder([&] {
        for (int handle = 1; reading.load(); ++handle) {
            offer(handle % 3 == 0 ? std::vector<int>{} : std::vector<int>{handle});
        }
        offer({});
    });
    std::jthread canceller([&] {
        while (reading.load()) {
            did.cancel(meta);
            std::this_thread::yield();
        }
    });
    struct Stop {
        std::atomic<bool>& flag;
        ~Stop() { flag = false; }
    } stop_threads{reading}; // a failed assertion leaves no thread running
    ASSERT_TRUE(nx::testing::eventually([&] { return state.proxies.load() > 0; }));
    // The rounds, and as many more as it takes for replies to come through.
    // Bounded by time, not by a count: on a busy machine the finder may not
    // run for a while, and any count of quick refusals passes meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + nx::testing::default_timeout;
    for (int round = 0; round < rounds || (answered < 10 && std::chrono::steady_clock::now() < deadline); ++round) {
        Bytes data;
        const auto code = did.read(meta, data);
        if (code == 0x10) {
            EXPECT_TRUE(data.empty());
        } else {
            ASSERT_EQ(code, 0) << "round " << round;
            EXPECT_TRUE(data.empty() || data == (Bytes{0x07, 0x08, 0x00})) << "round " << round << " " << hex(data);
            answered += data.empty() ? 0 : 1;
        }
    }
    reading = false;
    finder.join();
    canceller.join();
    EXPECT_GT(answered, 0) << "no request got its reply";
    // The last cancel's call keeps the proxy it went out on until the
    // object goes.
    EXPECT_LE(state.proxies, 1);
    object.reset();
    EXPECT_EQ(state.proxies, 0);
}

} // namespace
