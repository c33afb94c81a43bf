// Test-only program: an application with a diagnostic monitor, for the
// event manager's end-to-end test. Not installed.
//
//   dm_dem_monitor_application <daemon socket path>
//
// Offers DiagnosticMonitor instance "monitor1", which reports its current
// result every 100 ms the way a cyclic monitor does (and "monitor2" and
// "monitor3", which report the same), and DataElement_uint16
// instance "speed", which reads 0x1234. Commands on standard input, one a
// line:
//   failed | passed   the result reported from now on
//   quiet             report nothing
//   silent            "speed" answers no Read any more
//   hang              the monitors answer no InitMonitor any more (prints
//                     "hung")
//   end | start       end or start operation cycle instance "cycle"
// Prints "offered" once both instances are offered, "cycle <state>" with the
// state the cycle took, "init <reason>" for every InitMonitor, and what the
// DEM's notifiers send (decimal numbers): "dtc <number> <old> <new>"
// (DTCStatusChanged of DTCInformation "dtcinfo"), "entries <count>"
// (DiagnosticEventMemory "memory"), "indicator <status>" (Indicator "lamp"),
// "control <status>" (DiagnosticServer "server"). Ends at the end of its
// input.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/logging.h"
#include "nx/com/future.h"
#include "oz/com/cpp_binding/proxy/method_impl.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/data_element_uint16/DataElement_uint16.h"
#include "oz/dm/dem/DTCInformation.h"
#include "oz/dm/dem/DiagnosticEventMemory.h"
#include "oz/dm/dem/DiagnosticServer.h"
#include "oz/dm/dem/Indicator.h"
#include "oz/dm/dem/DiagnosticMonitor.h"
#include "oz/dm/dem/OperationCycle.h"
#include "oz/dm/foundation/service_discovery.h"

namespace {

using namespace std::chrono_literals;
using Meta = std::map<std::string, std::string>;
using oz::com::cpp_binding::Method_call_processing_mode;
using oz::dm::types::MonitorActionType;

std::mutex output_mutex;

void say(const std::string& line)
{
    std::lock_guard lock(output_mutex);
    std::cout << line << std::endl;
}

class Monitor final : public oz::dm::dem::skeleton::DiagnosticMonitorSkeleton {
public:
    explicit Monitor(const std::string& instance)
        : DiagnosticMonitorSkeleton(nx::com::runtime::Instance_id(instance), Method_call_processing_mode::event)
    {}
    nx::com::Future<void> InitMonitor(const oz::dm::types::InitMonitorReasonType& reason) override
    {
        say("init " + std::to_string(static_cast<int>(reason)));
        nx::com::Promise<void> promise;
        auto future = promise.get_future();
        if (hung) {
            // Never answered while the application runs.
            std::lock_guard lock(mutex);
            unanswered.push_back(std::move(promise));
        } else {
            promise.set_value();
        }
        return future;
    }
    std::atomic<bool> hung{false};

private:
    std::mutex mutex;
    std::vector<nx::com::Promise<void>> unanswered;
};

class Speed final : public oz::dm::data_element_uint16::skeleton::DataElement_uint16Skeleton {
public:
    Speed() : DataElement_uint16Skeleton(nx::com::runtime::Instance_id("speed"), Method_call_processing_mode::event) {}
    nx::com::Future<void> Cancel(const Meta&) override
    {
        nx::com::Promise<void> promise;
        promise.set_value();
        return promise.get_future();
    }
    nx::com::Future<oz::dm::data_element_uint16::DataElement_uint16::Read::Output> Read(const Meta&) override
    {
        nx::com::Promise<oz::dm::data_element_uint16::DataElement_uint16::Read::Output> promise;
        auto future = promise.get_future();
        if (silent) {
            // Never answered while the application runs.
            std::lock_guard lock(mutex);
            unanswered.push_back(std::move(promise));
        } else {
            promise.set_value({0x1234});
        }
        return future;
    }
    std::atomic<bool> silent{false};

private:
    std::mutex mutex;
    std::vector<nx::com::Promise<oz::dm::data_element_uint16::DataElement_uint16::Read::Output>> unanswered;
};

// Follows one notifier of a DEM service and prints each sample, in the form
// `print` gives it, once subscribed.
template <typename Proxy, typename Member, typename Print>
class Follower final : public oz::dm::foundation::Service_discovery<Proxy> {
public:
    Follower(Member member, Print print) : member(member), print(std::move(print)) {}

protected:
    void on_find_service_result(Proxy* proxy) override
    {
        if (proxy == nullptr || subscribed) {
            return;
        }
        subscribed = true;
        auto& notifier = proxy->*member;
        notifier.set_receive_handler([this, &notifier] {
            notifier.update();
            for (const auto& sample : notifier.get_cached_samples()) {
                if (sample) {
                    say(print(*sample));
                }
            }
        });
        notifier.subscribe(1, 16);
    }

private:
    Member member;
    Print print;
    bool subscribed = false;
};

template <typename Proxy, typename Member, typename Print>
std::unique_ptr<Follower<Proxy, Member, Print>> follow(const std::string& instance, Member member, Print print)
{
    auto follower = std::make_unique<Follower<Proxy, Member, Print>>(member, std::move(print));
    follower->start_find_service(instance);
    return follower;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <daemon socket path>\n", argv[0]);
        return 2;
    }
    ara::log::InitLogging("DEMA", "dem test application", ara::log::LogLevel::kWarn,
                          static_cast<ara::log::LogMode>(0));
    try {
        oz::com::runtime::Component_singleton runtime(argv[1], false);
        Monitor monitor("monitor1");
        monitor.OfferService();
        // Two more monitors for configurations with several events; they
        // report what the first one reports.
        Monitor second("monitor2");
        second.OfferService();
        Monitor third("monitor3");
        third.OfferService();
        Speed speed;
        speed.OfferService();
        oz::dm::foundation::Service_discovery<oz::dm::dem::proxy::OperationCycleProxy> cycle;
        cycle.start_find_service("cycle");
        using namespace oz::dm::dem::proxy;
        auto number = [](auto value) { return std::to_string(static_cast<unsigned>(value)); };
        auto dtcs = follow<DTCInformationProxy>("dtcinfo", &DTCInformationProxy::DTCStatusChanged,
                                                [number](const oz::dm::types::DTCStatusChangedType& change) {
                                                    return "dtc " + number(change.dtc) + " " +
                                                        number(change.old_status) + " " + number(change.new_status);
                                                });
        auto entries = follow<DiagnosticEventMemoryProxy>(
            "memory", &DiagnosticEventMemoryProxy::NumberOfStoredEventEntries,
            [number](std::uint32_t count) { return "entries " + number(count); });
        auto lamp = follow<IndicatorProxy>("lamp", &IndicatorProxy::IndicatorStatus,
                                           [number](auto status) { return "indicator " + number(status); });
        auto server = follow<DiagnosticServerProxy>("server", &DiagnosticServerProxy::ControlDTCStatus,
                                                    [number](auto status) { return "control " + number(status); });
        say("offered");

        std::atomic<int> result{-1};
        std::atomic<bool> running{true};
        std::thread reporter([&] {
            while (running) {
                if (const int current = result.load(); current >= 0) {
                    for (auto* each : {&monitor, &second, &third}) {
                        each->MonitorAction.Send(static_cast<MonitorActionType>(current));
                    }
                }
                std::this_thread::sleep_for(100ms);
            }
        });
        for (std::string command; std::getline(std::cin, command);) {
            if (command == "failed") {
                result = static_cast<int>(MonitorActionType::kFailed);
            } else if (command == "passed") {
                result = static_cast<int>(MonitorActionType::kPassed);
            } else if (command == "silent") {
                speed.silent = true;
            } else if (command == "hang") {
                for (auto* each : {&monitor, &second, &third}) {
                    each->hung = true;
                }
                say("hung");
            } else if (command == "quiet") {
                result = -1;
            } else if (command == "end" || command == "start") {
                if (!cycle.is_service_available()) {
                    say("cycle not found");
                    continue;
                }
                // The generated proxy offers no setter: the field's set
                // method is called the way the binding calls its getter.
                const oz::com::cpp_binding::proxy::Method_impl<oz::dm::dem::OperationCycle::State::Set, true,
                                                               std::uint8_t(const std::uint8_t&)>
                    setter(cycle.get_proxy()->port());
                auto set = setter(static_cast<std::uint8_t>(command == "end" ? 1 : 0));
                if (set.wait_for(5s) != std::future_status::ready) {
                    say("cycle no answer");
                    continue;
                }
                say("cycle " + std::to_string(static_cast<int>(set.get())));
            } else {
                say("unknown command " + command);
            }
        }
        running = false;
        reporter.join();
        dtcs->stop_find_service();
        entries->stop_find_service();
        lamp->stop_find_service();
        server->stop_find_service();
        cycle.stop_find_service();
        speed.StopOfferService();
        third.StopOfferService();
        second.StopOfferService();
        monitor.StopOfferService();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "dem test application: %s\n", failure.what());
        return 1;
    }
    return 0;
}
