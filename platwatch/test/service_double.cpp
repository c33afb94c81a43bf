// A stand-in for the services the monitor watches, for its tests: offers
// the update manager's PackageManagement ("ucm") or the diagnostic
// manager's OperationCycle ("dm") through the registry named by
// NX_ARASVCBROKERD until SIGTERM. GetVersions answers two clusters; the
// other methods answer nothing useful, the monitor never calls them.
//
//   platwatch_service_double ucm|dm
//   platwatch_service_double kvs-set <storage> <key> <unsigned value>
//
// The second form stores one value through the key-value storage library
// (configured by ara_PM.json in the working folder) and exits.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "ara/log/logging.h"
#include "ara/per/key_value_storage.h"
#include "ara/ucm/PackageManagement.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/dem/OperationCycle.h"

namespace {

// The runtime's default endpoint, or the registry socket named by
// NX_ARASVCBROKERD (the singleton itself does not look at the variable).
std::string daemon_endpoint()
{
    const char* path = std::getenv("NX_ARASVCBROKERD");
    if (path == nullptr) {
        return "";
    }
    return std::string(std::getenv("NX_ARACOM_ABSTRACT_UDS") != nullptr ? "auds://" : "uds://") + path;
}

std::atomic<bool> stop_requested{false};
extern "C" void on_signal(int) { stop_requested.store(true); }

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

class Package_management final : public ara::ucm::skeleton::PackageManagementSkeleton {
public:
    using PackageManagementSkeleton::PackageManagementSkeleton;
    using PM = ara::ucm::PackageManagement;

    nx::com::Future<void> CancelUpdate(const std::uint32_t&) override { return done(); }
    nx::com::Future<void> Close(const std::uint32_t&) override { return done(); }
    nx::com::Future<void> CommitUpdate(const std::uint32_t&) override { return done(); }
    nx::com::Future<PM::GetExecutables::Output> GetExecutables(const std::string&) override
    {
        return ready(PM::GetExecutables::Output{});
    }
    nx::com::Future<PM::GetInstallationResult::Output> GetInstallationResult(const std::uint32_t&) override
    {
        return ready(PM::GetInstallationResult::Output{});
    }
    nx::com::Future<PM::GetLog::Output> GetLog(const std::uint32_t&) override { return ready(PM::GetLog::Output{}); }
    nx::com::Future<PM::GetProgress::Output> GetProgress(const std::uint32_t&) override
    {
        return ready(PM::GetProgress::Output{});
    }
    nx::com::Future<PM::GetVersions::Output> GetVersions() override
    {
        PM::GetVersions::Output output;
        output.versions = {{"base", "1.2.3", {}}, {"apps", "4.5.6", {}}};
        return ready(std::move(output));
    }
    nx::com::Future<void> InstallUpdate(const std::uint32_t&) override { return done(); }
    nx::com::Future<void> SetLogLevel(const std::uint32_t&, const std::uint8_t&) override { return done(); }
    nx::com::Future<PM::Start::Output> Start() override { return ready(PM::Start::Output{}); }
    nx::com::Future<PM::TransferData::Output> TransferData(const std::uint32_t&, const std::vector<std::uint8_t>&,
                                                           const std::uint32_t&) override
    {
        return ready(PM::TransferData::Output{});
    }
    nx::com::Future<PM::TransferExit::Output> TransferExit(const std::uint32_t&) override
    {
        return ready(PM::TransferExit::Output{});
    }
    nx::com::Future<PM::TransferStart::Output> TransferStart(const std::uint32_t&, const std::uint32_t&) override
    {
        return ready(PM::TransferStart::Output{});
    }
};

template <typename Skeleton>
int serve(Skeleton& skeleton)
{
    skeleton.OfferService();
    std::printf("offering\n");
    std::fflush(stdout);
    while (!stop_requested.load()) {
        ::usleep(20000);
    }
    skeleton.StopOfferService();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind == "kvs-set" && argc == 5) {
        ara::log::InitLogging("PWSD", "monitor test double", ara::log::LogLevel::kWarn, ara::log::LogMode::kConsole);
        try {
            ara::per::KeyValueStorage storage(argv[2]);
            storage.SetValue(argv[3], ara::per::KvsType(static_cast<unsigned int>(std::stoul(argv[4]))));
            storage.SyncToStorage();
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
            return 1;
        }
    }
    if (kind != "ucm" && kind != "dm") {
        std::fprintf(stderr, "usage: %s ucm|dm | kvs-set <storage> <key> <value>\n", argv[0]);
        return 2;
    }
    ::signal(SIGTERM, on_signal);
    ::signal(SIGINT, on_signal);
    ara::log::InitLogging("PWSD", "monitor test double", ara::log::LogLevel::kWarn, ara::log::LogMode::kConsole);
    try {
        oz::com::runtime::Component_singleton runtime(false, daemon_endpoint());
        if (kind == "ucm") {
            Package_management service("1", oz::com::cpp_binding::Method_call_processing_mode::event);
            service.CurrentStatus.Update(ara::ucm::events::CurrentStatusEventDataType::READY);
            return serve(service);
        }
        oz::dm::dem::skeleton::OperationCycleSkeleton service("1",
                                                              oz::com::cpp_binding::Method_call_processing_mode::event);
        service.State.Update(1);
        // Nobody sets the state here; a set only answers the value kept.
        service.State.RegisterSetHandler([](const std::uint8_t&) { return ready<std::uint8_t>(1); });
        return serve(service);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
}
