// Fields and events between generated skeletons and proxies of one process,
// through the real runtime in stub mode.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <utility>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "oz/com/exceptions.h"
#include "oz/dm/dem/DTCInformation.h"
#include "oz/dm/dem/DiagnosticMonitor.h"
#include "oz/dm/dem/OperationCycle.h"
#include "oz/dm/dem/clear_condition/ClearCondition.h"
#include "oz/dm/diagnosticconversation/DiagnosticConversation.h"
#include "oz/dm/doip/DoIPPowerModeInformation.h"
#include "test_support.h"

namespace oz::com::binding_test {
namespace {

using oz::com::cpp_binding::Method_call_processing_mode;
using oz::com::cpp_binding::Subscription_state;
namespace types = oz::dm::types;

struct Conversation final : oz::dm::diagnosticconversation::skeleton::DiagnosticConversationSkeleton {
    using DiagnosticConversationSkeleton::DiagnosticConversationSkeleton;
    nx::com::Future<void> Cancel() override { return ready_future(); }
};

struct Monitor final : oz::dm::dem::skeleton::DiagnosticMonitorSkeleton {
    using DiagnosticMonitorSkeleton::DiagnosticMonitorSkeleton;
    nx::com::Future<void> InitMonitor(const types::InitMonitorReasonType&) override { return ready_future(); }
};

struct Power_mode final : oz::dm::doip::skeleton::DoIPPowerModeInformationSkeleton {
    using DoIPPowerModeInformationSkeleton::DoIPPowerModeInformationSkeleton;
};

struct Clear_condition final : oz::dm::dem::clear_condition::skeleton::ClearConditionSkeleton {
    using ClearConditionSkeleton::ClearConditionSkeleton;
};

struct Dtc_information final : oz::dm::dem::skeleton::DTCInformationSkeleton {
    using DTCInformationSkeleton::DTCInformationSkeleton;
    nx::com::Future<oz::dm::dem::DTCInformation::GetCurrentStatus::Output>
    GetCurrentStatus(const std::uint32_t&) override
    {
        return ready_future(oz::dm::dem::DTCInformation::GetCurrentStatus::Output{0x2F});
    }
};

class Field_event_test : public Stub_runtime_test {};

std::string offer_failure(const std::function<void()>& offer)
{
    try {
        offer();
    } catch (const oz::com::Illegal_state_exception& error) {
        return error.what();
    }
    return "offered";
}

TEST_F(Field_event_test, offer_checks_name_the_first_field_part_that_is_not_ready)
{
    Conversation conversation("conv", Method_call_processing_mode::event);
    EXPECT_EQ(offer_failure([&] { conversation.OfferService(); }),
              "Get handler enabled but not configured and Update not called; Method_id=1");
    conversation.Identifier.RegisterGetHandler(
        [] { return ready_future(types::DiagnosticConversationIdentifierType{}); });
    EXPECT_EQ(offer_failure([&] { conversation.OfferService(); }), "Notify enabled but Update not called; Event_id=0");
    conversation.Identifier.Update({5, 0x0E80, 0x1001});
    conversation.Status.Update({true, "1", "0"});
    EXPECT_EQ(offer_failure([&] { conversation.OfferService(); }), "offered");
    conversation.StopOfferService();

    Clear_condition condition("cc", Method_call_processing_mode::event);
    condition.State.RegisterGetHandler([] { return ready_future(true); });
    condition.State.Update(true);
    EXPECT_EQ(offer_failure([&] { condition.OfferService(); }), "Set handler enabled but not configured");
}

TEST_F(Field_event_test, getter_answers_from_the_buffer_or_the_get_handler)
{
    using oz::dm::diagnosticconversation::proxy::DiagnosticConversationProxy;
    Conversation conversation("conv", Method_call_processing_mode::event);
    conversation.Identifier.Update({5, 0x0E80, 0x1001});
    conversation.Status.Update({true, "3", "1"});
    conversation.OfferService();
    DiagnosticConversationProxy proxy(find_one<DiagnosticConversationProxy>("conv"));

    auto identifier = proxy.Identifier.Get();
    ASSERT_TRUE(ready(identifier));
    EXPECT_EQ(identifier.get(), (types::DiagnosticConversationIdentifierType{5, 0x0E80, 0x1001}));
    auto status = proxy.Status.Get();
    ASSERT_TRUE(ready(status));
    EXPECT_EQ(status.get(), (types::DiagnosticConversationStatusType{true, "3", "1"}));

    conversation.Status.RegisterGetHandler([] {
        return ready_future(types::DiagnosticConversationStatusType{false, "x", "y"});
    });
    auto handled = proxy.Status.Get();
    ASSERT_TRUE(ready(handled));
    EXPECT_EQ(handled.get(), (types::DiagnosticConversationStatusType{false, "x", "y"}));
    conversation.StopOfferService();
}

TEST_F(Field_event_test, throwing_get_handler_fails_the_call_without_ending_the_provider)
{
    using oz::dm::doip::proxy::DoIPPowerModeInformationProxy;
    Power_mode power("pm", Method_call_processing_mode::event);
    power.PowerMode.Update(1);
    power.PowerMode.RegisterGetHandler([]() -> nx::com::Future<std::uint8_t> { throw std::runtime_error("no mode"); });
    power.OfferService();
    DoIPPowerModeInformationProxy proxy(find_one<DoIPPowerModeInformationProxy>("pm"));

    auto mode = proxy.PowerMode.Get();
    ASSERT_TRUE(ready(mode));
    EXPECT_THROW(mode.get(), oz::com::Transport_exception);
    EXPECT_TRUE(capture.wait_for("\"Field_get_handler_exception\""));
    power.StopOfferService();
}

TEST_F(Field_event_test, setter_stores_and_notifies_the_value_the_handler_accepts)
{
    using oz::dm::dem::proxy::OperationCycleProxy;
    struct Cycle final : oz::dm::dem::skeleton::OperationCycleSkeleton {
        using OperationCycleSkeleton::OperationCycleSkeleton;
    };
    Cycle cycle("cycle", Method_call_processing_mode::event);
    cycle.State.Update(0);
    cycle.State.RegisterSetHandler(
        [](const std::uint8_t& requested) { return ready_future(static_cast<std::uint8_t>(requested + 1)); });
    cycle.OfferService();
    OperationCycleProxy proxy(find_one<OperationCycleProxy>("cycle"));
    std::atomic<int> received{0};
    proxy.State.set_receive_handler([&] { ++received; });
    proxy.State.subscribe(0, 10);
    ASSERT_TRUE(eventually([&] { return proxy.State.get_subscription_state() == Subscription_state::subscribed; }));
    // The stored value goes out only once the subscriber's serialization
    // type is known: a set before that would reach nobody.
    ASSERT_TRUE(eventually([&] {
        const auto types = cycle.State.impl().notifier()->serialization_types();
        return std::find(types.begin(), types.end(), 0u) != types.end();
    }));

    // The proxy has no setter of its own; the setter method is reached with
    // its id through the port, as a peer's binding would.
    auto reply = std::make_shared<std::promise<std::pair<std::uint8_t, std::vector<std::uint8_t>>>>();
    auto replied = reply->get_future();
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{4});
    auto call = proxy.port().call_method(
        oz::dm::dem::OperationCycle::State::Set::id,
        nx::com::runtime::Serialized_payload{0, nx::com::runtime::Payload_view(buffer)},
        [reply](std::uint8_t code, nx::com::runtime::Serialized_payload payload) {
            reply->set_value({code, std::vector<std::uint8_t>(payload.payload.begin, payload.payload.end)});
        });
    ASSERT_EQ(replied.wait_for(default_timeout), std::future_status::ready);
    EXPECT_EQ(replied.get(), (std::pair<std::uint8_t, std::vector<std::uint8_t>>{0, {5}}));

    auto state = proxy.State.Get();
    ASSERT_TRUE(ready(state));
    EXPECT_EQ(state.get(), 5);
    ASSERT_TRUE(eventually([&] {
        proxy.State.update();
        const auto samples = proxy.State.get_cached_samples();
        return !samples.empty() && *samples.back() == 5;
    }));
    cycle.StopOfferService();
}

TEST_F(Field_event_test, notified_field_reaches_subscribers_and_each_update_is_sent)
{
    using oz::dm::doip::proxy::DoIPPowerModeInformationProxy;
    Power_mode power("pm", Method_call_processing_mode::event);
    power.PowerMode.Update(1);
    power.OfferService();
    DoIPPowerModeInformationProxy proxy(find_one<DoIPPowerModeInformationProxy>("pm"));
    std::atomic<int> handler_calls{0};
    proxy.PowerMode.set_receive_handler([&] { ++handler_calls; });
    proxy.PowerMode.subscribe(0, 5);
    ASSERT_TRUE(eventually([&] { return proxy.PowerMode.get_subscription_state() == Subscription_state::subscribed; }));

    // Once the subscriber's serialization type is known every Update goes
    // out, the same value included.
    ASSERT_TRUE(eventually([&] {
        const auto types = power.PowerMode.impl().notifier()->serialization_types();
        return std::find(types.begin(), types.end(), 0u) != types.end();
    }));
    power.PowerMode.Update(3);
    power.PowerMode.Update(3);
    ASSERT_TRUE(eventually([&] { return proxy.PowerMode.subscriber().shared_event().total() == 2; }));
    ASSERT_TRUE(eventually([&] { return handler_calls.load() >= 1; }));
    EXPECT_TRUE(proxy.PowerMode.update());
    const auto samples = proxy.PowerMode.get_cached_samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(*samples.back(), 3);
    power.StopOfferService();
}

// The state handler runs on the event's strand and sees each state that
// differs from the one it saw last; an unset handler sees nothing.
TEST_F(Field_event_test, the_state_handler_follows_the_subscription_until_it_is_unset)
{
    using oz::dm::dem::proxy::DiagnosticMonitorProxy;
    Monitor monitor("mon", Method_call_processing_mode::event);
    monitor.OfferService();
    // Before the proxy: its destruction unsubscribes, which the handler sees.
    std::mutex mutex;
    std::vector<Subscription_state> seen;
    const auto last_seen = [&] {
        std::lock_guard lock(mutex);
        return seen.empty() ? std::optional<Subscription_state>() : seen.back();
    };
    const auto record = [&](Subscription_state state) {
        std::lock_guard lock(mutex);
        seen.push_back(state);
    };
    DiagnosticMonitorProxy proxy(find_one<DiagnosticMonitorProxy>("mon"));
    proxy.MonitorAction.set_subscription_state_handler(record);
    proxy.MonitorAction.subscribe(0, 1);
    ASSERT_TRUE(eventually([&] { return last_seen() == Subscription_state::subscribed; }));
    proxy.MonitorAction.unsubscribe();
    ASSERT_TRUE(eventually([&] { return last_seen() == Subscription_state::not_subscribed; }));

    proxy.MonitorAction.unset_subscription_state_handler();
    const auto before = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    }();
    proxy.MonitorAction.subscribe(0, 1);
    ASSERT_TRUE(
        eventually([&] { return proxy.MonitorAction.get_subscription_state() == Subscription_state::subscribed; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen.size(), before);
    }

    // The instance going away while subscribed leaves the subscription pending.
    proxy.MonitorAction.set_subscription_state_handler(record);
    monitor.StopOfferService();
    ASSERT_TRUE(eventually([&] { return last_seen() == Subscription_state::subscription_pending; }));
}

TEST_F(Field_event_test, cache_keeps_one_hundred_samples_and_evicts_the_oldest)
{
    using oz::dm::dem::proxy::DiagnosticMonitorProxy;
    Monitor monitor("mon", Method_call_processing_mode::event);
    monitor.OfferService();
    DiagnosticMonitorProxy proxy(find_one<DiagnosticMonitorProxy>("mon"));
    proxy.MonitorAction.subscribe(0, 200);
    ASSERT_TRUE(
        eventually([&] { return proxy.MonitorAction.get_subscription_state() == Subscription_state::subscribed; }));
    // Samples go out once the subscriber's serialization type is known.
    ASSERT_TRUE(eventually([&] {
        const auto types = monitor.MonitorAction.impl().serialization_types();
        return std::find(types.begin(), types.end(), 0u) != types.end();
    }));
    const auto& shared = proxy.MonitorAction.subscriber().shared_event();

    for (int i = 0; i < 101; ++i) {
        monitor.MonitorAction.Send(static_cast<types::MonitorActionType>(i % 8));
    }
    ASSERT_TRUE(eventually([&] { return shared.total() == 101; }));
    EXPECT_EQ(shared.evicted(), 1u);
    ASSERT_TRUE(proxy.MonitorAction.update());
    const auto samples = proxy.MonitorAction.get_cached_samples();
    ASSERT_EQ(samples.size(), 100u);
    // The oldest of the 101 went; the newest stays last.
    EXPECT_EQ(*samples.front(), static_cast<types::MonitorActionType>(1));
    EXPECT_EQ(*samples.back(), static_cast<types::MonitorActionType>(100 % 8));
    monitor.StopOfferService();
}

TEST_F(Field_event_test, two_proxies_share_one_subscription_at_the_provider)
{
    using oz::dm::dem::proxy::DiagnosticMonitorProxy;
    Monitor monitor("mon", Method_call_processing_mode::event);
    monitor.OfferService();
    auto handle = find_one<DiagnosticMonitorProxy>("mon");
    DiagnosticMonitorProxy first(handle);
    auto second = std::make_unique<DiagnosticMonitorProxy>(handle);
    EXPECT_EQ(&first.MonitorAction.subscriber().shared_event(), &second->MonitorAction.subscriber().shared_event());

    first.MonitorAction.subscribe(0, 10);
    second->MonitorAction.subscribe(0, 10);
    ASSERT_TRUE(
        eventually([&] { return second->MonitorAction.get_subscription_state() == Subscription_state::subscribed; }));
    EXPECT_EQ(capture.count("\"Event_subscribe_tx\""), 1u);

    // The first one leaving does not end the other's subscription.
    first.MonitorAction.unsubscribe();
    EXPECT_EQ(second->MonitorAction.get_subscription_state(), Subscription_state::subscribed);
    const auto& shared = second->MonitorAction.subscriber().shared_event();
    ASSERT_TRUE(eventually([&] {
        monitor.MonitorAction.Send(types::MonitorActionType::kFailed);
        return shared.total() > 0;
    }));
    EXPECT_TRUE(second->MonitorAction.update());
    EXPECT_EQ(capture.count("\"Event_subscribe_tx\""), 1u);
    monitor.StopOfferService();
}

TEST_F(Field_event_test, throwing_receive_handler_is_reported_and_later_samples_still_arrive)
{
    using oz::dm::dem::proxy::DTCInformationProxy;
    Dtc_information dtc("dtc", Method_call_processing_mode::event);
    dtc.OfferService();
    DTCInformationProxy proxy(find_one<DTCInformationProxy>("dtc"));
    std::atomic<int> calls{0};
    proxy.DTCStatusChanged.set_receive_handler([&] {
        ++calls;
        throw std::runtime_error("application failure");
    });
    proxy.DTCStatusChanged.subscribe(1, 4);
    ASSERT_TRUE(eventually([&] {
        dtc.DTCStatusChanged.Send({0x123456, 0x00, 0x09});
        return calls.load() >= 1;
    }));
    EXPECT_TRUE(capture.wait_for("\"Event_receive_handler_exception\""));
    ASSERT_TRUE(proxy.DTCStatusChanged.update());
    EXPECT_EQ(*proxy.DTCStatusChanged.get_cached_samples().back(), (types::DTCStatusChangedType{0x123456, 0x00, 0x09}));
    ASSERT_TRUE(eventually([&] {
        dtc.DTCStatusChanged.Send({0x123456, 0x09, 0x08});
        return calls.load() >= 2;
    }));

    // The plain event has no current value to give.
    dtc.DTCStatusChanged.impl().request_update();
    EXPECT_TRUE(capture.wait_for("\"Event_request_update_err\""));
    dtc.StopOfferService();
}

// Samples the shared event is handed straight, as a mismatched peer would
// send them: unreadable ones are reported and dropped, other serialization
// types ignored; neither reaches the cache or the handler.
TEST_F(Field_event_test, unreadable_samples_and_other_serialization_types_change_nothing)
{
    using oz::dm::dem::DTCInformation;
    using oz::dm::dem::proxy::DTCInformationProxy;
    Dtc_information dtc("dtc", Method_call_processing_mode::event);
    dtc.OfferService();
    DTCInformationProxy proxy(find_one<DTCInformationProxy>("dtc"));
    std::atomic<int> calls{0};
    proxy.DTCStatusChanged.set_receive_handler([&] { ++calls; });
    proxy.DTCStatusChanged.subscribe(0, 4);
    ASSERT_TRUE(
        eventually([&] { return proxy.DTCStatusChanged.get_subscription_state() == Subscription_state::subscribed; }));
    auto [shared, release] = oz::com::cpp_binding::proxy::Event_ptr<DTCInformation::DTCStatusChanged>::get(
        proxy.port(), DTCInformation::DTCStatusChanged::id);
    auto sample_of = [](std::uint32_t type) {
        nx::com::runtime::Serialized_payload sample;
        sample.serialization_type = type;
        // One byte: too short for the record.
        sample.payload = nx::com::runtime::Payload_view(std::make_shared<std::vector<std::uint8_t>>(1, 0x12));
        return sample;
    };
    shared->receive_sample(sample_of(1));
    EXPECT_EQ(capture.count("\"Event_deserialize_exception\""), 0u);
    shared->receive_sample(sample_of(0));
    EXPECT_EQ(capture.count("\"Event_deserialize_exception\""), 1u);
    EXPECT_EQ(shared->total(), 0u);
    EXPECT_FALSE(proxy.DTCStatusChanged.update());

    // A readable sample after them is the first in the cache.
    ASSERT_TRUE(eventually([&] {
        dtc.DTCStatusChanged.Send({0x123456, 0x00, 0x09});
        return calls.load() >= 1;
    }));
    ASSERT_TRUE(proxy.DTCStatusChanged.update());
    EXPECT_EQ(*proxy.DTCStatusChanged.get_cached_samples().front(),
              (types::DTCStatusChangedType{0x123456, 0x00, 0x09}));
    EXPECT_EQ(capture.count("\"Event_deserialize_exception\""), 1u);
    release();
    dtc.StopOfferService();
}

TEST_F(Field_event_test, find_handler_sees_the_instance_and_a_throwing_one_is_reported)
{
    using oz::dm::dem::proxy::DTCInformationProxy;
    Dtc_information dtc("dtc", Method_call_processing_mode::event);
    dtc.OfferService();

    std::atomic<int> found{0};
    auto first = DTCInformationProxy::start_find_service(
        [&](std::vector<DTCInformationProxy::Handle_type> handles) {
            found += static_cast<int>(handles.size());
            throw std::runtime_error("application failure");
        },
        "dtc");
    auto second = DTCInformationProxy::start_find_service([](std::vector<DTCInformationProxy::Handle_type>) {}, "*");
    EXPECT_EQ(second.id, first.id + 1);
    ASSERT_TRUE(eventually([&] { return found.load() >= 1; }));
    EXPECT_TRUE(capture.wait_for("\"Find_service_handler_exception\""));
    EXPECT_TRUE(capture.wait_for("\"Find_service_result\""));
    DTCInformationProxy::stop_find_service(first);
    DTCInformationProxy::stop_find_service(second);
    EXPECT_EQ(capture.count("\"Find_service_start\""), 2u);
    EXPECT_EQ(capture.count("\"Find_service_stop\""), 2u);

    // The provider is still there for a proxy built from the find.
    DTCInformationProxy proxy(find_one<DTCInformationProxy>("dtc"));
    auto status = proxy.GetCurrentStatus(0x123456);
    ASSERT_TRUE(ready(status));
    EXPECT_EQ(status.get().status, 0x2F);
    dtc.StopOfferService();
}

// The handler may end its own find: the stop does not wait for the handler
// it is called from.
TEST_F(Field_event_test, a_find_handler_may_stop_its_own_find)
{
    using oz::dm::dem::proxy::DTCInformationProxy;
    Dtc_information first("dtc", Method_call_processing_mode::event);
    first.OfferService();
    std::mutex mutex;
    std::optional<oz::com::cpp_binding::Find_service_handle> own;
    std::atomic<int> calls{0};
    std::atomic<bool> stopped{false};
    auto handle = DTCInformationProxy::start_find_service(
        [&](std::vector<DTCInformationProxy::Handle_type>) {
            ++calls;
            std::optional<oz::com::cpp_binding::Find_service_handle> taken;
            {
                std::lock_guard lock(mutex);
                taken.swap(own);
            }
            if (taken) {
                DTCInformationProxy::stop_find_service(std::move(*taken));
                stopped = true;
            }
        },
        "*");
    ASSERT_TRUE(eventually([&] { return calls.load() >= 1; }));
    {
        std::lock_guard lock(mutex);
        own = handle;
    }
    Dtc_information second("dtc2", Method_call_processing_mode::event);
    second.OfferService();
    EXPECT_TRUE(eventually([&] { return stopped.load(); }));
    EXPECT_TRUE(capture.wait_for("\"Find_service_stop\""));
    second.StopOfferService();
    first.StopOfferService();
}

TEST_F(Field_event_test, slow_find_handler_is_reported_with_its_time)
{
    using oz::dm::dem::proxy::DTCInformationProxy;
    Dtc_information dtc("dtc", Method_call_processing_mode::event);
    dtc.OfferService();
    std::atomic<bool> done{false};
    auto find = DTCInformationProxy::start_find_service(
        [&](std::vector<DTCInformationProxy::Handle_type> handles) {
            if (!handles.empty() && !done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                done = true;
            }
        },
        "dtc");
    ASSERT_TRUE(capture.wait_for("\"Find_service_handler_performance\""));
    DTCInformationProxy::stop_find_service(find);
    const auto records = capture.containing("\"Find_service_handler_performance\"");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().level, ara::log::LogLevel::kWarn);
    const auto at = records.front().text.find("\"4_time\":");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::stoul(records.front().text.substr(at + 9)), 600u);
    dtc.StopOfferService();
}

} // namespace
} // namespace oz::com::binding_test
