// The power-mode and VIN handlers against real services in this process
// (the communication runtime in stub mode).

#include <algorithm>
#include <atomic>
#include <deque>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_interface/power_mode_handler.h"
#include "app_interface/vin_handler.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/doip/DoIPPowerModeInformation.h"
#include "oz/dm/doip/VINInformation.h"

namespace oz::dm::doip::app_interface {
namespace {

using namespace std::chrono_literals;
using Vin_output = oz::dm::doip::VINInformation::Read::Output;

class Power_mode_service : public oz::dm::doip::skeleton::DoIPPowerModeInformationSkeleton {
public:
    explicit Power_mode_service(std::uint8_t mode)
        : DoIPPowerModeInformationSkeleton("pm", oz::com::cpp_binding::Method_call_processing_mode::event)
    {
        PowerMode.RegisterGetHandler([mode] {
            nx::com::Promise<std::uint8_t> promise;
            promise.set_value(mode);
            return promise.get_future();
        });
        PowerMode.Update(mode);
    }
};

// Answers a Get only when the test says so; counts the Gets.
class Held_power_mode_service : public oz::dm::doip::skeleton::DoIPPowerModeInformationSkeleton {
public:
    Held_power_mode_service()
        : DoIPPowerModeInformationSkeleton("pm", oz::com::cpp_binding::Method_call_processing_mode::event)
    {
        PowerMode.RegisterGetHandler([this] {
            std::lock_guard lock(mutex);
            return promises.emplace_back().get_future();
        });
        PowerMode.Update(0);
    }
    std::size_t gets()
    {
        std::lock_guard lock(mutex);
        return promises.size();
    }
    void answer_all(std::uint8_t mode)
    {
        std::lock_guard lock(mutex);
        for (auto& promise : promises) {
            promise.set_value(mode);
        }
        promises.clear();
    }
    void answer_at_once(std::uint8_t mode)
    {
        PowerMode.RegisterGetHandler([mode] {
            nx::com::Promise<std::uint8_t> promise;
            promise.set_value(mode);
            return promise.get_future();
        });
    }

    std::mutex mutex;
    std::deque<nx::com::Promise<std::uint8_t>> promises;
};

// Answers Read with `vin`, or never when `silent`.
class Vin_service : public oz::dm::doip::skeleton::VINInformationSkeleton {
public:
    explicit Vin_service(std::optional<Vin> vin)
        : VINInformationSkeleton("vin", oz::com::cpp_binding::Method_call_processing_mode::event), m_vin(vin)
    {}
    nx::com::Future<void> Cancel(const std::map<std::string, std::string>&) override
    {
        nx::com::Promise<void> promise;
        promise.set_value();
        return promise.get_future();
    }
    nx::com::Future<Vin_output> Read(const std::map<std::string, std::string>&) override
    {
        auto& promise = m_promises.emplace_back();
        if (m_vin) {
            Vin_output output;
            output.vin = *m_vin;
            promise.set_value(output);
        }
        return promise.get_future();
    }

    std::size_t reads() const { return m_promises.size(); }

private:
    std::optional<Vin> m_vin;
    std::deque<nx::com::Promise<Vin_output>> m_promises;
};

Vin vin_of(const char* text)
{
    Vin vin{};
    std::copy(text, text + 17, vin.begin());
    return vin;
}

TEST(Doip_app_interface, power_mode_comes_from_the_service_and_is_not_supported_without_it)
{
    nx::testing::Log_capture log;
    oz::com::runtime::Component_singleton runtime{true, ""};
    Power_mode_handler_wrapper<oz::dm::doip::proxy::DoIPPowerModeInformationProxy> handler;
    EXPECT_EQ(handler.get_power_mode(), power_mode_not_supported);
    Power_mode_service service(7);
    service.OfferService();
    handler.start_find_service("pm");
    ASSERT_TRUE(nx::testing::eventually([&] { return handler.get_power_mode() == 7; }));
    EXPECT_GE(log.count("Power_mode_handler::get_power_mode"), 2u);
    service.StopOfferService();
}

// Handlers go while their service goes and comes back on another thread:
// each destructor ends the find and waits for a running callback first.
TEST(Doip_app_interface, a_power_mode_handler_goes_safely_while_its_service_comes_and_goes)
{
    oz::com::runtime::Component_singleton runtime{true, ""};
    Power_mode_service service(7);
    service.OfferService();
    for (int i = 0; i < 20; ++i) {
        auto handler =
            std::make_unique<Power_mode_handler_wrapper<oz::dm::doip::proxy::DoIPPowerModeInformationProxy>>();
        handler->start_find_service("pm");
        ASSERT_TRUE(nx::testing::eventually([&] { return handler->get_power_mode() == 7; })) << i;
        std::thread flapping([&] {
            service.StopOfferService();
            service.OfferService();
        });
        handler.reset();
        flapping.join();
    }
    service.StopOfferService();
}

TEST(Doip_app_interface, a_silent_power_mode_service_costs_one_bounded_wait_and_is_asked_again_once_it_answers)
{
    oz::com::runtime::Component_singleton runtime{true, ""};
    Held_power_mode_service service;
    service.OfferService();
    Power_mode_handler_wrapper<oz::dm::doip::proxy::DoIPPowerModeInformationProxy> handler;
    handler.start_find_service("pm");
    // Discovery done once a Get reaches the service; that request waited
    // for the limit, then gave up.
    std::uint8_t mode = 0xFF;
    std::chrono::steady_clock::duration waited{};
    ASSERT_TRUE(nx::testing::eventually([&] {
        const auto start = std::chrono::steady_clock::now();
        mode = handler.get_power_mode();
        waited = std::chrono::steady_clock::now() - start;
        return service.gets() == 1;
    }));
    EXPECT_EQ(mode, power_mode_not_ready);
    EXPECT_GE(waited, service_answer_limit);

    // While its answer is outstanding, no request waits for it again.
    EXPECT_EQ(handler.get_power_mode(), power_mode_not_ready);
    EXPECT_EQ(service.gets(), 1u);

    // The late answer is not taken for a new request: the service is asked again.
    service.answer_all(5);
    service.answer_at_once(7);
    ASSERT_TRUE(nx::testing::eventually([&] {
        mode = handler.get_power_mode();
        EXPECT_NE(mode, 5);
        return mode == 7;
    }));
    service.StopOfferService();
}

// A cancel ends a request that waits for a silent service; one issued
// before the request does not reach it.
TEST(Doip_app_interface, a_power_mode_request_of_a_silent_service_ends_on_cancel)
{
    nx::testing::Log_capture log;
    oz::com::runtime::Component_singleton runtime{true, ""};
    Held_power_mode_service service;
    service.OfferService();
    Power_mode_handler_wrapper<oz::dm::doip::proxy::DoIPPowerModeInformationProxy> handler{60s};
    Power_mode_handler_if& interface = handler;
    interface.start_find_service("pm");
    interface.cancel();
    auto request = std::async(std::launch::async, [&] {
        std::uint8_t mode = 0;
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (service.gets() == 0 && std::chrono::steady_clock::now() < give_up) {
            mode = interface.get_power_mode();
        }
        return mode;
    });
    ASSERT_TRUE(nx::testing::eventually([&] { return service.gets() == 1; }));
    EXPECT_EQ(request.wait_for(100ms), std::future_status::timeout) << "the early cancel reached the request";
    interface.cancel();
    ASSERT_EQ(request.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(request.get(), power_mode_not_ready);
    EXPECT_EQ(log.count("Power_mode_handler::get_power_mode: cancelled"), 1u);
    EXPECT_EQ(log.count("Power_mode_handler::cancel"), 2u);
    interface.stop();
    service.answer_all(0);
    service.StopOfferService();
}

TEST(Doip_app_interface, a_silent_vin_service_costs_one_bounded_wait)
{
    oz::com::runtime::Component_singleton runtime{true, ""};
    Vin_service service(std::nullopt);
    service.OfferService();
    Vin_handler<oz::dm::doip::proxy::VINInformationProxy> handler;
    handler.start_find_service("vin");
    ASSERT_TRUE(nx::testing::eventually([&] { return handler.is_service_available(); }));
    auto reading = std::async(std::launch::async, [&] { return handler.read(); });
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready) << "the read waits without bound";
    EXPECT_EQ(reading.get(), Vin{});
    EXPECT_EQ(service.reads(), 1u);
    EXPECT_EQ(handler.read(), Vin{});
    EXPECT_EQ(service.reads(), 1u) << "asked again while the first answer is outstanding";
    handler.stop_find_service();
    service.StopOfferService();
}

TEST(Doip_app_interface, vin_comes_from_the_service_the_value_or_nowhere)
{
    oz::com::runtime::Component_singleton runtime{true, ""};
    Vin_service service(vin_of("WDD1234567890ABCD"));
    service.OfferService();
    struct Case {
        nlohmann::json doip;
        std::optional<std::string> vin;
    };
    const std::vector<Case> cases{
        {{{"vin", {{"service_instance_id", "vin"}, {"value", "XXXXXXXXXXXXXXXXX"}}}}, "WDD1234567890ABCD"},
        {{{"vin", {{"value", "ABCDEFGHIJKLMNOPQ"}}}}, "ABCDEFGHIJKLMNOPQ"},
        {{{"vin", {{"value", "ABCDEFGHIJKLMNOP"}}}}, std::nullopt},
        {{{"vin", "ABCDEFGHIJKLMNOPQ"}}, std::nullopt},
        {nlohmann::json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        Vin_source source(std::make_unique<Vin_handler<oz::dm::doip::proxy::VINInformationProxy>>());
        source.set_config(c.doip);
        source.start_find_service();
        std::array<std::uint8_t, 17> out{};
        if (c.vin) {
            ASSERT_TRUE(nx::testing::eventually([&] { return source.get_vin(out.data()); })) << c.doip.dump();
            EXPECT_EQ(std::string(out.begin(), out.end()), *c.vin);
        } else {
            EXPECT_FALSE(source.get_vin(out.data())) << c.doip.dump();
        }
        source.stop_find_service();
    }
    service.StopOfferService();
}

TEST(Doip_app_interface, a_vin_with_a_zero_byte_counts_as_none)
{
    oz::com::runtime::Component_singleton runtime{true, ""};
    Vin zero_at_end = vin_of("WDD1234567890ABCD");
    zero_at_end[16] = 0;
    Vin_service service(zero_at_end);
    service.OfferService();
    Vin_handler<oz::dm::doip::proxy::VINInformationProxy> handler;
    handler.start_find_service("vin");
    ASSERT_TRUE(nx::testing::eventually([&] { return handler.is_service_available(); }));
    EXPECT_EQ(handler.read(), zero_at_end);
    Vin_source source(std::make_unique<Vin_handler<oz::dm::doip::proxy::VINInformationProxy>>());
    source.set_config(nlohmann::json{{"vin", {{"service_instance_id", "vin"}}}});
    source.start_find_service();
    std::array<std::uint8_t, 17> out{};
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(source.get_vin(out.data()));
    handler.stop_find_service();
    source.stop_find_service();
    service.StopOfferService();
}

TEST(Doip_app_interface, a_read_of_a_silent_service_ends_on_cancel_and_stop_ends_later_ones_at_once)
{
    nx::testing::Log_capture log;
    oz::com::runtime::Component_singleton runtime{true, ""};
    Vin_service service(std::nullopt);
    service.OfferService();
    // A limit far beyond the test's waits: the cancel ends the read.
    Vin_handler<oz::dm::doip::proxy::VINInformationProxy> handler{60s};
    handler.start_find_service("vin");
    ASSERT_TRUE(nx::testing::eventually([&] { return handler.is_service_available(); }));

    // A cancel before the read does not reach it: the read clears the flag.
    EXPECT_FALSE(handler.is_cancelled());
    handler.cancel();
    EXPECT_TRUE(handler.is_cancelled());
    auto reading = std::async(std::launch::async, [&] { return handler.read(); });
    EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout);
    EXPECT_FALSE(handler.is_cancelled());
    handler.cancel();
    ASSERT_EQ(reading.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(reading.get(), Vin{});
    EXPECT_EQ(log.count("Vin_handler::read: cancelled"), 1u);
    EXPECT_TRUE(log.contains_text("Vin_handler::cancel"));

    // Unlike a cancel, a stop also ends the reads that begin after it: at
    // once, not at the read's limit (60 s; the bound leaves a loaded
    // machine its margin).
    handler.stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handler.read(), Vin{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    handler.stop_find_service();
    service.StopOfferService();
}

} // namespace
} // namespace oz::dm::doip::app_interface
