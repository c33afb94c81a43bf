// The event manager behind the communication runtime's services: an
// application's DiagnosticMonitor reports through a real skeleton and proxy,
// and a client reads the DTC through DTCInformation.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dem/config/setup_config.h"
#include "dem/services_impl/communication_services.h"
#include "dem/thread_pools/dem_thread_pool.h"
#include "oz/dm/dem/DiagnosticEventMemory.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/dem/DTCInformation.h"
#include "oz/dm/dem/DiagnosticEvent.h"
#include "oz/dm/dem/DiagnosticMonitor.h"
#include "oz/dm/dem/DiagnosticServer.h"
#include "oz/dm/dem/Indicator.h"
#include "oz/dm/dem/OperationCycle.h"
#include "oz/dm/data_element_uint16/DataElement_uint16.h"
#include "oz/dm/dem/clear_condition/ClearCondition.h"
#include "oz/dm/dem/enable_condition/EnableCondition.h"
#include "oz/dm/foundation/service_discovery.h"

namespace oz::dm::dem {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint32_t dtc_number = 0x123456;

const char* const section = R"({
  "crc_version_number": 1,
  "occurrence_counter_processing": "TEST_FAILED_BIT",
  "dtc_status_availability_mask": 127,
  "memory_entry_storage_trigger": "TEST_FAILED",
  "clear_dtc_limitation": "ALL_SUPPORTED_DTCS",
  "clear_dtc_behavior": "DEM_CLRRESP_VOLATILE_FINISH",
  "type_of_dtc_supported": "ISO14229_1",
  "dtc_information_skeleton": [{"id": 1, "port_instance_id": "test/dtcinfo"}],
  "diagnostic_memory_skeleton": [{"id": 1, "port_instance_id": "test/memory"}],
  "diagnostic_monitor_proxy": [{"id": 1, "port_instance_id": "test/monitor"}],
  "diagnostic_operation_cycle_skeleton": [{"id": 1, "port_instance_id": "test/cycle"}],
  "diagnostic_operation_cycle": [{"id": 1, "automatic_end": false, "cycle_autostart": true,
                                  "cycle_status_storage": false, "type": "POWER",
                                  "operation_cycle_skeleton_id": 1}],
  "diagnostic_trouble_code_props": [{"id": 1, "priority": 1, "memory_destination": [1]}],
  "diagnostic_nv_ram_block_id": [{"id": 1, "memory_origin": 1, "dtc_information_skeleton_id": 1,
                                  "diagnostic_memory_skeleton_id": 1}],
  "diagnostic_trouble_code_uds": [{"id": 1, "uds_dtc_value": 1193046, "diagnostic_trouble_code_props_id": 1}],
  "diagnostic_event": [{"id": 1, "diagnostic_operation_cycle_id": 1, "diagnostic_monitor_proxy_id": 1,
                        "diagnostic_trouble_code_uds_id": 1}]
})";

// The section with a DiagnosticEvent instance for its event, a
// DiagnosticServer and one EnableCondition.
json with_event_server_and_enable_condition()
{
    auto config = json::parse(section);
    config["diagnostic_event_skeleton"] = json::parse(R"([{"id": 1, "port_instance_id": "test/event"}])");
    config["diagnostic_event"][0]["diagnostic_event_skeleton_id"] = 1;
    config["diagnostic_server_skeleton"] = json::parse(R"({"port_instance_id": "test/server"})");
    config["diagnostic_enable_condition_skeleton"] = json::parse(R"([{"id": 1, "port_instance_id": "test/enable"}])");
    config["diagnostic_enable_condition"] = json::parse(R"([{"id": 1, "enable_condition_skeleton_id": 1}])");
    return config;
}

// The answer of a call over the runtime, within a bound.
template <typename Future>
auto answer_of(Future future)
{
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

// A client of one service instance, found before it is used.
template <typename Proxy>
struct Client : foundation::Service_discovery<Proxy> {
    explicit Client(const char* instance) { this->start_find_service(instance); }
    ~Client() override { this->stop_find_service(); }
    Proxy& found()
    {
        EXPECT_TRUE(nx::testing::eventually([&] { return this->is_service_available(); }));
        return *this->get_proxy();
    }
};

// The application's side of DiagnosticMonitor.
class Monitor_application final : public skeleton::DiagnosticMonitorSkeleton {
public:
    Monitor_application()
        : DiagnosticMonitorSkeleton(nx::com::runtime::Instance_id("test/monitor"),
                                    oz::com::cpp_binding::Method_call_processing_mode::event)
    {}
    nx::com::Future<void> InitMonitor(const types::InitMonitorReasonType& reason) override
    {
        {
            std::lock_guard lock(mutex);
            reasons.push_back(reason);
        }
        nx::com::Promise<void> promise;
        auto future = promise.get_future();
        if (answer) {
            promise.set_value();
        } else {
            std::lock_guard lock(mutex);
            unanswered.push_back(std::move(promise));
        }
        return future;
    }
    std::mutex mutex;
    std::vector<types::InitMonitorReasonType> reasons;
    std::atomic<bool> answer{true};
    std::vector<nx::com::Promise<void>> unanswered;
};

class Dem_communication_test : public ::testing::Test {
protected:
    void start_dem(const json& config = json::parse(section))
    {
        dem.set_setup_config(&builder);
        dem.set_config(config);
        ASSERT_TRUE(dem.is_initialized()) << dem.get_initialization_error();
    }
    // Offers the application's monitor and waits until the DEM's proxy took
    // its samples: a sample sent before the subscription is not delivered,
    // so the application repeats "passed" until the DTC shows it.
    void connect_monitor()
    {
        dtc_information.start_find_service("test/dtcinfo");
        monitor.OfferService();
        ASSERT_TRUE(nx::testing::eventually([&] {
            monitor.MonitorAction.Send(types::MonitorActionType::kPassed);
            return current_status() == 0x00;
        }));
    }
    void stop()
    {
        dtc_information.stop_find_service();
        dem.shutdown();
        monitor.StopOfferService();
    }
    std::uint8_t current_status(std::uint32_t number = dtc_number)
    {
        EXPECT_TRUE(nx::testing::eventually([&] { return dtc_information.is_service_available(); }));
        auto* client = dtc_information.get_proxy();
        if (client == nullptr) {
            return 0xFF;
        }
        auto answer = client->GetCurrentStatus(number);
        EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
        return answer.get().status;
    }

    oz::com::runtime::Component_singleton runtime{true, ""};
    Monitor_application monitor;
    foundation::Service_discovery<proxy::DTCInformationProxy> dtc_information;
    std::unique_ptr<Service_factory> factory = create_communication_service_factory();
    config::Setup_config builder{*factory};
    DEM dem;
};

TEST_F(Dem_communication_test, AMonitorResultReachesTheDtcThroughTheServices)
{
    start_dem();
    dtc_information.start_find_service("test/dtcinfo");
    EXPECT_EQ(current_status(), 0x50);
    monitor.OfferService();
    auto& proxy = *dem.objects().monitor_proxies.by_id.at(1);
    ASSERT_TRUE(nx::testing::eventually([&] { return proxy.is_monitor_available(); }));
    // The proxy subscribes once it found the service; a sample sent before
    // that is not delivered, so the application repeats its result.
    EXPECT_TRUE(nx::testing::eventually([&] {
        monitor.MonitorAction.Send(types::MonitorActionType::kFailed);
        return (current_status() & 0x01) != 0;
    }));

    // Switching DTC setting on again asks the application to report afresh.
    ASSERT_TRUE(dem.get_service_manager().control_dtc_settings(false).get());
    ASSERT_TRUE(dem.get_service_manager().control_dtc_settings(true).get());
    EXPECT_TRUE(nx::testing::eventually([&] {
        std::lock_guard lock(monitor.mutex);
        return std::find(monitor.reasons.begin(), monitor.reasons.end(), types::InitMonitorReasonType::kReenabled) !=
            monitor.reasons.end();
    }));
    dtc_information.stop_find_service();
    dem.shutdown();
    monitor.StopOfferService();
}

// An application that never answers InitMonitor holds a pool-1 worker only
// until the reply's time-out: retention, which waits for counted tasks, ends.
TEST_F(Dem_communication_test, AnUnansweredInitMonitorDoesNotHoldRetention)
{
    nx::testing::Log_capture log;
    start_dem();
    monitor.answer = false;
    monitor.OfferService();
    auto& proxy = *dem.objects().monitor_proxies.by_id.at(1);
    ASSERT_TRUE(nx::testing::eventually([&] { return proxy.is_monitor_available(); }));
    ASSERT_TRUE(dem.get_service_manager().control_dtc_settings(false).get());
    ASSERT_TRUE(dem.get_service_manager().control_dtc_settings(true).get());
    ASSERT_TRUE(nx::testing::eventually([&] {
        std::lock_guard lock(monitor.mutex);
        return !monitor.unanswered.empty();
    }));
    const auto started = std::chrono::steady_clock::now();
    dem.retention();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    dem.resume();
    // The call that timed out is logged when the next one goes out.
    EXPECT_TRUE(nx::testing::eventually([&] {
        EXPECT_TRUE(dem.get_service_manager().control_dtc_settings(false).get());
        EXPECT_TRUE(dem.get_service_manager().control_dtc_settings(true).get());
        std::this_thread::sleep_for(50ms);
        return log.contains_text("init_monitor: no reply within 2000 ms");
    }));
    dem.shutdown();
    monitor.StopOfferService();
}

// Each notification is read once and its samples go to every event of the
// proxy: a second event on the same monitor sees what the first one sees.
TEST_F(Dem_communication_test, TwoEventsOnOneMonitorBothTakeItsResults)
{
    constexpr std::uint32_t second_dtc = 0x654321;
    auto config = json::parse(section);
    config["diagnostic_trouble_code_uds"].push_back(
        {{"id", 2}, {"uds_dtc_value", second_dtc}, {"diagnostic_trouble_code_props_id", 1}});
    config["diagnostic_event"].push_back({{"id", 2},
                                          {"diagnostic_operation_cycle_id", 1},
                                          {"diagnostic_monitor_proxy_id", 1},
                                          {"diagnostic_trouble_code_uds_id", 2}});
    start_dem(config);
    connect_monitor();
    ASSERT_TRUE(nx::testing::eventually([&] { return current_status(second_dtc) == 0x00; }));

    for (int i = 0; i < 10; ++i) {
        monitor.MonitorAction.Send(types::MonitorActionType::kFailed);
    }
    EXPECT_TRUE(nx::testing::eventually(
        [&] { return (current_status() & 0x01) != 0 && (current_status(second_dtc) & 0x01) != 0; }));
    stop();
}

// A result sent while the DEM prepares for shutdown waits in the proxy, whose
// receive handler stays disarmed until it is read: resume reads it.
TEST_F(Dem_communication_test, AResultSentDuringRetentionIsTakenAfterResume)
{
    start_dem();
    connect_monitor();
    ASSERT_TRUE(nx::testing::eventually([&] {
        monitor.MonitorAction.Send(types::MonitorActionType::kFailed);
        return (current_status() & 0x01) != 0;
    }));

    {
        // Captured from before the retention: a failed result of the loop
        // above still on its way is ignored too and disarms the handler, so
        // its line may be the only one.
        nx::testing::Log_capture log;
        dem.retention();
        monitor.MonitorAction.Send(types::MonitorActionType::kPassed);
        ASSERT_TRUE(log.wait_for("DM->DEM monitor_action service ignored"));
    }
    dem.resume();
    EXPECT_TRUE(nx::testing::eventually([&] { return (current_status() & 0x01) == 0; }));
    stop();
}

// Captures and clear flushes run on pool 1: InitMonitor calls to an
// application that never answers must not hold its workers (four of them)
// for the reply's time-out of 2 s.
TEST_F(Dem_communication_test, ASilentMonitorHoldsNoWorkerOfPool1)
{
    constexpr std::size_t events = 5;
    auto config = json::parse(section);
    for (std::uint32_t id = 2; id <= events; ++id) {
        config["diagnostic_trouble_code_uds"].push_back(
            {{"id", id}, {"uds_dtc_value", 0x100000 + id}, {"diagnostic_trouble_code_props_id", 1}});
        config["diagnostic_event"].push_back({{"id", id},
                                              {"diagnostic_operation_cycle_id", 1},
                                              {"diagnostic_monitor_proxy_id", 1},
                                              {"diagnostic_trouble_code_uds_id", id}});
    }
    start_dem(config);
    monitor.answer = false;
    monitor.OfferService();
    auto& proxy = *dem.objects().monitor_proxies.by_id.at(1);
    ASSERT_TRUE(nx::testing::eventually([&] { return proxy.is_monitor_available(); }));
    ASSERT_TRUE(dem.get_service_manager().control_dtc_settings(false).get());
    ASSERT_TRUE(dem.get_service_manager().control_dtc_settings(true).get());
    ASSERT_TRUE(nx::testing::eventually([&] {
        std::lock_guard lock(monitor.mutex);
        return monitor.unanswered.size() >= events;
    }));
    const auto posted = std::chrono::steady_clock::now();
    std::promise<void> ran;
    dem.get_thread_pools().pool(1).post_task(Dem_task{task_id::drain, [&] { ran.set_value(); }, false});
    ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - posted, 1s) << "a pool-1 worker waited for the silent application";
    dem.shutdown();
    monitor.StopOfferService();
}

// At shutdown the DEM ends its subscription: a sample sent afterwards, which
// another subscriber of the monitor receives, reaches no handler of the DEM.
TEST_F(Dem_communication_test, AfterShutdownTheDemListensToNoMonitor)
{
    start_dem();
    connect_monitor();
    foundation::Service_discovery<proxy::DiagnosticMonitorProxy> observer;
    observer.start_find_service("test/monitor");
    ASSERT_TRUE(nx::testing::eventually([&] { return observer.is_service_available(); }));
    auto& action = observer.get_proxy()->MonitorAction;
    action.subscribe(1, 32);
    auto observed = [&](types::MonitorActionType wanted) {
        action.update();
        for (const auto& sample : action.get_cached_samples()) {
            if (sample && *sample == wanted) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(nx::testing::eventually([&] {
        monitor.MonitorAction.Send(types::MonitorActionType::kPassed);
        return observed(types::MonitorActionType::kPassed);
    }));
    // Once the DEM took this sample it has taken every earlier one: none is
    // on its way during the shutdown.
    monitor.MonitorAction.Send(types::MonitorActionType::kFailed);
    ASSERT_TRUE(nx::testing::eventually([&] { return (current_status() & 0x01) != 0; }));
    ASSERT_TRUE(nx::testing::eventually([&] { return observed(types::MonitorActionType::kFailed); }));
    dtc_information.stop_find_service();
    nx::testing::Log_capture log;
    dem.shutdown();

    // The DEM's handler would hear the first sample before the observer
    // got the second.
    for (const auto action : {types::MonitorActionType::kPassed, types::MonitorActionType::kFailed}) {
        monitor.MonitorAction.Send(action);
        ASSERT_TRUE(nx::testing::eventually([&] { return observed(action); }));
    }
    EXPECT_FALSE(log.contains_text("monitor_action service ignored"));
    action.unsubscribe();
    observer.stop_find_service();
    monitor.StopOfferService();
}

// What applications read and call on the DEM's other services: the event's
// status, DTC and debouncing; the conditions' states; the DTC setting and
// EnableControlDTC.
TEST_F(Dem_communication_test, TheEventConditionAndServerServicesAnswerOverTheRuntime)
{
    auto config = with_event_server_and_enable_condition();
    config["clear_condition_skeleton"] = json::parse(R"([{"id": 1, "port_instance_id": "test/clear"}])");
    config["diagnostic_clear_condition"] = json::parse(R"([{"id": 1, "clear_condition_skeleton_id": 1}])");
    start_dem(config);
    connect_monitor();

    Client<proxy::DiagnosticEventProxy> event("test/event");
    auto& diagnostic_event = event.found();
    EXPECT_EQ(answer_of(diagnostic_event.GetDTCOfEvent(types::DTCFormatType::kDTCFormatUDS)).dtc, dtc_number);
    EXPECT_EQ(answer_of(diagnostic_event.GetDTCOfEvent(types::DTCFormatType::kDTCFormatOBD)).dtc, 0U);
    EXPECT_EQ(answer_of(diagnostic_event.FaultDetectionCounter()).counter, 0);
    EXPECT_EQ(answer_of(diagnostic_event.GetDebouncingOfEvent()).debouncing_state, 0);
    EXPECT_TRUE(nx::testing::eventually([&] { return answer_of(diagnostic_event.EventStatus.Get()) == 0x00; }));
    monitor.MonitorAction.Send(types::MonitorActionType::kFailed);
    EXPECT_TRUE(nx::testing::eventually([&] { return answer_of(diagnostic_event.EventStatus.Get()) == 0x03; }));

    Client<enable_condition::proxy::EnableConditionProxy> enable("test/enable");
    EXPECT_FALSE(answer_of(enable.found().State.Get()));
    Client<clear_condition::proxy::ClearConditionProxy> clear("test/clear");
    EXPECT_FALSE(answer_of(clear.found().State.Get()));

    Client<proxy::DiagnosticServerProxy> server("test/server");
    auto& diagnostic_server = server.found();
    EXPECT_EQ(answer_of(diagnostic_server.ControlDTCStatus.Get()), types::ControlDtcStatusType::kDTCSettingOn);
    ASSERT_TRUE(dem.get_service_manager().control_dtc_settings(false).get());
    EXPECT_TRUE(nx::testing::eventually([&] {
        return answer_of(diagnostic_server.ControlDTCStatus.Get()) == types::ControlDtcStatusType::kDTCSettingOff;
    }));
    answer_of(diagnostic_server.EnableControlDTC());
    EXPECT_EQ(answer_of(diagnostic_server.ControlDTCStatus.Get()), types::ControlDtcStatusType::kDTCSettingOn);
    stop();
}

// Clients call the event manager's services at once from their own threads
// while monitor results change the statuses and DTC setting goes off and on:
// the method requests and field getters run on the runtime's threads, their
// reads on pool 0, the field updates on the pools. Every call is answered.
// Then the shutdown meets calls still coming: each ends (an answer or an
// error) within a bound, none is left waiting.
TEST_F(Dem_communication_test, ClientsAtOnceAreAnsweredWhileStatusesChangeAndEndedByTheShutdown)
{
    nx::testing::Log_capture log;
    auto config = with_event_server_and_enable_condition();
    start_dem(config);
    connect_monitor();

    std::atomic<bool> shut_down{false};
    std::atomic<int> answered{0};
    std::atomic<int> after_shutdown{0};
    // One client per thread; `call` makes one call and returns its future.
    auto client = [&](auto make_call) {
        return std::jthread([&, make_call]() mutable {
            int calls = 0;
            while (after_shutdown.load() < 20 && calls < 100000) {
                const bool late = shut_down.load();
                try {
                    // Once the service is withdrawn, the call itself throws.
                    auto answer = make_call();
                    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "a call is left waiting";
                    answer.get();
                    answered.fetch_add(1);
                } catch (...) {
                    EXPECT_TRUE(shut_down.load()) << "only the shutdown ends calls without an answer";
                }
                ++calls;
                if (late) {
                    after_shutdown.fetch_add(1);
                }
            }
        });
    };
    Client<proxy::DTCInformationProxy> information("test/dtcinfo");
    Client<proxy::DiagnosticEventProxy> event("test/event");
    Client<proxy::DiagnosticServerProxy> server("test/server");
    auto& dtcs = information.found();
    auto& diagnostic_event = event.found();
    auto& diagnostic_server = server.found();
    Client<enable_condition::proxy::EnableConditionProxy> enable("test/enable");
    auto& enable_condition = enable.found();
    Client<proxy::OperationCycleProxy> cycle("test/cycle");
    auto& operation_cycle = cycle.found();
    {
        std::vector<std::jthread> threads;
        threads.push_back(client([&] { return dtcs.GetCurrentStatus(dtc_number); }));
        threads.push_back(client([&] { return diagnostic_event.EventStatus.Get(); }));
        threads.push_back(client([&] { return diagnostic_event.GetDTCOfEvent(types::DTCFormatType::kDTCFormatUDS); }));
        threads.push_back(client([&] { return diagnostic_server.ControlDTCStatus.Get(); }));
        threads.push_back(client([&] { return diagnostic_server.EnableControlDTC(); }));
        threads.push_back(client([&] { return enable_condition.State.Get(); }));
        threads.push_back(client([&] { return operation_cycle.State.Get(); }));
        for (int round = 0; round < 20; ++round) {
            monitor.MonitorAction.Send(round % 2 == 0 ? types::MonitorActionType::kFailed
                                                      : types::MonitorActionType::kPassed);
            (void)dem.get_service_manager().control_dtc_settings(round % 3 != 0);
            std::this_thread::yield();
        }
        ASSERT_TRUE(nx::testing::eventually([&] { return answered.load() >= 200; }));
        shut_down = true;
        stop();
    }
    EXPECT_GE(after_shutdown.load(), 20);
}

// The event memory's own Clear is never granted: whatever DTC it names it
// answers the application error with reason 0, and the DTC stays failed.
TEST_F(Dem_communication_test, TheEventMemoryServiceRefusesEveryClear)
{
    start_dem();
    connect_monitor();
    ASSERT_TRUE(nx::testing::eventually([&] {
        monitor.MonitorAction.Send(types::MonitorActionType::kFailed);
        return (current_status() & 0x01) != 0;
    }));
    Client<proxy::DiagnosticEventMemoryProxy> memory("test/memory");
    auto& event_memory = memory.found();
    for (const std::uint32_t dtc : {dtc_number, 0xFFFFFFU, 0U}) {
        auto answer = event_memory.Clear(dtc);
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        try {
            answer.get();
            ADD_FAILURE() << "Clear of " << dtc << " was granted";
        } catch (const DiagnosticEventMemory::ClearFailedReason& refusal) {
            EXPECT_EQ(refusal.error_code(), 2);
            EXPECT_EQ(refusal.reason, 0);
            EXPECT_STREQ(refusal.what(), "DiagnosticEventMemory::ClearFailedReason::2");
        }
    }
    EXPECT_NE(current_status() & 0x01, 0);
    stop();
}

// A wrapper offers its instance only once every field it serves has what a
// client may ask of it; a refused offer is logged and leaves the instance
// unoffered, and a later complete offer is found.
TEST(Dem_service_wrappers, an_offer_waits_for_the_field_s_handlers_and_value)
{
    oz::com::runtime::Component_singleton runtime{true, ""};
    nx::testing::Log_capture log;
    auto factory = create_communication_service_factory();

    auto indicator = factory->create_indicator_wrapper(4, "test/lamp");
    indicator->create_skeleton();
    indicator->offer_service();
    EXPECT_TRUE(log.contains_text("Get handler enabled but not configured and Update not called; Method_id=0"));
    indicator->register_get_handler([] {
        nx::com::Promise<types::IndicatorStatusType> promise;
        promise.set_value(types::IndicatorStatusType{});
        return promise.get_future();
    });
    indicator->offer_service();
    EXPECT_TRUE(log.contains_text("Notify enabled but Update not called; Event_id=0"));
    indicator->update_indicator_status(0);
    indicator->offer_service();
    foundation::Service_discovery<proxy::IndicatorProxy> lamp;
    lamp.start_find_service("test/lamp");
    EXPECT_TRUE(nx::testing::eventually([&] { return lamp.is_service_available(); }));
    lamp.stop_find_service();
    indicator->stop_offer_service();

    auto clear = factory->create_condition_wrapper(Condition_service_kind::clear, 2, "test/clear_only");
    clear->create_skeleton();
    clear->register_get_handler([] {
        nx::com::Promise<bool> promise;
        promise.set_value(false);
        return promise.get_future();
    });
    EXPECT_TRUE(clear->update_state(true));
    clear->offer_service();
    EXPECT_TRUE(log.contains_text("Set handler enabled but not configured"));
}

// A DiagnosticServer offered before an event manager is attached to it:
// EnableControlDTC answers an error instead of success, since nothing
// switched DTC setting on.
TEST(Dem_service_wrappers, enable_control_dtc_with_nothing_attached_answers_an_error)
{
    oz::com::runtime::Component_singleton runtime{true, ""};
    auto factory = create_communication_service_factory();
    auto server = factory->create_diagnostic_server_wrapper("test/lone_server");
    server->create_skeleton();
    ASSERT_TRUE(server->update(types::ControlDtcStatusType::kDTCSettingOff));
    server->offer_service();
    {
        Client<proxy::DiagnosticServerProxy> client("test/lone_server");
        auto& lone = client.found();
        auto answer = lone.EnableControlDTC();
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_ANY_THROW(answer.get()) << "answered success with nothing to switch DTC setting on";
        EXPECT_EQ(answer_of(lone.ControlDTCStatus.Get()), types::ControlDtcStatusType::kDTCSettingOff);
    }
    server->stop_offer_service();
}

// Asking a monitor whose application is not there logs it and sends nothing.
TEST(Dem_service_wrappers, init_monitor_without_the_application_is_logged)
{
    oz::com::runtime::Component_singleton runtime{true, ""};
    nx::testing::Log_capture log;
    auto factory = create_communication_service_factory();
    Dem_thread_pool pool1;
    auto monitor = factory->create_monitor_proxy(1, "test/absent_monitor", pool1);
    monitor->start_discovery();
    EXPECT_FALSE(monitor->is_monitor_available());
    monitor->InitMonitor(0);
    EXPECT_TRUE(
        log.contains_text("Diagnostic_monitor_proxy_impl::init_monitor: Diagnostic monitor proxy does not exist"));
    EXPECT_TRUE(monitor->get_cached_samples().empty());
    monitor->stop_discovery();
}

// A DataElement proxy reads values of its own kind only: a handler of any
// other kind is not bound to it.
TEST(Dem_data_element_proxies, a_proxy_binds_only_handlers_of_its_own_kind)
{
    oz::com::runtime::Component_singleton runtime{true, ""};
    auto factory = create_communication_service_factory();
    Dem_thread_pool pool;
    External_data_element_handler_config config;
    config.id = 1;
    config.data_size = 1;
    External_data_element_data_type_handler<std::uint8_t> u8(config, 1);
    External_data_element_data_type_handler<std::uint16_t> u16(config, 1);
    External_data_element_data_type_handler<std::uint32_t> u32(config, 1);
    External_data_element_data_type_handler<std::vector<std::uint8_t>> bytes(config, 1);
    const auto binds = [&](Data_element_proxy& proxy) {
        return std::vector<bool>{proxy.bind(u8, pool), proxy.bind(u16, pool), proxy.bind(u32, pool),
                                 proxy.bind(bytes, pool)};
    };
    using Kind = Data_element_kind;
    const std::vector<std::pair<Kind, std::vector<bool>>> cases{
        {Kind::uint8, {true, false, false, false}},
        {Kind::uint16, {false, true, false, false}},
        {Kind::uint32, {false, false, true, false}},
        {Kind::vector_uint8, {false, false, false, true}},
    };
    for (const auto& [kind, expected] : cases) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto proxy = factory->create_data_element_proxy(1, "test/element", kind);
        EXPECT_EQ(proxy->kind(), kind);
        EXPECT_EQ(binds(*proxy), expected);
    }
}

// A DEM that came up without one of its services would look healthy while
// nobody reaches it: a skeleton that cannot be created fails the set-up.
TEST_F(Dem_communication_test, AServiceThatCannotBeCreatedFailsTheSetUp)
{
    struct Occupant final : skeleton::DTCInformationSkeleton {
        Occupant()
            : DTCInformationSkeleton(nx::com::runtime::Instance_id("test/dtcinfo"),
                                     oz::com::cpp_binding::Method_call_processing_mode::event)
        {}
        nx::com::Future<DTCInformation::GetCurrentStatus::Output> GetCurrentStatus(const std::uint32_t&) override
        {
            nx::com::Promise<DTCInformation::GetCurrentStatus::Output> promise;
            promise.set_value({});
            return promise.get_future();
        }
    } occupant; // holds the instance the DEM's DTCInformation would take
    dem.set_setup_config(&builder);
    dem.set_config(json::parse(section));
    EXPECT_FALSE(dem.is_initialized());
    EXPECT_NE(dem.get_initialization_error().find("no skeleton for port instance \"test/dtcinfo\""),
              std::string::npos)
        << dem.get_initialization_error();
    dem.shutdown();
}

// A DataElement application that comes and goes while captures read through
// its proxy: the runtime's find results change the proxy's discovery state
// on its own threads, the reads run on a pool. Every read ends, with the
// value or with the element's failure value, none waits past its bound.
TEST(Dem_data_element_proxies, reads_meet_the_service_coming_and_going)
{
    oz::com::runtime::Component_singleton runtime{true, ""};
    nx::testing::Log_capture log;
    struct Speed final : oz::dm::data_element_uint16::skeleton::DataElement_uint16Skeleton {
        Speed()
            : DataElement_uint16Skeleton(nx::com::runtime::Instance_id("test/speed"),
                                         oz::com::cpp_binding::Method_call_processing_mode::event)
        {}
        nx::com::Future<void> Cancel(const std::map<std::string, std::string>&) override
        {
            nx::com::Promise<void> promise;
            promise.set_value();
            return promise.get_future();
        }
        nx::com::Future<oz::dm::data_element_uint16::DataElement_uint16::Read::Output>
        Read(const std::map<std::string, std::string>&) override
        {
            nx::com::Promise<oz::dm::data_element_uint16::DataElement_uint16::Read::Output> promise;
            promise.set_value({0x1234});
            return promise.get_future();
        }
    } speed;
    auto factory = create_communication_service_factory();
    Dem_thread_pool pool;
    pool.start(4);
    External_data_element_data_type_handler<std::uint16_t> handler({.id = 1, .interface_type = 2}, 1);
    handler.set_timeout(200ms);
    auto proxy = factory->create_data_element_proxy(1, "test/speed", Data_element_kind::uint16);
    ASSERT_TRUE(proxy->bind(handler, pool));
    proxy->start_discovery();
    std::atomic<bool> reading{true};
    std::jthread application([&] {
        while (reading.load()) {
            speed.OfferService();
            std::this_thread::sleep_for(2ms);
            speed.StopOfferService();
            std::this_thread::sleep_for(1ms);
        }
    });
    int values = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (int round = 0; (round < nx::testing::rounds(300, 3000) || values < 5) &&
                        std::chrono::steady_clock::now() < deadline;
         ++round) {
        auto answer = handler.request_read({});
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "round " << round;
        foundation::serialize::Serialized_data out;
        if (!handler.get_read_result(answer, out)) {
            EXPECT_EQ(out.data, (std::vector<std::uint8_t>{0x12, 0x34}));
            ++values;
        } else {
            EXPECT_EQ(out.data, (std::vector<std::uint8_t>{0xFF, 0xFF}));
        }
    }
    reading = false;
    application.join();
    EXPECT_GE(values, 5) << "the service was never read while it was there";
    proxy->stop_discovery();
    pool.stop();
}

} // namespace
} // namespace oz::dm::dem
