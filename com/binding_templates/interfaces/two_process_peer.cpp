// Test-only program: one application process in daemon mode holding either
// the providers of a few generated interfaces or their consumer, driven line
// by line through stdin/stdout by the test that spawned it. Not installed.
//
//   dm_two_process_peer provider <daemon socket path>
//   dm_two_process_peer consumer <daemon socket path>
//
// Provider commands: "send N" sends N MonitorAction samples (i % 8) once the
// consumer's subscription is known. Consumer commands: "methods", "field",
// "subscribe", "expect N"; each answers one line, "... ok" on success or a
// description of what went wrong.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ara/log/logging.h"
#include "nx/com/future.h"
#include "oz/com/exceptions.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/dem/DiagnosticMonitor.h"
#include "oz/dm/dem/OperationCycle.h"
#include "oz/dm/genericuds/GenericUDSService.h"
#include "oz/plk/log/capture.h"
#include "nx/testing/wait.h"

namespace {

using oz::com::cpp_binding::Method_call_processing_mode;
using oz::com::cpp_binding::Subscription_state;
using oz::dm::genericuds::GenericUDSService;
namespace types = oz::dm::types;
using Bytes = std::vector<std::uint8_t>;
using Meta = std::map<std::string, std::string>;

using nx::testing::default_timeout;
// This is both the size asked for in subscribe and the count that expect checks against. The test
// sends 101 samples to force exactly one eviction, so a change here also changes the numbers it
// has to send and look for.
constexpr int monitor_cache = 100;

// The flush in std::endl matters: the output is read by a waiting parent process, and a line left
// in the buffer would look like a missing answer.
void say(const std::string& line) { std::cout << line << std::endl; }

using nx::testing::eventually;

// Callers test this before get(), which would otherwise block without limit when the other process
// does not answer.
template <typename T>
bool ready(const nx::com::Future<T>& future)
{
    return future.wait_for(default_timeout) == std::future_status::ready;
}

// The result is stored before the future is handed out, so a caller finds it complete at once. The
// promise may go away on return because the future shares its state.
template <typename T>
nx::com::Future<T> ready_future(T value)
{
    nx::com::Promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

nx::com::Future<void> ready_future()
{
    nx::com::Promise<void> promise;
    promise.set_value();
    return promise.get_future();
}

// Echoes the request behind the positive response id; service 0x11 is
// refused with an application error.
class Uds_service final : public oz::dm::genericuds::skeleton::GenericUDSServiceSkeleton {
public:
    using GenericUDSServiceSkeleton::GenericUDSServiceSkeleton;

    nx::com::Future<void> Cancel(const Meta&) override { return ready_future(); }

    nx::com::Future<GenericUDSService::HandleMessage::Output> HandleMessage(const std::uint8_t& sid,
                                                                            const Bytes& request, const Meta&) override
    {
        using Output = GenericUDSService::HandleMessage::Output;
        // The error is stored in the future instead of thrown, so that it travels as the answer to
        // the call and comes out of get() on the consumer's side, where check_methods expects this
        // exact type and code.
        if (sid == 0x11) {
            nx::com::Promise<Output> promise;
            promise.set_exception(std::make_exception_ptr(
                GenericUDSService::UDSServiceFailed(types::UDSResponseCodeType::kRequestOutOfRange)));
            return promise.get_future();
        }
        // The sum is an int and braces refuse narrowing, hence the cast. A request 0xF1 0x90 under
        // service 0x22 comes back as 0x62 0xF1 0x90.
        Bytes response{static_cast<std::uint8_t>(sid + 0x40)};
        response.insert(response.end(), request.begin(), request.end());
        return ready_future(Output{response});
    }
};

struct Monitor final : oz::dm::dem::skeleton::DiagnosticMonitorSkeleton {
    using DiagnosticMonitorSkeleton::DiagnosticMonitorSkeleton;
    nx::com::Future<void> InitMonitor(const types::InitMonitorReasonType&) override { return ready_future(); }
};

struct Cycle final : oz::dm::dem::skeleton::OperationCycleSkeleton {
    using OperationCycleSkeleton::OperationCycleSkeleton;
};

// Prints "offered" once all five instances are offered, which the test waits for before it starts
// the consumer. It then obeys commands until stdin ends; unknown words are skipped without an
// answer.
int run_provider()
{
    Uds_service polled("uds0", Method_call_processing_mode::poll);
    Uds_service event("uds1", Method_call_processing_mode::event);
    Uds_service single("uds2", Method_call_processing_mode::event_single_thread);
    Cycle cycle("cycle", Method_call_processing_mode::event);
    // The setter's answer is what the provider made of the request.
    cycle.State.Update(0);
    // Both the start value 0 and this handler are in place before cycle is offered, so the first
    // Get or set from a consumer already finds them. A request of 4 is answered with 5, which
    // tells the provider's answer apart from a mere echo.
    cycle.State.RegisterSetHandler(
        [](const std::uint8_t& requested) { return ready_future(static_cast<std::uint8_t>(requested + 1)); });
    Monitor monitor("mon", Method_call_processing_mode::event);
    for (auto* service :
         std::vector<oz::dm::genericuds::skeleton::GenericUDSServiceSkeleton*>{&polled, &event, &single}) {
        service->OfferService();
    }
    cycle.OfferService();
    monitor.OfferService();

    // The application's own loop for the polled instance.
    std::atomic<bool> polling{true};
    // The thread uses polling and polled by reference, so it has to be joined before either goes
    // out of scope.
    std::thread poller([&] {
        while (polling) {
            (void)polled.impl().dispatcher->process_next_method_call();
            // The pause keeps the loop from taking a whole core, at the cost of about a
            // millisecond of delay for a call that arrives meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    say("offered");

    std::string command;
    while (std::cin >> command) {
        if (command == "send") {
            int count = 0;
            // Input that is not a number leaves count at 0 and the stream failed, so the command
            // loop then ends as it does at end of input.
            std::cin >> count;
            // Samples go out once the subscriber's serialization type is known.
            const bool known = eventually([&] {
                const auto types = monitor.MonitorAction.impl().serialization_types();
                return std::find(types.begin(), types.end(), 0u) != types.end();
            });
            if (!known) {
                say("no subscriber");
                continue;
            }
            for (int i = 0; i < count; ++i) {
                // The value follows from the position, which lets the consumer work out which
                // samples it kept: sample 0 carries 0, sample 9 carries 1 and sample 100 carries
                // 4.
                monitor.MonitorAction.Send(static_cast<types::MonitorActionType>(i % 8));
            }
            say("sent");
        }
    }
    // The poller is stopped first, so it no longer takes calls from the polled instance while that
    // is being withdrawn. The services then go in the reverse of the order they were offered.
    polling = false;
    poller.join();
    monitor.StopOfferService();
    cycle.StopOfferService();
    single.StopOfferService();
    event.StopOfferService();
    polled.StopOfferService();
    return 0;
}

// Gives up after 300 empty finds and returns a default handle, so callers must test get_handle()
// before they build a proxy from the result.
template <typename P>
typename P::Handle_type find_one(const std::string& instance)
{
    // Each one-shot find waits a little; the provider may still be registering.
    for (int attempt = 0; attempt < 300; ++attempt) {
        auto found = P::find_service(instance);
        if (!found.empty()) {
            return found.front();
        }
    }
    return {};
}

// Runs one accepted and one refused call against each instance and stops at the first that fails,
// naming it in the answer. The instance names must match those in run_provider.
std::string check_methods()
{
    using oz::dm::genericuds::proxy::GenericUDSServiceProxy;
    for (const std::string instance : {"uds0", "uds1", "uds2"}) {
        auto handle = find_one<GenericUDSServiceProxy>(instance);
        if (!handle.get_handle()) {
            return instance + " not found";
        }
        GenericUDSServiceProxy proxy(handle);
        auto answer = proxy.HandleMessage(0x22, Bytes{0xF1, 0x90}, Meta{{"DoIPRemoteIP", "10.0.0.1"}});
        if (!ready(answer) || answer.get().response_data != Bytes{0x62, 0xF1, 0x90}) {
            return instance + " answer wrong";
        }
        auto refused = proxy.HandleMessage(0x11, {}, {});
        if (!ready(refused)) {
            return instance + " error missing";
        }
        // Here get() is expected to throw. Getting past it means the refusal arrived as a normal
        // answer, which counts as a missing error.
        try {
            refused.get();
            return instance + " error missing";
        } catch (const GenericUDSService::UDSServiceFailed& error) {
            if (error.response_code != types::UDSResponseCodeType::kRequestOutOfRange || error.error_code() != 2) {
                return instance + " error wrong";
            }
        } catch (const std::exception& other) {
            // Reached when an error did arrive but lost its declared type on the way between the
            // processes.
            return instance + " error of another type: " + other.what();
        }
    }
    return "methods ok";
}

// Follows one value through the field: Get yields 0, a set request of 4 is answered with 5, and 5
// must then show up both in a second Get and in a notification.
std::string check_field()
{
    using oz::dm::dem::proxy::OperationCycleProxy;
    auto handle = find_one<OperationCycleProxy>("cycle");
    if (!handle.get_handle()) {
        return "cycle not found";
    }
    OperationCycleProxy proxy(handle);
    auto initial = proxy.State.Get();
    if (!ready(initial) || initial.get() != 0) {
        return "get wrong";
    }
    // The subscription is confirmed before the set request goes out, so that the change to 5 has a
    // subscriber to be notified.
    proxy.State.subscribe(0, 10);
    if (!eventually([&] { return proxy.State.get_subscription_state() == Subscription_state::subscribed; })) {
        return "field not subscribed";
    }

    // The proxy has no setter of its own; the setter method is reached with
    // its id through the port, as a peer's binding would.
    auto reply = std::make_shared<std::promise<std::pair<std::uint8_t, Bytes>>>();
    auto replied = reply->get_future();
    // Bytes{4} is a single byte of value 4. Passing a plain 4 to make_shared would instead build
    // four zero bytes.
    auto buffer = std::make_shared<Bytes>(Bytes{4});
    auto call =
        proxy.port().call_method(oz::dm::dem::OperationCycle::State::Set::id,
                                 nx::com::runtime::Serialized_payload{0, nx::com::runtime::Payload_view(buffer)},
                                 [reply](std::uint8_t code, nx::com::runtime::Serialized_payload payload) {
                                     // The bytes are copied out here, so the result does not
                                     // depend on the payload after the callback returns.
                                     reply->set_value({code, Bytes(payload.payload.begin, payload.payload.end)});
                                 });
    if (replied.wait_for(default_timeout) != std::future_status::ready) {
        return "set unanswered";
    }
    if (replied.get() != std::pair<std::uint8_t, Bytes>{0, {5}}) {
        return "set answer wrong";
    }
    auto after = proxy.State.Get();
    if (!ready(after) || after.get() != 5) {
        return "get after set wrong";
    }
    // Only the newest sample is compared, and repeatedly, because an older value may be delivered
    // before the 5.
    const bool notified = eventually([&] {
        proxy.State.update();
        const auto samples = proxy.State.get_cached_samples();
        return !samples.empty() && *samples.back() == 5;
    });
    proxy.State.unsubscribe();
    return notified ? "field ok" : "notification missing";
}

// Counts the subscriptions this process sends.
std::atomic<int> subscriptions_sent{0};

int run_consumer()
{
    using oz::dm::dem::proxy::DiagnosticMonitorProxy;
    std::unique_ptr<DiagnosticMonitorProxy> first;
    std::unique_ptr<DiagnosticMonitorProxy> second;
    std::string command;
    while (std::cin >> command) {
        if (command == "methods") {
            say(check_methods());
        } else if (command == "field") {
            say(check_field());
        } else if (command == "subscribe") {
            auto handle = find_one<DiagnosticMonitorProxy>("mon");
            if (!handle.get_handle()) {
                say("mon not found");
                continue;
            }
            first = std::make_unique<DiagnosticMonitorProxy>(handle);
            second = std::make_unique<DiagnosticMonitorProxy>(handle);
            // The counter covers the whole process, including the subscription made by the "field"
            // command, so only the difference is reported. Two proxies should add just one.
            const int before = subscriptions_sent.load();
            first->MonitorAction.subscribe(0, monitor_cache);
            second->MonitorAction.subscribe(0, monitor_cache);
            const bool subscribed = eventually([&] {
                return first->MonitorAction.get_subscription_state() == Subscription_state::subscribed &&
                    second->MonitorAction.get_subscription_state() == Subscription_state::subscribed;
            });
            say(subscribed ? "subscribed " + std::to_string(subscriptions_sent.load() - before) : "not subscribed");
        } else if (command == "expect" && first && second) {
            std::size_t count = 0;
            std::cin >> count;
            const auto& shared = first->MonitorAction.subscriber().shared_event();
            if (&shared != &second->MonitorAction.subscriber().shared_event()) {
                say("caches not shared");
                continue;
            }
            // The total also counts samples already evicted, so it can reach 101 although the
            // cache holds 100.
            if (!eventually([&] { return shared.total() >= count; })) {
                say("samples missing: " + std::to_string(shared.total()));
                continue;
            }
            std::string verdict = "events ok";
            for (auto* proxy : {first.get(), second.get()}) {
                if (!proxy->MonitorAction.update()) {
                    verdict = "no new samples";
                    break;
                }
                const auto samples = proxy->MonitorAction.get_cached_samples();
                // With count 101 the oldest kept sample is number 1, value 1, and the newest is
                // number 100, value 4. This holds for a count of at least monitor_cache, sent as
                // one run into a fresh subscription; the subtraction is unsigned.
                const auto oldest_kept = static_cast<types::MonitorActionType>((count - monitor_cache) % 8);
                const auto newest = static_cast<types::MonitorActionType>((count - 1) % 8);
                // The size is compared first, so front() and back() are not reached on an empty
                // cache.
                if (samples.size() != static_cast<std::size_t>(monitor_cache) || *samples.front() != oldest_kept ||
                    *samples.back() != newest) {
                    verdict = "cache wrong: " + std::to_string(samples.size());
                    break;
                }
            }
            say(verdict + " total " + std::to_string(shared.total()) + " evicted " + std::to_string(shared.evicted()));
        }
    }
    second.reset();
    first.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s provider|consumer <daemon socket path>\n", argv[0]);
        return 2;
    }
    // Everything is let through to the capture; the console sees nothing.
    ara::log::InitLogging("PEER", "dm two process peer", ara::log::LogLevel::kVerbose,
                          static_cast<ara::log::LogMode>(0));
    // Installed before the runtime exists, so no subscription goes uncounted. The quotes are part
    // of the search text, so a longer event name that merely contains this one does not match.
    oz::plk::log::set_capture([](const oz::plk::log::Record& record) {
        if (record.text.find("\"Event_subscribe_tx\"") != std::string::npos) {
            ++subscriptions_sent;
        }
    });
    const std::string role = argv[1];
    int result = 1;
    try {
        // Living inside the try block, the runtime outlasts the services and proxies created in
        // the call below and is destroyed before the capture is removed. A failure leaves result
        // at 1, which the test's check for exit code 0 reports.
        oz::com::runtime::Component_singleton runtime(argv[2], false);
        result = role == "provider" ? run_provider() : run_consumer();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "peer: %s\n", failure.what());
    }
    oz::plk::log::set_capture({});
    return result;
}
