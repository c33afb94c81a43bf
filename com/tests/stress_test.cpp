// Load on the in-process call path of the runtime in stub mode: many threads
// calling one skeleton, futures given up early, the instance offered and
// withdrawn under load, proxies made and dropped while their calls are in
// flight. Every reply callback must run at most once (exactly once where the
// caller waited for it) and every one must be released in the end.
//
// NX_STRESS_SCALE (a whole number, default 1) multiplies the work for runs
// by hand.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../runtime/cpp_binding/proxy/test_support.h"
#include "ara/log/logging.h"
#include "echo_service.h"
#include "nx/com/future.h"
#include "oz/com/cpp_binding/application_error_exception.h"
#include "oz/com/cpp_binding/proxy/client_port.h"
#include "oz/com/cpp_binding/proxy/rport.h"
#include "oz/com/cpp_binding/shared_payload.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/com/someip/serialization/dispatch.h"

namespace oz::com::runtime::test {
namespace {

using namespace oz::com::cpp_binding::proxy::test;
using nx::com::tests::Echo;
using Echo_skeleton = nx::com::tests::Echo_service;
using oz::com::cpp_binding::Method_call_processing_mode;
using oz::com::cpp_binding::proxy::Rport;
using Call_handle = nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>;

constexpr std::uint8_t reply_queue_full = 0x82;

int scale()
{
    const char* text = std::getenv("NX_STRESS_SCALE");
    const int value = text != nullptr ? std::atoi(text) : 1;
    return value > 0 ? value : 1;
}

// What happened to every call of one run.
struct Ledger {
    std::atomic<std::uint64_t> issued{0};
    std::atomic<std::uint64_t> replied{0};
    std::atomic<std::uint64_t> released{0};
    std::atomic<std::uint64_t> replied_twice{0};
    std::atomic<std::uint64_t> echoed{0};
    std::atomic<std::uint64_t> wrong_payload{0};

    // Wakes callers that wait for the reply of one of their calls.
    std::mutex mutex;
    std::condition_variable replied_signal;
};

// Owned by the reply callback of one call; its destruction is the runtime
// letting go of the call.
struct Call_token {
    Call_token(Ledger& ledger, std::vector<std::uint8_t> request) : ledger(ledger), request(std::move(request))
    {
        ++ledger.issued;
    }
    ~Call_token() { ++ledger.released; }
    Call_token(const Call_token&) = delete;
    Call_token& operator=(const Call_token&) = delete;

    Ledger& ledger;
    const std::vector<std::uint8_t> request;
    std::atomic<int> replies{0};
    std::atomic<int> code{-1};
};

// The encoded arguments of an echo call, which are also the bytes of its reply.
std::vector<std::uint8_t> request_bytes(std::uint32_t thread, std::uint32_t call)
{
    using oz::com::cpp_binding::binding_properties;
    std::vector<std::uint8_t> content;
    oz::com::someip::serialization::serialize_arguments(content, binding_properties, thread, call);
    std::vector<std::uint8_t> bytes;
    oz::com::someip::serialization::serialize_arguments(bytes, binding_properties, content);
    return bytes;
}

// Issues one echo call whose reply is checked against its request.
Call_handle call_echo(const Rport& port, const std::shared_ptr<Call_token>& token)
{
    auto buffer = oz::com::cpp_binding::get_shared_payload(token->request.size());
    buffer->assign(token->request.begin(), token->request.end());
    return port.call_method(Echo::echo::id, Serialized_payload{0, nx::com::runtime::Payload_view(buffer)},
                            [token](std::uint8_t code, Serialized_payload reply) {
                                auto& ledger = token->ledger;
                                token->code = code;
                                if (token->replies.fetch_add(1) > 0) {
                                    ++ledger.replied_twice;
                                }
                                if (code == 0) {
                                    const std::vector<std::uint8_t> bytes(reply.payload.begin, reply.payload.end);
                                    ++(bytes == token->request ? ledger.echoed : ledger.wrong_payload);
                                }
                                {
                                    std::lock_guard<std::mutex> lock(ledger.mutex);
                                    ++ledger.replied;
                                }
                                ledger.replied_signal.notify_all();
                            });
}

bool wait_for_reply(Ledger& ledger, const Call_token& token)
{
    std::unique_lock<std::mutex> lock(ledger.mutex);
    return ledger.replied_signal.wait_for(lock, default_timeout, [&] { return token.replies.load() > 0; });
}

struct Kept_call {
    std::shared_ptr<Call_token> token;
    Call_handle handle;
};

class Stress_test : public ::testing::TestWithParam<Method_call_processing_mode> {
protected:
    Stress_test()
    {
        // Queue-full reports are expected by the thousand here.
        ara::log::InitLogging("STRS", "runtime stress test", ara::log::LogLevel::kFatal,
                              static_cast<ara::log::LogMode>(0));
    }

    // After everything holding calls is gone, the runtime lets go of every
    // reply callback too.
    void expect_every_call_released()
    {
        EXPECT_TRUE(eventually([&] { return ledger.released.load() == ledger.issued.load(); }))
            << ledger.released.load() << " of " << ledger.issued.load() << " calls released";
        EXPECT_EQ(ledger.replied_twice.load(), 0u);
        EXPECT_EQ(ledger.wrong_payload.load(), 0u);
        EXPECT_LE(ledger.replied.load(), ledger.issued.load());
    }

    oz::com::runtime::Component_singleton runtime{true, ""};
    Ledger ledger;
};

TEST_P(Stress_test, concurrent_callers_get_every_awaited_reply_exactly_once)
{
    const int threads = 4;
    const std::uint32_t calls_per_thread = 1500u * static_cast<std::uint32_t>(scale());
    const std::size_t window = 4;

    auto skeleton = std::make_unique<Echo_skeleton>("1", GetParam());
    skeleton->offer();
    const auto handle = find_handle(Echo::service_id, "1");
    ASSERT_NE(handle, nullptr);

    std::atomic<std::uint64_t> awaited{0};
    std::atomic<std::uint64_t> lost{0};
    std::atomic<std::uint64_t> unexpected_codes{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            // Every caller makes its own proxy, all at the same time.
            Rport port(handle, Echo::description);
            if (!eventually([&] { return port.get_client_port()->get_service_state() == Service_state::offered; })) {
                ++lost;
                return;
            }
            std::deque<Kept_call> kept;
            auto await_oldest = [&] {
                auto& oldest = kept.front();
                if (!wait_for_reply(ledger, *oldest.token)) {
                    ++lost;
                } else if (const int code = oldest.token->code.load(); code != 0 && code != reply_queue_full) {
                    // While the instance stays offered a call is answered
                    // by the skeleton or refused by its full queue.
                    ++unexpected_codes;
                }
                ++awaited;
                kept.pop_front();
            };
            for (std::uint32_t i = 0; i < calls_per_thread; ++i) {
                auto token = std::make_shared<Call_token>(ledger, request_bytes(static_cast<std::uint32_t>(t), i));
                auto call = call_echo(port, token);
                if (i % 3 == 0) {
                    continue; // the caller loses interest at once
                }
                kept.push_back({std::move(token), std::move(call)});
                if (kept.size() > window) {
                    await_oldest();
                }
            }
            while (!kept.empty()) {
                await_oldest();
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }

    EXPECT_EQ(lost.load(), 0u);
    EXPECT_EQ(ledger.issued.load(), static_cast<std::uint64_t>(threads) * calls_per_thread);
    EXPECT_GE(ledger.replied.load(), awaited.load());
    EXPECT_GT(ledger.echoed.load(), 0u);
    EXPECT_EQ(unexpected_codes.load(), 0u);

    skeleton.reset();
    expect_every_call_released();
}

TEST_P(Stress_test, offers_withdrawals_and_proxy_churn_lose_and_duplicate_nothing)
{
    const int threads = 3;
    const int rounds = 150 * scale();
    const std::uint32_t calls_per_round = 20;

    Echo_skeleton skeleton("1", GetParam());
    skeleton.offer();
    const auto handle = find_handle(Echo::service_id, "1");
    ASSERT_NE(handle, nullptr);

    std::atomic<bool> calling{true};
    std::atomic<int> toggles{0};
    std::thread toggler([&] {
        std::minstd_rand random(7);
        while (calling.load()) {
            skeleton.stop();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
            skeleton.offer();
            // Mostly offered, so that many calls get through as well.
            std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 4000));
            ++toggles;
        }
    });

    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            std::minstd_rand random(static_cast<unsigned>(t) + 1);
            std::vector<Kept_call> survivors;
            for (int round = 0; round < rounds; ++round) {
                // A proxy for a few calls only, made and dropped while the
                // other callers' proxies come and go.
                auto port = std::make_unique<Rport>(handle, Echo::description);
                // A new client port learns the instance's state a moment
                // later; calls before that are answered as not available.
                const auto settle_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
                while (port->get_client_port()->get_service_state() != Service_state::offered &&
                       std::chrono::steady_clock::now() < settle_until) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                std::vector<Kept_call> kept;
                for (std::uint32_t i = 0; i < calls_per_round; ++i) {
                    auto token = std::make_shared<Call_token>(
                        ledger,
                        request_bytes(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(round) << 8 | i));
                    auto call = call_echo(*port, token);
                    if (random() % 2 == 0) {
                        kept.push_back({std::move(token), std::move(call)});
                    }
                }
                switch (random() % 3) {
                case 0:
                    // Calls outlive their proxy for a while.
                    port.reset();
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
                    break;
                case 1:
                    // Some handles are carried over to later rounds.
                    for (auto& call : kept) {
                        survivors.push_back(std::move(call));
                    }
                    if (survivors.size() > 50) {
                        survivors.erase(survivors.begin(), survivors.begin() + 25);
                    }
                    break;
                default:
                    std::this_thread::yield();
                    break;
                }
                kept.clear();
                port.reset();
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    calling = false;
    toggler.join();
    EXPECT_GT(toggles.load(), 0);

    // The instance still serves after all that.
    Rport port(handle, Echo::description);
    ASSERT_TRUE(eventually([&] { return port.get_client_port()->get_service_state() == Service_state::offered; }));
    auto token = std::make_shared<Call_token>(ledger, request_bytes(99, 99));
    auto call = call_echo(port, token);
    ASSERT_TRUE(wait_for_reply(ledger, *token));
    EXPECT_EQ(token->code.load(), 0);
    call = Call_handle();
    token.reset();

    skeleton.stop();
    expect_every_call_released();
}

INSTANTIATE_TEST_SUITE_P(Modes, Stress_test,
                         ::testing::Values(Method_call_processing_mode::event,
                                           Method_call_processing_mode::event_single_thread),
                         [](const ::testing::TestParamInfo<Method_call_processing_mode>& info) {
                             return info.param == Method_call_processing_mode::event ? std::string("parallel")
                                                                                     : std::string("sequential");
                         });

} // namespace
} // namespace oz::com::runtime::test
