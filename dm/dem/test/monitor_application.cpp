// Test-only program: an application with a diagnostic monitor, for the
// event manager's end-to-end test. Not installed.
//
//   dm_dem_monitor_application <daemon socket path>
//
// Offers DiagnosticMonitor instance "monitor1", which reports its current
// result every 100 ms the way a cyclic monitor does, and DataElement_uint16
// instance "speed", which reads 0x1234. Commands on standard input, one a
// line:
//   failed | passed   the result reported from now on
//   quiet             report nothing
//   end | start       end or start operation cycle instance "cycle"
// Prints "offered" once both instances are offered, "cycle <state>" with the
// state the cycle took, "init <reason>" for every InitMonitor, and
// "dtc <number> <old> <new>" for every DTCStatusChanged of DTCInformation
// instance "dtcinfo" (decimal numbers). Ends at the end of its input or on
// SIGTERM.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ara/log/logging.h"
#include "nx/com/future.h"
#include "oz/com/cpp_binding/proxy/method_impl.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/data_element_uint16/DataElement_uint16.h"
#include "oz/dm/dem/DTCInformation.h"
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
    Monitor() : DiagnosticMonitorSkeleton(nx::com::runtime::Instance_id("monitor1"), Method_call_processing_mode::event)
    {}
    nx::com::Future<void> InitMonitor(const oz::dm::types::InitMonitorReasonType& reason) override
    {
        say("init " + std::to_string(static_cast<int>(reason)));
        nx::com::Promise<void> promise;
        promise.set_value();
        return promise.get_future();
    }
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
        promise.set_value({0x1234});
        return promise.get_future();
    }
};

// Follows DTCInformation and prints its status changes once subscribed.
class Dtc_listener final : public oz::dm::foundation::Service_discovery<oz::dm::dem::proxy::DTCInformationProxy> {
protected:
    void on_find_service_result(oz::dm::dem::proxy::DTCInformationProxy* proxy) override
    {
        if (proxy == nullptr || subscribed) {
            return;
        }
        subscribed = true;
        proxy->DTCStatusChanged.set_receive_handler([proxy] {
            proxy->DTCStatusChanged.update();
            for (const auto& sample : proxy->DTCStatusChanged.get_cached_samples()) {
                if (sample) {
                    say("dtc " + std::to_string(sample->dtc) + " " + std::to_string(sample->old_status) + " " +
                        std::to_string(sample->new_status));
                }
            }
        });
        proxy->DTCStatusChanged.subscribe(1, 16);
    }

private:
    bool subscribed = false;
};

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
        Monitor monitor;
        monitor.OfferService();
        Speed speed;
        speed.OfferService();
        oz::dm::foundation::Service_discovery<oz::dm::dem::proxy::OperationCycleProxy> cycle;
        cycle.start_find_service("cycle");
        Dtc_listener dtcs;
        dtcs.start_find_service("dtcinfo");
        say("offered");

        std::atomic<int> result{-1};
        std::atomic<bool> running{true};
        std::thread reporter([&] {
            while (running) {
                if (const int current = result.load(); current >= 0) {
                    monitor.MonitorAction.Send(static_cast<MonitorActionType>(current));
                }
                std::this_thread::sleep_for(100ms);
            }
        });
        for (std::string command; std::getline(std::cin, command);) {
            if (command == "failed") {
                result = static_cast<int>(MonitorActionType::kFailed);
            } else if (command == "passed") {
                result = static_cast<int>(MonitorActionType::kPassed);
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
        dtcs.stop_find_service();
        cycle.stop_find_service();
        speed.StopOfferService();
        monitor.StopOfferService();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "dem test application: %s\n", failure.what());
        return 1;
    }
    return 0;
}
