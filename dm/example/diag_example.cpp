// diag_example: the application side of diagmand's sample configuration
// (dm/yrd_dm.json), for trying diagmand by hand with tools/uds_request.py.
//
//   diag_example <daemon socket path>
//
// Offers, over the communication runtime:
// - DiagnosticMonitor "dem/DiagnosticMonitor/sample", the monitor of the
//   sample event (DTC 0x123456): it reports its result every 500 ms, passed
//   until a tester writes 01 to DID 0xFD00, failed from then on until 00 is
//   written;
// - GenericUDSService "dcm/GenericUDSService/example": DID 0xF190 reads the
//   VIN, DID 0xFD00 reads and writes that simulated fault (one byte, 00 or
//   01);
// - SecurityAccess "dcm/SecurityAccess/level1": a fresh random seed of four
//   bytes per request; the key is the seed with every bit inverted (each
//   byte XOR 0xFF), and one key is compared per seed;
// - the DIDs that the extension plug-ins libdiagext_keys, libdiagext_protect
//   and libdiagext_emmc forward (instance "diagext"), with fixed values, and
//   routine 0x0202 (CheckMemory) of libdiagext_flash, which always succeeds.
// Prints "offered" once everything is offered and "fault failed" or
// "fault passed" when the simulated fault changes; ends on SIGTERM or
// SIGINT.

#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ara/log/logging.h"
#include "nx/com/future.h"
#include "oz/com/reachability/daemon_reachability.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/dem/DiagnosticMonitor.h"
#include "oz/dm/genericuds/GenericUDSService.h"
#include "oz/dm/securityaccess/SecurityAccess.h"
#include "qzg/services/diag/d_0174/DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis.h"
#include "qzg/services/diag/d_17f0/DataIdentifier_EMMCStatisticsAdaptive.h"
#include "qzg/services/diag/d_17f2/DataIdentifier_EMMCBudgetExceedance.h"
#include "qzg/services/diag/d_2c55/DataIdentifier_TolmTolmvin.h"
#include "qzg/services/diag/d_2c56/DataIdentifier_TolmTrainingCounter.h"
#include "qzg/services/diag/d_2c57/DataIdentifier_TolmMissingKeyHistory.h"
#include "qzg/services/diag/d_2c60/DataIdentifier_TolmKeyList.h"
#include "qzg/services/diag/r_0202/RoutineService_CheckMemory.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Meta = std::map<std::string, std::string>;
using oz::com::cpp_binding::Method_call_processing_mode;
using oz::dm::types::UDSResponseCodeType;

// The same VIN as the DoIP section of the sample configuration announces.
constexpr char vin[] = "WDD1234567890ABCD";
constexpr std::uint16_t vin_did = 0xF190;
constexpr std::uint16_t fault_did = 0xFD00;

std::mutex output_mutex;

void say(const std::string& line)
{
    std::lock_guard lock(output_mutex);
    std::cout << line << std::endl;
}

template <typename T>
nx::com::Future<T> ready(T value)
{
    nx::com::Promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

nx::com::Future<void> done()
{
    nx::com::Promise<void> promise;
    promise.set_value();
    return promise.get_future();
}

template <typename T, typename Error>
nx::com::Future<T> refused(Error error)
{
    nx::com::Promise<T> promise;
    promise.set_exception(std::make_exception_ptr(std::move(error)));
    return promise.get_future();
}

// The sample event's monitor. Only its own thread sends, so the runtime's
// threads that change the result never send concurrently with it.
class Monitor final : public oz::dm::dem::skeleton::DiagnosticMonitorSkeleton {
public:
    Monitor()
        : DiagnosticMonitorSkeleton(nx::com::runtime::Instance_id("dem/DiagnosticMonitor/sample"),
                                    Method_call_processing_mode::event)
    {}
    ~Monitor() override { stop_reporting(); }

    nx::com::Future<void> InitMonitor(const oz::dm::types::InitMonitorReasonType&) override
    {
        // The result is reported again at the next cycle anyway.
        return done();
    }

    void start_reporting()
    {
        reporter = std::thread([this] {
            std::unique_lock lock(mutex);
            while (!stopping) {
                const auto action =
                    failed ? oz::dm::types::MonitorActionType::kFailed : oz::dm::types::MonitorActionType::kPassed;
                lock.unlock();
                MonitorAction.Send(action);
                lock.lock();
                changed.wait_for(lock, 500ms, [this] { return stopping || report_now; });
                report_now = false;
            }
        });
    }

    void stop_reporting()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (reporter.joinable()) {
            reporter.join();
        }
    }

    void set_failed(bool now_failed)
    {
        {
            std::lock_guard lock(mutex);
            if (failed == now_failed) {
                return;
            }
            failed = now_failed;
            report_now = true;
        }
        changed.notify_all();
        say(now_failed ? "fault failed" : "fault passed");
    }

    bool is_failed()
    {
        std::lock_guard lock(mutex);
        return failed;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool failed = false;
    bool report_now = false;
    bool stopping = false;
    std::thread reporter;
};

using oz::dm::genericuds::GenericUDSService;

// The application's DIDs: requests arrive as the DID followed, for a write,
// by the record; a read answers the DID followed by the record.
class Example_dids final : public oz::dm::genericuds::skeleton::GenericUDSServiceSkeleton {
public:
    explicit Example_dids(Monitor& monitor)
        : GenericUDSServiceSkeleton("dcm/GenericUDSService/example", Method_call_processing_mode::event),
          monitor(monitor)
    {}

    nx::com::Future<void> Cancel(const Meta&) override { return done(); }

    nx::com::Future<GenericUDSService::HandleMessage::Output> HandleMessage(const std::uint8_t& sid,
                                                                           const Bytes& request, const Meta&) override
    {
        using Output = GenericUDSService::HandleMessage::Output;
        const std::optional<std::uint16_t> did =
            request.size() >= 2 ? std::optional<std::uint16_t>(request[0] << 8 | request[1]) : std::nullopt;
        if (sid == 0x22 && did == vin_did && request.size() == 2) {
            Bytes answer = request;
            answer.insert(answer.end(), vin, vin + sizeof(vin) - 1);
            return ready(Output{answer});
        }
        if (sid == 0x22 && did == fault_did && request.size() == 2) {
            Bytes answer = request;
            answer.push_back(monitor.is_failed() ? 1 : 0);
            return ready(Output{answer});
        }
        if (sid == 0x2E && did == fault_did && request.size() == 3) {
            if (request[2] > 1) {
                return refused<Output>(GenericUDSService::UDSServiceFailed(UDSResponseCodeType::kRequestOutOfRange));
            }
            monitor.set_failed(request[2] == 1);
            return ready(Output{});
        }
        return refused<Output>(GenericUDSService::UDSServiceFailed(UDSResponseCodeType::kRequestOutOfRange));
    }

private:
    Monitor& monitor;
};

using oz::dm::securityaccess::SecurityAccess;

class Level_1_access final : public oz::dm::securityaccess::skeleton::SecurityAccessSkeleton {
public:
    Level_1_access() : SecurityAccessSkeleton("dcm/SecurityAccess/level1", Method_call_processing_mode::event) {}

    nx::com::Future<void> Cancel(const Meta&) override
    {
        std::lock_guard lock(mutex);
        seed.clear();
        return done();
    }

    nx::com::Future<SecurityAccess::GetSeed::Output> GetSeed(const Bytes&, const Meta&) override
    {
        std::lock_guard lock(mutex);
        seed.assign(4, 0);
        for (auto& byte : seed) {
            byte = static_cast<std::uint8_t>(random());
        }
        return ready(SecurityAccess::GetSeed::Output{seed});
    }

    nx::com::Future<SecurityAccess::CompareKey::Output> CompareKey(const Bytes& key, const Meta&) override
    {
        std::lock_guard lock(mutex);
        bool valid = !seed.empty() && key.size() == seed.size();
        for (std::size_t i = 0; valid && i < key.size(); ++i) {
            valid = key[i] == static_cast<std::uint8_t>(seed[i] ^ 0xFF);
        }
        seed.clear();
        return ready(SecurityAccess::CompareKey::Output{valid ? oz::dm::types::KeyCompareResultType::kKeyValid
                                                              : oz::dm::types::KeyCompareResultType::kKeyInvalid});
    }

private:
    std::mutex mutex;
    std::random_device random;
    Bytes seed;
};

// A DID that a plug-in forwards, answering one fixed record.
template <typename Skeleton, typename Interface>
class Fixed_did final : public Skeleton {
public:
    using Output = typename Interface::Read::Output;
    explicit Fixed_did(Output value) : Skeleton("diagext", Method_call_processing_mode::event), value(std::move(value))
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return done(); }
    nx::com::Future<Output> Read(const Meta&) override { return ready(value); }

private:
    const Output value;
};

namespace diag = qzg::services::diag;

class Check_memory final : public diag::r_0202::skeleton::RoutineService_CheckMemorySkeleton {
public:
    Check_memory() : RoutineService_CheckMemorySkeleton("diagext", Method_call_processing_mode::event) {}
    nx::com::Future<void> Cancel(const Meta&) override { return done(); }
    nx::com::Future<diag::r_0202::RoutineService_CheckMemory::Start::Output> Start(const Meta&, const Bytes&) override
    {
        // 0: the memory is correct.
        return ready(diag::r_0202::RoutineService_CheckMemory::Start::Output{0});
    }
};

std::array<std::uint8_t, 17> vin_array()
{
    std::array<std::uint8_t, 17> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(vin[i]);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <daemon socket path>\n", argv[0]);
        return 2;
    }
    ara::log::InitLogging("DEXA", "diagmand example application", ara::log::LogLevel::kWarn,
                          static_cast<ara::log::LogMode>(0));
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // The runtime ends the process when it cannot reach its registry; a
    // person learns why instead.
    if (const auto reason = oz::com::reachability::registry_unreachable("uds://" + std::string(argv[1]));
        !reason.empty()) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 1;
    }
    try {
        oz::com::runtime::Component_singleton runtime(argv[1], false);
        Monitor monitor;
        Example_dids dids(monitor);
        Level_1_access access;
        Fixed_did<diag::d_2c60::skeleton::DataIdentifier_TolmKeyListSkeleton, diag::d_2c60::DataIdentifier_TolmKeyList>
            key_list({2, 1, Bytes{0xA1, 0xA2}});
        Fixed_did<diag::d_2c57::skeleton::DataIdentifier_TolmMissingKeyHistorySkeleton,
                  diag::d_2c57::DataIdentifier_TolmMissingKeyHistory>
            missing_key_history({0, 0, Bytes{}});
        Fixed_did<diag::d_2c56::skeleton::DataIdentifier_TolmTrainingCounterSkeleton,
                  diag::d_2c56::DataIdentifier_TolmTrainingCounter>
            training_counter({1, 0x0003});
        Fixed_did<diag::d_2c55::skeleton::DataIdentifier_TolmTolmvinSkeleton, diag::d_2c55::DataIdentifier_TolmTolmvin>
            key_vin({1, vin_array()});
        Fixed_did<diag::d_0174::skeleton::DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosisSkeleton,
                  diag::d_0174::DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis>
            unlock_status({0, 0, 0, 1});
        Fixed_did<diag::d_17f0::skeleton::DataIdentifier_EMMCStatisticsAdaptiveSkeleton,
                  diag::d_17f0::DataIdentifier_EMMCStatisticsAdaptive>
            emmc_statistics({1, Bytes{0x00, 0x10}});
        Fixed_did<diag::d_17f2::skeleton::DataIdentifier_EMMCBudgetExceedanceSkeleton,
                  diag::d_17f2::DataIdentifier_EMMCBudgetExceedance>
            emmc_budget({0});
        Check_memory check_memory;

        monitor.OfferService();
        monitor.start_reporting();
        dids.OfferService();
        access.OfferService();
        key_list.OfferService();
        missing_key_history.OfferService();
        training_counter.OfferService();
        key_vin.OfferService();
        unlock_status.OfferService();
        emmc_statistics.OfferService();
        emmc_budget.OfferService();
        check_memory.OfferService();
        say("offered");

        int signal = 0;
        sigwait(&stop_signals, &signal);
        check_memory.StopOfferService();
        emmc_budget.StopOfferService();
        emmc_statistics.StopOfferService();
        unlock_status.StopOfferService();
        key_vin.StopOfferService();
        training_counter.StopOfferService();
        missing_key_history.StopOfferService();
        key_list.StopOfferService();
        access.StopOfferService();
        dids.StopOfferService();
        monitor.stop_reporting();
        monitor.StopOfferService();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "diag_example: %s\n", failure.what());
        return 1;
    }
    return 0;
}
