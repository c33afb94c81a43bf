#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "dem/data_elements/external_data_elements/external_data_element_handler.h"
#include "dem/thread_pools/dem_thread_pool_manager.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"

namespace oz::dm::dem {
namespace {

using namespace std::chrono_literals;
using foundation::serialize::Serialized_data;
using Bytes = std::vector<std::uint8_t>;

// An application's DataElement service: Read answers with `value`, or is
// left unanswered until the test answers it.
template <typename T>
struct Application {
    nx::com::Future<T> read(const Meta_info&)
    {
        std::lock_guard lock(mutex);
        ++reads;
        auto& promise = pending.emplace_back();
        auto future = promise.get_future();
        if (answer_at_once) {
            promise.set_value(value);
        }
        return future;
    }
    nx::com::Future<void> cancel(const Meta_info&)
    {
        std::lock_guard lock(mutex);
        ++cancels;
        auto& promise = pending_cancels.emplace_back();
        auto future = promise.get_future();
        if (!hold_cancels) {
            promise.set_value();
            pending_cancels.pop_back();
        }
        return future;
    }
    void answer_cancels()
    {
        std::lock_guard lock(mutex);
        for (auto& promise : pending_cancels) {
            promise.set_value();
        }
        pending_cancels.clear();
    }
    int cancel_count()
    {
        std::lock_guard lock(mutex);
        return cancels;
    }
    void answer_all()
    {
        std::lock_guard lock(mutex);
        for (auto& promise : pending) {
            promise.set_value(value);
        }
        pending.clear();
    }
    std::mutex mutex;
    T value{};
    bool answer_at_once = true;
    int reads = 0;
    std::deque<nx::com::Promise<T>> pending;
    bool hold_cancels = false;
    int cancels = 0;
    std::deque<nx::com::Promise<void>> pending_cancels;
};

class Dem_data_element_test : public ::testing::Test {
protected:
    Dem_data_element_test()
    {
        pools.bind(&state);
        pools.start_pools();
    }
    ~Dem_data_element_test() override { pools.stop_pools(); }

    template <typename T>
    void connect(External_data_element_data_type_handler<T>& handler, Application<T>& application, bool found = true)
    {
        handler.set_proxy([found] { return found; },
                          [&application](const Meta_info& meta) { return application.read(meta); },
                          [&application](const Meta_info& meta) { return application.cancel(meta); }, &pools.pool(2));
    }
    static Serialized_data result_of(External_data_element_handler& handler)
    {
        Serialized_data out;
        handler.get_read_result(handler.request_read({}), out);
        return out;
    }

    std::atomic<Dem_state> state{Dem_state::running};
    Dem_thread_pool_manager pools;
    nx::testing::Log_capture log;
};

TEST_F(Dem_data_element_test, values_are_big_endian_bytes_and_failures_are_typed)
{
    External_data_element_data_type_handler<std::uint8_t> u8({.id = 1, .interface_type = 1}, 1);
    External_data_element_data_type_handler<std::uint16_t> u16({.id = 2, .interface_type = 2}, 1);
    External_data_element_data_type_handler<std::uint32_t> u32({.id = 3, .interface_type = 3}, 1);
    External_data_element_data_type_handler<Bytes> vec({.id = 4, .data_size = 8, .interface_type = 4}, 1);
    External_data_element_data_type_handler<Bytes> empty({.id = 5, .data_size = 0, .interface_type = 4}, 1);
    Application<std::uint8_t> a8;
    Application<std::uint16_t> a16;
    Application<std::uint32_t> a32;
    Application<Bytes> avec;
    a8.value = 0x7A;
    a16.value = 258;
    a32.value = 1;
    avec.value = {1, 2, 3};

    // Not found: the failure values, nothing logged.
    connect(u8, a8, false);
    connect(u16, a16, false);
    connect(u32, a32, false);
    connect(vec, avec, false);
    connect(empty, avec, false);
    struct Case {
        External_data_element_handler* handler;
        Bytes bytes;
    };
    for (const auto& c : {Case{&u8, {0xFF}}, Case{&u16, {0xFF, 0xFF}}, Case{&u32, {0xFF, 0xFF, 0xFF, 0xFF}},
                          Case{&vec, Bytes(8, 0)}, Case{&empty, {}}}) {
        const auto out = result_of(*c.handler);
        EXPECT_TRUE(out.error);
        EXPECT_EQ(out.data, c.bytes);
    }
    EXPECT_TRUE(log.containing("proxy_read").empty());

    connect(u8, a8);
    connect(u16, a16);
    connect(u32, a32);
    connect(vec, avec);
    for (const auto& c :
         {Case{&u8, {0x7A}}, Case{&u16, {0x01, 0x02}}, Case{&u32, {0, 0, 0, 1}}, Case{&vec, {1, 2, 3}}}) {
        const auto out = result_of(*c.handler);
        EXPECT_FALSE(out.error);
        EXPECT_EQ(out.data, c.bytes);
    }
    // A vector longer than its data_size is cut to it, also past 64 KiB.
    for (const std::size_t size : {std::size_t{9}, std::size_t{70000}}) {
        avec.value.assign(size, 0x5A);
        const auto out = result_of(vec);
        EXPECT_FALSE(out.error);
        EXPECT_EQ(out.data, Bytes(8, 0x5A)) << size;
    }
    EXPECT_TRUE(log.contains_text("value of 70000 bytes cut to its data_size 8"));
    pools.stop_pools();
}

TEST_F(Dem_data_element_test, requests_share_one_read_and_one_repeat_serves_late_comers)
{
    External_data_element_data_type_handler<std::uint16_t> handler({.id = 2, .interface_type = 2}, 1);
    Application<std::uint16_t> application;
    application.answer_at_once = false;
    application.value = 0x0A0B;
    connect(handler, application);
    auto first = handler.request_read({});
    auto second = handler.request_read({});
    ASSERT_TRUE(nx::testing::eventually([&] {
        std::lock_guard lock(application.mutex);
        return application.reads == 1;
    }));
    // Arrives while the read runs: served by it, and one repeat follows.
    auto third = handler.request_read({});
    application.answer_all();
    for (auto* answer : {&first, &second, &third}) {
        Serialized_data out;
        EXPECT_FALSE(handler.get_read_result(*answer, out));
        EXPECT_EQ(out.data, (Bytes{0x0A, 0x0B}));
    }
    ASSERT_TRUE(nx::testing::eventually([&] {
        std::lock_guard lock(application.mutex);
        return application.reads == 2;
    }));
    application.answer_all();
    // Nobody asked again: no third read.
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard lock(application.mutex);
        EXPECT_EQ(application.reads, 2);
    }
    // Jobs finish under the handler's lock: the workers go before it does.
    pools.stop_pools();
}

// Cancels are shared as reads are: those asked together are one cancel of
// the provider, one asked while it runs gets one repeat.
TEST_F(Dem_data_element_test, cancels_share_one_call_and_one_repeat_serves_late_comers)
{
    External_data_element_data_type_handler<std::uint8_t> handler({.id = 4, .interface_type = 1}, 1);
    Application<std::uint8_t> application;
    application.hold_cancels = true;
    connect(handler, application);
    auto first = handler.request_cancel({});
    auto second = handler.request_cancel({});
    ASSERT_TRUE(nx::testing::eventually([&] { return application.cancel_count() == 1; }));
    auto third = handler.request_cancel({});
    application.answer_cancels();
    for (auto* done : {&first, &second, &third}) {
        ASSERT_EQ(done->wait_for(10s), std::future_status::ready);
        EXPECT_NO_THROW(handler.wait_cancel(*done));
    }
    ASSERT_TRUE(nx::testing::eventually([&] { return application.cancel_count() == 2; }));
    application.answer_cancels();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(application.cancel_count(), 2) << "nobody asked again";
    pools.stop_pools();
}

TEST_F(Dem_data_element_test, a_silent_or_failing_provider_gives_the_failure_value)
{
    External_data_element_data_type_handler<std::uint32_t> handler({.id = 3, .interface_type = 3}, 1);
    handler.set_timeout(100ms);
    Application<std::uint32_t> silent;
    silent.answer_at_once = false;
    connect(handler, silent);
    auto out = result_of(handler);
    EXPECT_TRUE(out.error);
    EXPECT_EQ(out.data, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(log.count("proxy_read: no answer within 100 ms"), 1U);

    handler.set_proxy([] { return true; },
                      [](const Meta_info&) -> nx::com::Future<std::uint32_t> { throw std::runtime_error("gone"); },
                      [](const Meta_info&) { return nx::com::Future<void>(); }, &pools.pool(2));
    out = result_of(handler);
    EXPECT_TRUE(out.error);
    EXPECT_TRUE(log.contains_text(
        "External_data_element_data_type_handler<DataType>::proxy_read: Caught an \"gone\"exception"));
    // A cancel whose future has no state is logged and swallowed.
    EXPECT_NO_THROW(handler.wait_cancel(handler.request_cancel({})));
    EXPECT_TRUE(log.contains_text("proxy_cancel: Caught a"));
    pools.stop_pools();
}

} // namespace
} // namespace oz::dm::dem
