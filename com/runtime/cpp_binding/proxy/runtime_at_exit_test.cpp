// A program that calls exit() while its other threads still make calls
// through the binding API: what those threads reach of the runtime (the
// root and its holder, the ports' loggers, the table of client ports) must
// not be destroyed under them.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "nx/testing/late_calls.h"
#include "oz/com/cpp_binding/proxy/rport.h"
#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"
#include "oz/com/cpp_binding/skeleton/method_processor.h"
#include "oz/com/cpp_binding/skeleton/pport.h"
#include "oz/com/runtime/thread_pool_factory.h"
#include "test_support.h"

namespace oz::com::cpp_binding::proxy::test {
namespace {

constexpr std::uint32_t one_method = 0x00010000;

// Rounds of calls the program's other thread has made.
std::atomic<long> rounds{0};

// The program: a skeleton in the process, and a thread that makes a proxy
// port, calls the skeleton through it and lets the port go, round after
// round, until the process ends. Its objects are never destroyed, as a
// program's own are not when it calls exit().
TEST(Runtime_at_exit_test, DISABLED_program_exits_while_a_thread_calls)
{
    nx::testing::let_calls_go_on_at_exit(rounds);
    oz::com::runtime::Component_singleton::startup(true, "");
    auto* provider = new skeleton::Pport("test.Exit", "x1", one_method);
    auto& pool = oz::com::runtime::Component_singleton::get_thread_pool_factory()->get_thread_pool(1);
    auto* dispatcher = new std::shared_ptr<skeleton::Method_dispatcher>(std::make_shared<skeleton::Method_dispatcher>(
        *provider, skeleton::make_method_processor(Method_call_processing_mode::event, pool)));
    (*dispatcher)->register_method(0, [](std::uint16_t, skeleton::Method_dispatcher::Reply reply, Serialized_payload) {
        reply(0, Serialized_payload{});
    });
    (*dispatcher)->start();
    provider->start_offer();
    const Service_handle handle = find_handle("test.Exit", "x1");
    ASSERT_NE(handle, nullptr);
    std::thread([handle] {
        for (;;) {
            Rport port(handle, one_method);
            auto answered = std::make_shared<std::promise<void>>();
            auto call = port.call_method(0, payload_of({1}),
                                         [answered](std::uint8_t, Serialized_payload) { answered->set_value(); });
            answered->get_future().wait_for(std::chrono::seconds(10));
            ++rounds;
        }
    }).detach();
    while (rounds.load() < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::exit(0);
}

TEST(Runtime_at_exit_test, threads_that_call_while_the_program_exits_find_the_runtime_whole)
{
    EXPECT_EQ(nx::testing::run_exiting_case("Runtime_at_exit_test.DISABLED_program_exits_while_a_thread_calls"), "");
}

} // namespace
} // namespace oz::com::cpp_binding::proxy::test
