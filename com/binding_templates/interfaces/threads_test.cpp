// The threads of the bindings made to meet, through the real runtime in stub
// mode: calls of several threads on one proxy whose handlers complete on
// other threads, a stop meeting a running call, stores of one field on
// several threads, a find's stop meeting its running handler, samples sent
// from several threads while proxies come and go, a proxy going while its
// receive handler runs, the process's loggers made by the first records of
// several threads, and proxies that come and go while the program exits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ara/com/logger.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/late_calls.h"
#include "oz/com/cpp_binding/logger.h"
#include "oz/com/exceptions.h"
#include "oz/dm/dem/DTCInformation.h"
#include "oz/dm/dem/OperationCycle.h"
#include "oz/dm/genericuds/GenericUDSService.h"
#include "test_rounds.h"
#include "test_support.h"

namespace oz::com::binding_test {
namespace {

using oz::com::cpp_binding::Method_call_processing_mode;
using oz::com::cpp_binding::Subscription_state;
using oz::dm::genericuds::GenericUDSService;
using oz::dm::genericuds::proxy::GenericUDSServiceProxy;
using Bytes = std::vector<std::uint8_t>;
using Meta = std::map<std::string, std::string>;
using Uds_output = GenericUDSService::HandleMessage::Output;

// Completes the promises handed to it on a thread of its own, in order, so
// that a handler's future completes on a thread that is not the processor's.
// Its destruction completes what is still queued before the thread ends.
class Completer {
public:
    Completer() : m_thread([this] { run(); }) {}
    ~Completer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Completer(const Completer&) = delete;
    Completer& operator=(const Completer&) = delete;

    nx::com::Future<Uds_output> later(Uds_output value)
    {
        auto promise = std::make_shared<nx::com::Promise<Uds_output>>();
        auto future = promise->get_future();
        {
            std::lock_guard lock(m_mutex);
            m_queue.emplace_back(std::move(promise), std::move(value));
        }
        m_changed.notify_all();
        return future;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_done || !m_queue.empty(); });
            if (m_queue.empty()) {
                return;
            }
            auto [promise, value] = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            promise->set_value(std::move(value));
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<std::shared_ptr<nx::com::Promise<Uds_output>>, Uds_output>> m_queue;
    bool m_done{false};
    std::thread m_thread;
};

// What a request of service id `sid` is answered with: 0 at once, 1 later
// from the completer's thread, 2 an application error; 0x30 waits at the
// gate first, 0x31 stops its own skeleton's offer first.
enum Sid : std::uint8_t { at_once = 0, later = 1, refused = 2, held = 0x30, stops_itself = 0x31 };

Bytes expected_answer(std::uint8_t sid, const Bytes& request)
{
    Bytes answer{static_cast<std::uint8_t>(sid + 0x40)};
    answer.insert(answer.end(), request.begin(), request.end());
    return answer;
}

class Threaded_uds final : public oz::dm::genericuds::skeleton::GenericUDSServiceSkeleton {
public:
    using GenericUDSServiceSkeleton::GenericUDSServiceSkeleton;

    nx::com::Future<void> Cancel(const Meta&) override { return ready_future(); }

    nx::com::Future<Uds_output> HandleMessage(const std::uint8_t& sid, const Bytes& request, const Meta&) override
    {
        const int now = ++m_running;
        for (int most = m_most.load(); now > most && !m_most.compare_exchange_weak(most, now);) {
        }
        ++m_handled;
        nx::com::Future<Uds_output> result;
        switch (sid) {
        case held:
            gate.pass();
            stop_returned_before_the_call_ended = stop_returned.load();
            result = ready_future(Uds_output{expected_answer(sid, request)});
            break;
        case stops_itself:
            StopOfferService();
            result = ready_future(Uds_output{expected_answer(sid, request)});
            break;
        case later:
            result = m_completer.later(Uds_output{expected_answer(sid, request)});
            break;
        case refused:
            result = failed_future<Uds_output>(std::make_exception_ptr(
                GenericUDSService::UDSServiceFailed(oz::dm::types::UDSResponseCodeType::kRequestOutOfRange)));
            break;
        default:
            result = ready_future(Uds_output{expected_answer(sid, request)});
        }
        --m_running;
        return result;
    }

    int handled() const { return m_handled; }
    int most_at_once() const { return m_most; }

    nx::testing::Gate gate;
    std::atomic<bool> stop_returned{false};
    std::atomic<bool> stop_returned_before_the_call_ended{false};

private:
    std::atomic<int> m_running{0};
    std::atomic<int> m_most{0};
    std::atomic<int> m_handled{0};
    // Destroyed first: what it still holds completes while the skeleton
    // can still reply.
    Completer m_completer;
};

// Empty when the answer is the one `sid` and `request` ask for.
std::string check_answer(nx::com::Future<Uds_output>& answer, std::uint8_t sid, const Bytes& request)
{
    if (answer.wait_for(default_timeout) != std::future_status::ready) {
        return "left waiting";
    }
    try {
        const auto output = answer.get();
        if (sid == refused) {
            return "an application error answered as a value";
        }
        return output.response_data == expected_answer(sid, request) ? "" : "the answer of another call";
    } catch (const GenericUDSService::UDSServiceFailed& error) {
        return sid == refused && error.response_code == oz::dm::types::UDSResponseCodeType::kRequestOutOfRange
            ? ""
            : "an application error it did not ask for";
    } catch (const std::exception& error) {
        return std::string("failed: ") + error.what();
    }
}

class Calls_of_threads :
    public Stub_runtime_test,
    public ::testing::WithParamInterface<Method_call_processing_mode> {};

// Four threads call one proxy at once; the handlers answer at once, with an
// application error or later from another thread, so that replies leave
// from processor threads and from the completer in any order. Every call
// gets its own answer, each handler runs once per call, and calls of the
// single-thread mode never overlap. In polling mode a thread of the
// application polls while the calls arrive.
TEST_P(Calls_of_threads, each_call_gets_its_own_answer_once_whichever_thread_completes_it)
{
    const auto mode = GetParam();
    Threaded_uds service("uds", mode);
    service.OfferService();
    GenericUDSServiceProxy proxy(find_one<GenericUDSServiceProxy>("uds"));

    constexpr int callers = 4;
    const int calls = nx::testing::rounds(60, 1500);
    std::atomic<bool> calling{true};
    std::jthread poller;
    if (mode == Method_call_processing_mode::poll) {
        poller = std::jthread([&] {
            while (calling) {
                if (!service.impl().dispatcher->process_next_method_call().get()) {
                    std::this_thread::yield();
                }
            }
        });
    }
    std::mutex mutex;
    std::vector<std::string> problems;
    std::vector<std::jthread> threads;
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < calls; ++i) {
                const auto sid = static_cast<std::uint8_t>(i % 3);
                const Bytes request{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i >> 8),
                                    static_cast<std::uint8_t>(i)};
                auto answer = proxy.HandleMessage(sid, request, {});
                if (auto problem = check_answer(answer, sid, request); !problem.empty()) {
                    std::lock_guard lock(mutex);
                    problems.push_back("caller " + std::to_string(t) + " call " + std::to_string(i) + ": " + problem);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    calling = false;
    EXPECT_TRUE(problems.empty()) << problems.size() << " calls, the first: " << problems.front();
    EXPECT_EQ(service.handled(), callers * calls);
    if (mode != Method_call_processing_mode::event) {
        EXPECT_EQ(service.most_at_once(), 1);
    }
    service.StopOfferService();
}

INSTANTIATE_TEST_SUITE_P(Modes, Calls_of_threads,
                         ::testing::Values(Method_call_processing_mode::poll, Method_call_processing_mode::event,
                                           Method_call_processing_mode::event_single_thread),
                         [](const ::testing::TestParamInfo<Method_call_processing_mode>& info) {
                             return "mode_" + std::to_string(static_cast<int>(info.param));
                         });

// Who stops the offer while calls are under way: the owner on its thread
// while one call is held in its handler, or a handler its own skeleton.
enum class Stopper { owner, own_handler };

class Stop_meets_calls :
    public Stub_runtime_test,
    public ::testing::WithParamInterface<std::tuple<Method_call_processing_mode, Stopper>> {};

// A call, or the call operator's refusal once the instance is withdrawn.
struct Sent {
    Bytes request;
    std::optional<nx::com::Future<Uds_output>> answer;
};

Sent send(GenericUDSServiceProxy& proxy, std::uint8_t sid, Bytes request)
{
    Sent sent{std::move(request), {}};
    try {
        sent.answer = proxy.HandleMessage(sid, sent.request, {});
    } catch (const oz::com::Service_not_available_exception&) {
        // Refused at once: nothing was sent.
    }
    return sent;
}

// The owner's stop returns only after the call that runs has ended, and it
// is answered, also when the application's poll runs it on a thread of its
// own; a handler that stops its own skeleton is answered too, and neither
// waits for itself. Calls sent meanwhile from another thread are each
// answered once, by their value or as refused by a stopped instance, and
// none is left waiting. Offered again, the skeleton serves in the same mode.
TEST_P(Stop_meets_calls, no_call_is_left_waiting_and_the_running_one_ends_first)
{
    const auto [mode, stopper] = GetParam();
    Threaded_uds service("uds", mode);
    service.OfferService();
    std::jthread poller;
    if (mode == Method_call_processing_mode::poll) {
        poller = std::jthread([&service](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                if (!service.impl().dispatcher->process_next_method_call().get()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    GenericUDSServiceProxy proxy(find_one<GenericUDSServiceProxy>("uds"));

    const Bytes first_request{1};
    const auto first_sid = stopper == Stopper::owner ? held : stops_itself;
    auto first = proxy.HandleMessage(first_sid, first_request, {});
    std::vector<Sent> sent;
    std::vector<Sent> probes;
    {
        std::jthread sender([&] {
            for (std::uint8_t i = 0; i < 8; ++i) {
                sent.push_back(send(proxy, at_once, {i}));
            }
        });
        if (stopper == Stopper::owner) {
            ASSERT_TRUE(service.gate.wait_held());
            std::jthread owner([&] {
                service.StopOfferService();
                service.stop_returned = true;
            });
            // Once the call operator refuses, the stop has withdrawn the
            // offer and goes on to wait for the held call.
            EXPECT_TRUE(eventually([&] {
                probes.push_back(send(proxy, at_once, {0xEE}));
                return !probes.back().answer;
            }));
            // A stop that did not wait for the held call would return now.
            EXPECT_FALSE(eventually([&] { return service.stop_returned.load(); }, std::chrono::milliseconds(100)));
            service.gate.open();
        }
    }
    EXPECT_FALSE(service.stop_returned_before_the_call_ended);
    EXPECT_EQ(check_answer(first, first_sid, first_request), "");
    int answered = 0;
    sent.insert(sent.end(), std::make_move_iterator(probes.begin()), std::make_move_iterator(probes.end()));
    for (auto& call : sent) {
        if (!call.answer) {
            continue;
        }
        ASSERT_EQ(call.answer->wait_for(default_timeout), std::future_status::ready) << "a call left waiting";
        try {
            EXPECT_EQ(call.answer->get().response_data, expected_answer(at_once, call.request));
            ++answered;
        } catch (const oz::com::Infrastructure_exception&) {
            // Refused by the stopped instance: answered all the same.
        }
    }
    EXPECT_GE(service.handled(), 1 + answered);

    const int before = service.handled();
    service.OfferService();
    std::optional<nx::com::Future<Uds_output>> again;
    ASSERT_TRUE(eventually([&] {
        again = send(proxy, later, {9}).answer;
        return again.has_value();
    }));
    EXPECT_EQ(check_answer(*again, later, {9}), "");
    EXPECT_EQ(service.handled(), before + 1);
    service.StopOfferService();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Stop_meets_calls,
    ::testing::Combine(::testing::Values(Method_call_processing_mode::poll, Method_call_processing_mode::event,
                                         Method_call_processing_mode::event_single_thread),
                       ::testing::Values(Stopper::owner, Stopper::own_handler)),
    [](const ::testing::TestParamInfo<std::tuple<Method_call_processing_mode, Stopper>>& info) {
        return "mode_" + std::to_string(static_cast<int>(std::get<0>(info.param))) +
            (std::get<1>(info.param) == Stopper::owner ? "_by_the_owner" : "_by_its_own_handler");
    });

class Binding_threads : public Stub_runtime_test {};

// Two threads store values into one notified field while a consumer sets it
// through the setter, another reads it through the getter and a second proxy
// subscribes and unsubscribes (each subscription asks for the current value).
// Once they are done, the subscriber's newest sample is the value the field
// holds: the latest store is never overtaken by an earlier one.
TEST_F(Binding_threads, stores_of_several_threads_leave_the_latest_value_with_the_subscriber)
{
    using oz::dm::dem::proxy::OperationCycleProxy;
    struct Cycle final : oz::dm::dem::skeleton::OperationCycleSkeleton {
        using OperationCycleSkeleton::OperationCycleSkeleton;
    };
    Cycle cycle("cycle", Method_call_processing_mode::event);
    cycle.State.Update(0);
    cycle.State.RegisterSetHandler([](const std::uint8_t& requested) { return ready_future(requested); });
    cycle.OfferService();
    OperationCycleProxy proxy(find_one<OperationCycleProxy>("cycle"));
    proxy.State.subscribe(0, 100);
    ASSERT_TRUE(eventually([&] { return proxy.State.get_subscription_state() == Subscription_state::subscribed; }));
    ASSERT_TRUE(eventually([&] {
        const auto types = cycle.State.impl().notifier()->serialization_types();
        return std::find(types.begin(), types.end(), 0u) != types.end();
    }));

    const int rounds = nx::testing::rounds(300, 5000);
    std::atomic<int> problems{0};
    std::vector<std::jthread> threads;
    for (std::uint8_t t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                cycle.State.Update(static_cast<std::uint8_t>(2 * (i % 100) + t));
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < rounds / 10; ++i) {
            auto reply = std::make_shared<std::promise<std::uint8_t>>();
            auto replied = reply->get_future();
            auto buffer = std::make_shared<Bytes>(Bytes{static_cast<std::uint8_t>(200 + i % 50)});
            auto call = proxy.port().call_method(
                oz::dm::dem::OperationCycle::State::Set::id,
                nx::com::runtime::Serialized_payload{0, nx::com::runtime::Payload_view(buffer)},
                [reply](std::uint8_t code, nx::com::runtime::Serialized_payload) { reply->set_value(code); });
            if (replied.wait_for(default_timeout) != std::future_status::ready || replied.get() != 0) {
                ++problems;
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds / 10; ++i) {
            auto value = proxy.State.Get();
            if (!ready(value)) {
                ++problems;
                continue;
            }
            (void)value.get();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds / 30; ++i) {
            OperationCycleProxy other(find_one<OperationCycleProxy>("cycle"));
            other.State.subscribe(0, 1);
            other.State.unsubscribe();
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(problems, 0);

    auto held = proxy.State.Get();
    ASSERT_TRUE(ready(held));
    const std::uint8_t latest = held.get();
    EXPECT_TRUE(eventually([&] {
        proxy.State.update();
        const auto samples = proxy.State.get_cached_samples();
        return !samples.empty() && *samples.back() == latest;
    })) << "the field holds " << int(latest);
    cycle.StopOfferService();
}

// A field's get or set handler registered again while a call is held inside
// the one it replaces: the running call keeps what its handler captured and
// answers with it, the next call runs the new handler, and the old one is let
// go once its call has returned.
TEST_F(Binding_threads, a_field_handler_replaced_while_it_runs_keeps_what_it_captured)
{
    using oz::dm::dem::proxy::OperationCycleProxy;
    using State = oz::dm::dem::OperationCycle::State;
    struct Cycle final : oz::dm::dem::skeleton::OperationCycleSkeleton {
        using OperationCycleSkeleton::OperationCycleSkeleton;
    };
    for (const bool setter : {false, true}) {
        SCOPED_TRACE(setter ? "set handler" : "get handler");
        Cycle cycle("cycle", Method_call_processing_mode::event);
        // After the skeleton: it opens before the skeleton waits for the call.
        nx::testing::Gate gate;
        cycle.State.Update(0);
        cycle.State.RegisterSetHandler([](const std::uint8_t& requested) { return ready_future(requested); });
        auto captured = std::make_shared<std::uint8_t>(7);
        const std::weak_ptr<std::uint8_t> watched = captured;
        // The handler alone holds `captured`.
        auto held = [&gate, captured = std::move(captured)] {
            gate.pass();
            return ready_future(*captured);
        };
        if (setter) {
            cycle.State.RegisterSetHandler([held = std::move(held)](const std::uint8_t&) { return held(); });
        } else {
            cycle.State.RegisterGetHandler(std::move(held));
        }
        cycle.OfferService();
        OperationCycleProxy proxy(find_one<OperationCycleProxy>("cycle"));

        // One call through the port, the setter's with a value: its reply's
        // code and bytes.
        const auto call = [&] {
            auto reply = std::make_shared<std::promise<std::pair<std::uint8_t, Bytes>>>();
            auto replied = reply->get_future();
            auto buffer = std::make_shared<Bytes>(setter ? Bytes{4} : Bytes{});
            auto pending = proxy.port().call_method(
                setter ? State::Set::id : State::Get::id,
                nx::com::runtime::Serialized_payload{0, nx::com::runtime::Payload_view(buffer)},
                [reply](std::uint8_t code, nx::com::runtime::Serialized_payload payload) {
                    reply->set_value({code, Bytes(payload.payload.begin, payload.payload.end)});
                });
            return std::pair{std::move(pending), std::move(replied)};
        };
        auto first = call();
        ASSERT_TRUE(gate.wait_held());
        if (setter) {
            cycle.State.RegisterSetHandler([](const std::uint8_t&) { return ready_future(std::uint8_t{9}); });
        } else {
            cycle.State.RegisterGetHandler([] { return ready_future(std::uint8_t{9}); });
        }
        EXPECT_FALSE(watched.expired()) << "what the running handler captured was freed under it";
        gate.open();
        ASSERT_EQ(first.second.wait_for(default_timeout), std::future_status::ready);
        EXPECT_EQ(first.second.get(), (std::pair<std::uint8_t, Bytes>{0, {7}}));
        auto second = call();
        ASSERT_EQ(second.second.wait_for(default_timeout), std::future_status::ready);
        EXPECT_EQ(second.second.get(), (std::pair<std::uint8_t, Bytes>{0, {9}}));
        EXPECT_TRUE(eventually([&] { return watched.expired(); })) << "the replaced handler is kept";
        cycle.StopOfferService();
    }
}

struct Dtc_provider final : oz::dm::dem::skeleton::DTCInformationSkeleton {
    using DTCInformationSkeleton::DTCInformationSkeleton;
    nx::com::Future<oz::dm::dem::DTCInformation::GetCurrentStatus::Output> GetCurrentStatus(const std::uint32_t&) override
    {
        return ready_future(oz::dm::dem::DTCInformation::GetCurrentStatus::Output{0x2F});
    }
};

// The stop of a find waits for the handler that runs on the find's strand
// (the stop's trace line is written before it waits); once the stop has
// returned no handler of that find runs again: a witness find that sees a
// new instance shows that the stopped one would have been told.
TEST_F(Binding_threads, stopping_a_find_waits_for_its_running_handler_and_ends_it)
{
    using oz::dm::dem::proxy::DTCInformationProxy;
    Dtc_provider first("dtc", Method_call_processing_mode::event);
    first.OfferService();
    nx::testing::Gate gate;
    std::atomic<int> calls{0};
    std::atomic<bool> stop_returned{false};
    std::atomic<bool> returned_before_the_handler_ended{false};
    auto find = DTCInformationProxy::start_find_service(
        [&](std::vector<DTCInformationProxy::Handle_type>) {
            if (++calls == 1) {
                gate.pass();
                returned_before_the_handler_ended = stop_returned.load();
            }
        },
        "*");
    ASSERT_TRUE(gate.wait_held());
    std::jthread stopper([&] {
        DTCInformationProxy::stop_find_service(find);
        stop_returned = true;
    });
    EXPECT_TRUE(capture.wait_for("\"Find_service_stop\""));
    gate.open();
    stopper.join();
    EXPECT_FALSE(returned_before_the_handler_ended);

    const int before = calls;
    std::atomic<bool> witnessed{false};
    auto witness = DTCInformationProxy::start_find_service(
        [&](std::vector<DTCInformationProxy::Handle_type> handles) {
            if (handles.size() == 2) {
                witnessed = true;
            }
        },
        "*");
    Dtc_provider second("dtc2", Method_call_processing_mode::event);
    second.OfferService();
    ASSERT_TRUE(eventually([&] { return witnessed.load(); }));
    DTCInformationProxy::stop_find_service(witness);
    EXPECT_EQ(calls, before);
    second.StopOfferService();
    first.StopOfferService();
}

using oz::dm::dem::proxy::DTCInformationProxy;
using Dtc_sample = oz::dm::types::DTCStatusChangedType;

bool negotiated(Dtc_provider& provider)
{
    const auto types = provider.DTCStatusChanged.impl().serialization_types();
    return std::find(types.begin(), types.end(), 0u) != types.end();
}

// Two threads send samples while the subscriber's receive handler takes
// them with update on the event's strand, a second thread reads the visible
// samples, and a third makes, subscribes and drops further proxies of the
// same instance (each a user of the one shared event). The handler never
// overlaps itself and every sample reaches the shared cache.
TEST_F(Binding_threads, samples_of_several_threads_reach_the_cache_while_proxies_come_and_go)
{
    Dtc_provider provider("dtc", Method_call_processing_mode::event);
    provider.OfferService();
    DTCInformationProxy proxy(find_one<DTCInformationProxy>("dtc"));
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> taken{0};
    proxy.DTCStatusChanged.set_receive_handler([&] {
        if (++running > 1) {
            overlapped = true;
        }
        while (proxy.DTCStatusChanged.update()) {
            taken += static_cast<int>(proxy.DTCStatusChanged.get_cached_samples().size());
        }
        --running;
    });
    proxy.DTCStatusChanged.subscribe(1, 100);
    ASSERT_TRUE(eventually(
        [&] { return proxy.DTCStatusChanged.get_subscription_state() == Subscription_state::subscribed; }));
    ASSERT_TRUE(eventually([&] { return negotiated(provider); }));

    const int rounds = nx::testing::rounds(300, 5000);
    std::atomic<bool> sending{true};
    std::vector<std::jthread> threads;
    for (std::uint32_t t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                provider.DTCStatusChanged.Send(Dtc_sample{(t << 16) | static_cast<std::uint32_t>(i), 0, 1});
            }
        });
    }
    std::jthread reader([&] {
        while (sending) {
            for (const auto& sample : proxy.DTCStatusChanged.get_cached_samples()) {
                (void)sample->dtc;
            }
        }
    });
    std::jthread visitors([&] {
        while (sending) {
            DTCInformationProxy other(find_one<DTCInformationProxy>("dtc"));
            other.DTCStatusChanged.subscribe(0, 5);
            (void)other.DTCStatusChanged.update();
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(eventually([&] {
        return proxy.DTCStatusChanged.subscriber().shared_event().total() == static_cast<std::uint64_t>(2 * rounds);
    })) << proxy.DTCStatusChanged.subscriber().shared_event().total() << " of " << 2 * rounds;
    sending = false;
    reader.join();
    visitors.join();
    EXPECT_FALSE(overlapped);
    EXPECT_GT(taken, 0);
    provider.StopOfferService();
}

// A proxy destroyed while its receive handler runs: the destruction
// unsubscribes (its trace line), then waits for the handler, which may still
// use the event; no handler of that proxy runs afterwards, as a witness proxy
// that receives the next sample shows.
TEST_F(Binding_threads, a_proxy_destroyed_while_its_receive_handler_runs_waits_for_it)
{
    Dtc_provider provider("dtc", Method_call_processing_mode::event);
    provider.OfferService();
    auto proxy = std::make_unique<DTCInformationProxy>(find_one<DTCInformationProxy>("dtc"));
    nx::testing::Gate gate;
    std::atomic<int> calls{0};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> destroyed_before_the_handler_ended{false};
    auto* event = &proxy->DTCStatusChanged;
    event->set_receive_handler([&] {
        ++calls;
        gate.pass();
        (void)event->update();
        destroyed_before_the_handler_ended = destroyed.load();
    });
    event->subscribe(0, 5);
    ASSERT_TRUE(eventually([&] { return event->get_subscription_state() == Subscription_state::subscribed; }));
    ASSERT_TRUE(eventually([&] { return negotiated(provider); }));
    provider.DTCStatusChanged.Send(Dtc_sample{1, 0, 1});
    ASSERT_TRUE(gate.wait_held());

    std::jthread destroyer([&] {
        proxy.reset();
        destroyed = true;
    });
    EXPECT_TRUE(capture.wait_for("\"Event_unsubscribe\""));
    gate.open();
    destroyer.join();
    EXPECT_FALSE(destroyed_before_the_handler_ended);

    DTCInformationProxy witness(find_one<DTCInformationProxy>("dtc"));
    witness.DTCStatusChanged.subscribe(0, 5);
    ASSERT_TRUE(eventually(
        [&] { return witness.DTCStatusChanged.get_subscription_state() == Subscription_state::subscribed; }));
    const auto before = calls.load();
    // Sent once: subscribed means the provider has taken the subscription,
    // renewed just after the destroyed proxy's ended. It reaches the witness
    // and never the destroyed proxy.
    provider.DTCStatusChanged.Send(Dtc_sample{2, 0, 1});
    ASSERT_TRUE(eventually([&] {
        (void)witness.DTCStatusChanged.update();
        const auto samples = witness.DTCStatusChanged.get_cached_samples();
        return !samples.empty() && samples.back()->dtc == 2;
    })) << "the sample sent once the witness read subscribed was lost";
    EXPECT_EQ(calls, before);
    provider.StopOfferService();
}

// Round after round the last proxy of an instance ends the shared event's
// subscription and a new proxy renews it at once: a sample the provider
// sends the moment the new proxy's state handler hears subscribed reaches
// it, as subscribed means the provider has taken the subscription.
TEST_F(Binding_threads, a_sample_sent_as_a_renewed_subscription_reads_subscribed_arrives)
{
    Dtc_provider provider("renewed", Method_call_processing_mode::event);
    provider.OfferService();
    const auto handle = find_one<DTCInformationProxy>("renewed");
    const int rounds = nx::testing::rounds(40, 400);
    for (int round = 1; round <= rounds; ++round) {
        {
            DTCInformationProxy ending(handle);
            ending.DTCStatusChanged.subscribe(0, 5);
            ASSERT_TRUE(eventually(
                [&] { return ending.DTCStatusChanged.get_subscription_state() == Subscription_state::subscribed; }));
        }
        DTCInformationProxy renewing(handle);
        const auto dtc = static_cast<std::uint32_t>(round);
        std::atomic<bool> sent{false};
        renewing.DTCStatusChanged.set_subscription_state_handler([&](Subscription_state state) {
            if (state == Subscription_state::subscribed && !sent.exchange(true)) {
                provider.DTCStatusChanged.Send(Dtc_sample{dtc, 0, 1});
            }
        });
        renewing.DTCStatusChanged.subscribe(0, 5);
        ASSERT_TRUE(eventually([&] {
            (void)renewing.DTCStatusChanged.update();
            const auto samples = renewing.DTCStatusChanged.get_cached_samples();
            return !samples.empty() && samples.back()->dtc == dtc;
        })) << "round " << round << ": the sample sent at subscribed was lost; sent " << sent.load() << " state "
            << static_cast<int>(renewing.DTCStatusChanged.get_subscription_state());
        renewing.DTCStatusChanged.unset_subscription_state_handler();
    }
    provider.StopOfferService();
}

// A subscriber of the shared event whose subscribing thread, when it first
// reads the event's count, has the provider send a sample once it has taken
// the subscription; a read made after the subscription was asked for is
// slow: the sample arrives before it.
class Slow_counting_subscriber final : public oz::com::cpp_binding::proxy::detail::Subscriber_core {
public:
    using Event = oz::dm::dem::DTCInformation::DTCStatusChanged;

    Slow_counting_subscriber(const oz::com::cpp_binding::proxy::Rport& port, std::function<void()> send)
        : Subscriber_core(port, Event::id), m_send(std::move(send))
    {
        std::tie(m_event, m_release) = oz::com::cpp_binding::proxy::Event_ptr<Event>::get(port, Event::id);
        attach(m_event.get());
    }
    ~Slow_counting_subscriber() override
    {
        m_sender = {};
        unsubscribe_core([] {});
        stop_strand();
        attach(nullptr);
        m_event.reset();
        m_release();
    }

    void subscribe()
    {
        m_subscribing = std::this_thread::get_id();
        subscribe_core(0, 5, [] {});
    }
    bool sample_arrived() const { return m_event->total() != 0; }
    // A sample arrived that this subscriber has not taken with an update.
    bool has_unseen_sample() const
    {
        std::lock_guard lock(m_mutex);
        return m_event->total() != m_update_mark;
    }

    void on_subscription_state_change(Subscription_state state) override
    {
        if (state == Subscription_state::subscription_pending) {
            m_requested = true;
        }
        Subscriber_core::on_subscription_state_change(state);
    }

private:
    std::uint64_t total() const override
    {
        if (std::this_thread::get_id() != m_subscribing || m_counted.exchange(true)) {
            return m_event->total();
        }
        m_sender = std::jthread(m_send);
        if (m_requested) {
            EXPECT_TRUE(eventually([&] { return sample_arrived(); })) << "the sample never came";
        }
        return m_event->total();
    }

    std::function<void()> m_send;
    std::atomic<bool> m_requested{false};
    // The subscribing thread has read the count once.
    mutable std::atomic<bool> m_counted{false};
    mutable std::jthread m_sender;
    std::thread::id m_subscribing;
    std::shared_ptr<oz::com::cpp_binding::proxy::Event<Event>> m_event;
    oz::com::cpp_binding::proxy::Event_ptr<Event>::Release m_release;
};

// A sample that the provider sends once it has taken a subscription came
// after the subscription, also when it arrives before the subscribe call has
// returned: it is there for the subscriber to take.
TEST_F(Binding_threads, a_sample_that_arrives_before_the_subscribe_call_returns_is_not_counted_as_seen)
{
    Dtc_provider provider("early", Method_call_processing_mode::event);
    provider.OfferService();
    const oz::com::cpp_binding::proxy::Rport port(find_one<DTCInformationProxy>("early").get_handle(),
                                                  oz::dm::dem::DTCInformation::description);
    Slow_counting_subscriber subscriber(port, [&] {
        if (eventually([&] { return negotiated(provider); })) {
            provider.DTCStatusChanged.Send(Dtc_sample{3, 0, 1});
        }
    });
    subscriber.subscribe();
    ASSERT_TRUE(eventually([&] { return subscriber.sample_arrived(); }));
    EXPECT_TRUE(subscriber.has_unseen_sample()) << "the sample sent once the provider took the subscription "
                                                   "counts as seen";
    provider.StopOfferService();
}

// Rounds of the thread that uses the bindings while the program exits.
std::atomic<long> exit_rounds{0};

// The program: a provider that sends samples, and a thread that makes a
// proxy, subscribes its event, takes what came and lets the proxy go, round
// after round, until the process ends. Its objects are never destroyed, as a
// program's own are not when it calls exit().
TEST(Binding_at_exit, DISABLED_program_exits_while_proxies_come_and_go)
{
    nx::testing::let_calls_go_on_at_exit(exit_rounds);
    oz::com::runtime::Component_singleton::startup(true, "");
    auto* provider = new Dtc_provider("dtc_exit", Method_call_processing_mode::event);
    provider->OfferService();
    const auto handle = find_one<DTCInformationProxy>("dtc_exit");
    std::thread([provider, handle] {
        for (std::uint32_t round = 0;; ++round) {
            DTCInformationProxy proxy(handle);
            proxy.DTCStatusChanged.subscribe(0, 5);
            provider->DTCStatusChanged.Send(Dtc_sample{round, 0, 1});
            (void)proxy.DTCStatusChanged.update();
            ++exit_rounds;
        }
    }).detach();
    while (exit_rounds.load() < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::exit(0);
}

TEST(Binding_at_exit, proxies_that_come_and_go_while_the_program_exits_find_the_bindings_whole)
{
    EXPECT_EQ(nx::testing::run_exiting_case("Binding_at_exit.DISABLED_program_exits_while_proxies_come_and_go"), "");
}

// In a fresh process, four threads released together write the process's
// first trace records, a find's start through the process-wide logger and a
// sample that cannot be read through the bindings' logger: each logger is
// made once, and every record is written.
TEST(Binding_loggers, are_made_once_by_the_first_records_of_several_threads)
{
    const std::string problem = nx::testing::run_in_fresh_process([]() -> std::string {
        Log_capture capture;
        constexpr int threads = 4;
        std::latch start(threads);
        std::mutex mutex;
        std::set<const void*> api_loggers;
        std::set<const void*> binding_loggers;
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                start.arrive_and_wait();
                const auto instance = nx::com::runtime::Instance_id("i" + std::to_string(t));
                oz::com::cpp_binding::proxy::detail::trace_find_start("svc", instance, t);
                oz::com::cpp_binding::proxy::detail::trace_event(
                    {nx::com::runtime::Service_id("svc"), instance}, oz::com::cpp_binding::proxy::detail::binding_logger(),
                    oz::com::cpp_binding::trace::level_error, "Event_deserialize_exception", 0);
                std::lock_guard lock(mutex);
                api_loggers.insert(&ara::com::logger());
                binding_loggers.insert(&oz::com::cpp_binding::logger());
            });
        }
        workers.clear();
        if (api_loggers.size() != 1 || binding_loggers.size() != 1) {
            return "loggers made more than once";
        }
        if (capture.count("\"Find_service_start\"") != threads ||
            capture.count("\"Event_deserialize_exception\"") != threads) {
            return "records lost";
        }
        return "";
    });
    EXPECT_EQ(problem, "");
}

} // namespace
} // namespace oz::com::binding_test
