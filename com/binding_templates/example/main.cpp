// Example application: a provider and a consumer of the generic UDS service
// interface, in two processes that find each other through svcbrokerd.
//
//   binding_example provider <registry socket>
//   binding_example consumer <registry socket> [calls]
//
// The provider answers a request with its service id plus 0x40 followed by
// the request bytes, as a positive UDS response. The consumer calls once a
// second (or `calls` times) and prints each answer. SIGINT/SIGTERM end both.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/logging.h"
#include "oz/com/exceptions.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/genericuds/GenericUDSService.h"

namespace {

using oz::dm::genericuds::GenericUDSService;
using Bytes = std::vector<std::uint8_t>;
using Meta = std::map<std::string, std::string>;

// Written by the signal handler and polled by the loops of both roles.
std::atomic<bool> stop_requested{false};

// Only sets the flag, since little else is allowed in a signal handler; withdrawing the service
// and printing are left to the normal flow.
extern "C" void on_signal(int) { stop_requested.store(true); }

// Both methods finish their work before returning and hand back futures that are already
// fulfilled, which is why Cancel has nothing to stop.
class Uds_responder final : public oz::dm::genericuds::skeleton::GenericUDSServiceSkeleton {
public:
    using GenericUDSServiceSkeleton::GenericUDSServiceSkeleton;

    nx::com::Future<void> Cancel(const Meta&) override
    {
        nx::com::Promise<void> done;
        done.set_value();
        return done.get_future();
    }

    nx::com::Future<GenericUDSService::HandleMessage::Output> HandleMessage(const std::uint8_t& sid,
                                                                            const Bytes& request, const Meta&) override
    {
        // The sum is an int, so the cast is needed inside the braces. Request 22 with bytes F1 90
        // 00 is answered with 62 F1 90 00.
        Bytes response{static_cast<std::uint8_t>(sid + 0x40)};
        response.insert(response.end(), request.begin(), request.end());
        nx::com::Promise<GenericUDSService::HandleMessage::Output> answer;
        answer.set_value(GenericUDSService::HandleMessage::Output{response});
        return answer.get_future();
    }
};

std::string hex(const Bytes& bytes)
{
    std::string text;
    // Room for a space, two digits and the terminator. The first byte gets no space, so F1 90 00
    // becomes "f1 90 00".
    char digits[4];
    for (const auto byte : bytes) {
        std::snprintf(digits, sizeof digits, "%s%02x", text.empty() ? "" : " ", byte);
        text += digits;
    }
    return text;
}

// Sleeps in slices of 20 ms, so a stop request is noticed after about one slice instead of after
// the whole duration.
void sleep_unless_stopped(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!stop_requested.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int run_provider()
{
    Uds_responder responder("example", oz::com::cpp_binding::Method_call_processing_mode::event);
    responder.OfferService();
    std::printf("provider: offering the generic UDS service, instance \"example\"\n");
    std::fflush(stdout);
    while (!stop_requested.load()) {
        sleep_unless_stopped(std::chrono::milliseconds(200));
    }
    // Withdraws the offer while the responder still exists; it is destroyed on return.
    responder.StopOfferService();
    return 0;
}

int run_consumer(long calls)
{
    using Proxy = oz::dm::genericuds::proxy::GenericUDSServiceProxy;
    std::vector<Proxy::Handle_type> found;
    // Asks again until a provider shows up, so the consumer may be started first.
    while (found.empty() && !stop_requested.load()) {
        found = Proxy::find_service("example");
    }
    // Still empty here means that a signal ended the search, which counts as a normal exit.
    if (found.empty()) {
        return 0;
    }
    Proxy proxy(found.front());
    std::printf("consumer: found the provider\n");
    std::fflush(stdout);
    // Makes successive requests differ in their last byte; after 255 it wraps to 0.
    std::uint8_t counter = 0;
    // A count of zero or less means no limit, so only a signal or a failed call ends the loop.
    for (long done = 0; (calls <= 0 || done < calls) && !stop_requested.load(); ++done) {
        const Bytes request{0xF1, 0x90, counter++};
        auto answer = proxy.HandleMessage(0x22, request, Meta{});
        // Bounds the wait, as get alone would block for as long as the provider stays silent.
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::printf("consumer: no answer\n");
            return 1;
        }
        try {
            // get throws if the call failed, so it has to stay inside the try block.
            std::printf("consumer: request 22 %s -> response %s\n", hex(request).c_str(),
                        hex(answer.get().response_data).c_str());
        } catch (const std::exception& failure) {
            std::printf("consumer: call failed: %s\n", failure.what());
            return 1;
        }
        std::fflush(stdout);
        // Only the endless mode pauses; a given number of calls runs back to back.
        if (calls <= 0) {
            sleep_unless_stopped(std::chrono::seconds(1));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // argc is tested first, so argv[1] and argv[2] exist wherever they are read.
    if (argc < 3 || (std::string(argv[1]) != "provider" && std::string(argv[1]) != "consumer")) {
        std::fprintf(stderr, "usage: %s provider|consumer <registry socket> [calls]\n", argv[0]);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = &on_signal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    const std::string role = argv[1];
    ara::log::InitLogging(role == "provider" ? "EXPR" : "EXCO", "binding example", ara::log::LogLevel::kWarn,
                          ara::log::LogMode::kConsole);
    try {
        // Created before the skeleton or proxy and destroyed after it, because both live inside
        // the function called on the next line.
        oz::com::runtime::Component_singleton runtime(argv[2], false);
        // A missing or non-numeric count gives 0, which run_consumer takes as endless.
        return role == "provider" ? run_provider() : run_consumer(argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", role.c_str(), failure.what());
        return 1;
    }
}
