// Test-only program: one application process in daemon mode, either the
// provider of the echo test interface or its consumer, driven line by line
// through stdin/stdout by the test that spawned it. Not installed.
//
//   comrt_daemon_mode_peer provider <daemon socket path> [instance]
//   comrt_daemon_mode_peer consumer <daemon socket path> [instance]
//   comrt_daemon_mode_peer partial <daemon socket path>
//
// The instance id is "1" unless given.
//
// "partial" offers the generic peer's service through the bare binding API
// (port and method dispatcher) with method 0 echoing and method 1 left
// without a handler, as an older build of that interface would.

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../echo_service.h"
#include "ara/log/logging.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"
#include "oz/com/cpp_binding/skeleton/method_processor.h"
#include "oz/com/cpp_binding/skeleton/pport.h"
#include "oz/com/exceptions.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/com/runtime/thread_pool_factory.h"

namespace {

using nx::com::tests::Echo;
using Echo_proxy = nx::com::tests::proxy::EchoProxy;
using Echo_skeleton = nx::com::tests::Echo_service;
using nx::com::tests::call_fail;

constexpr auto wait_limit = std::chrono::seconds(30);

void say(const std::string& line) { std::cout << line << std::endl; }

std::string instance_id = "1";

nx::com::runtime::Service_handle find_echo()
{
    // Each one-shot find waits up to 100 ms; the provider may still be
    // registering.
    for (int attempt = 0; attempt < 300; ++attempt) {
        auto found = oz::com::runtime::Component_singleton::get_service_finder()->find_service(Echo::service_id, instance_id);
        if (!found.empty()) {
            return found.front();
        }
    }
    return nullptr;
}

int run_provider()
{
    Echo_skeleton skeleton(instance_id);
    skeleton.offer();
    say("offered");
    std::string command;
    while (std::cin >> command) {
        if (command == "send") {
            std::uint32_t value = 0;
            std::cin >> value;
            skeleton.send(value);
            say("sent");
        } else if (command == "withdraw") {
            skeleton.stop();
            say("withdrawn");
        } else if (command == "offer") {
            skeleton.offer();
            say("offered");
        }
    }
    skeleton.open_gate();
    return 0;
}

int run_partial_provider()
{
    namespace skeleton = oz::com::cpp_binding::skeleton;
    oz::com::connector::Service_interface_description description;
    description.event_id_bound = 1;
    description.method_id_bound = 2;
    skeleton::Pport port("generic_peer", "1", description);
    auto& pool = oz::com::runtime::Component_singleton::get_thread_pool_factory()->get_thread_pool(1);
    auto dispatcher = std::make_shared<skeleton::Method_dispatcher>(
        port, skeleton::make_method_processor(oz::com::cpp_binding::Method_call_processing_mode::event, pool));
    dispatcher->register_method(0,
                                [](std::uint16_t, skeleton::Method_dispatcher::Reply reply,
                                   nx::com::runtime::Serialized_payload payload) { reply(0, std::move(payload)); });
    dispatcher->start();
    port.start_offer();
    say("offered");
    std::string command;
    while (std::cin >> command) {}
    port.stop_offer();
    dispatcher->stop();
    return 0;
}

template <typename T>
bool ready(const nx::com::Future<T>& future)
{
    return future.wait_for(wait_limit) == std::future_status::ready;
}

int run_consumer()
{
    auto handle = find_echo();
    if (!handle) {
        say("not found");
        return 1;
    }
    Echo_proxy proxy{Echo_proxy::Handle_type(handle)};

    const std::vector<std::uint8_t> bytes{1, 2, 3, 250};
    auto echoed = proxy.echo(bytes);
    if (!ready(echoed) || echoed.get().bytes != bytes) {
        say("echo failed");
        return 1;
    }
    say("echo ok");

    // A code the interface declares no error for: the generated proxy has
    // nothing to carry it, so this call goes through the proxy's port.
    auto failed = call_fail(proxy.port(), 42, {7});
    if (!ready(failed)) {
        say("error missing");
        return 1;
    }
    const auto [code, data] = failed.get();
    if (code == 0) {
        say("error missing");
        return 1;
    }
    say(code == 42 && data == std::vector<std::uint8_t>{7} ? "error ok" : "error wrong");

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> values;
    proxy.counter.set_receive_handler([&] {
        proxy.counter.update();
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& sample : proxy.counter.get_cached_samples()) {
            if (values.empty() || *sample > values.back()) {
                values.push_back(*sample);
            }
        }
        changed.notify_all();
    });
    proxy.counter.subscribe(1, 1);
    auto wait_for = [&](std::uint32_t value) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, wait_limit, [&] { return !values.empty() && values.back() >= value; });
    };
    for (int waited = 0; proxy.counter.get_subscription_state() != oz::com::cpp_binding::Subscription_state::subscribed;
         ++waited) {
        if (waited > 30000) {
            say("not subscribed");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    say("subscribed");

    std::string command;
    while (std::cin >> command) {
        if (command == "expect") {
            std::uint32_t value = 0;
            std::cin >> value;
            say(wait_for(value) ? "event " + std::to_string(value) : "event missing");
        } else if (command == "slow") {
            // Left pending until the provider goes away.
            auto pending = proxy.slow();
            say("slow pending");
            if (!ready(pending)) {
                say("slow never ended");
                return 1;
            }
            try {
                pending.get();
                say("slow answered");
            } catch (const oz::com::Service_not_available_exception&) {
                say("slow not available");
            } catch (const std::exception& other) {
                say(std::string("slow failed: ") + other.what());
            }
        }
    }
    proxy.counter.unsubscribe();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s provider|consumer|partial <daemon socket path> [instance]\n", argv[0]);
        return 2;
    }
    if (argc == 4) {
        instance_id = argv[3];
    }
    ara::log::InitLogging("PEER", "daemon mode test peer", ara::log::LogLevel::kWarn, ara::log::LogMode::kConsole);
    const std::string role = argv[1];
    try {
        oz::com::runtime::Component_singleton runtime(argv[2], false);
        if (role == "partial") {
            return run_partial_provider();
        }
        return role == "provider" ? run_provider() : run_consumer();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "peer: %s\n", failure.what());
        return 1;
    }
}
