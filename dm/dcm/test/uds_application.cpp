// Test-only program: an application that serves UDS services through
// GenericUDSService instance "uds_application", for diagmand's end-to-end
// test. Not installed.
//
//   dm_dcm_uds_application <daemon socket path>
//
// Service 0xBA answers at once with its request data; 0xBB answers after
// the first data byte times 100 ms; 0xBC refuses with 0x22. As the provider
// of data identifiers it answers a read (0x22) with the DID followed by
// "VIN" and accepts every write (0x2E). SecurityAccess instance
// "security_access_1" gives the seed 11 22 33 44, takes the key EE DD and
// refuses the key DE AD with the application error 0x35.
// ServiceValidation instance "validation" refuses a request whose second
// byte is 0x66 with 0x22 and accepts every other; it prints
// "validate <request hex>" for each Validate and "confirmation <status>"
// for each Confirmation. DataElement_uint8 instance "level" reads 7.
// Prints "offered" once all instances are offered and ends on SIGTERM or
// SIGINT.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/logging.h"
#include "nx/com/future.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/data_element_uint8/DataElement_uint8.h"
#include "oz/dm/genericuds/GenericUDSService.h"
#include "oz/dm/securityaccess/SecurityAccess.h"
#include "oz/dm/servicevalidation/ServiceValidation.h"

namespace {

using oz::dm::genericuds::GenericUDSService;
using Bytes = std::vector<std::uint8_t>;
using Meta = std::map<std::string, std::string>;
using Output = GenericUDSService::HandleMessage::Output;

class Uds_application final : public oz::dm::genericuds::skeleton::GenericUDSServiceSkeleton {
public:
    using GenericUDSServiceSkeleton::GenericUDSServiceSkeleton;
    ~Uds_application() override
    {
        std::lock_guard lock(mutex);
        for (auto& answer : answers) {
            answer.wait();
        }
    }

    nx::com::Future<void> Cancel(const Meta&) override
    {
        nx::com::Promise<void> promise;
        promise.set_value();
        return promise.get_future();
    }

    nx::com::Future<Output> HandleMessage(const std::uint8_t& sid, const Bytes& request, const Meta&) override
    {
        auto promise = std::make_shared<nx::com::Promise<Output>>();
        auto future = promise->get_future();
        if (sid == 0xBC) {
            promise->set_exception(std::make_exception_ptr(
                GenericUDSService::UDSServiceFailed(oz::dm::types::UDSResponseCodeType::kConditionsNotCorrect)));
        } else if (sid == 0xBB) {
            const int delay = request.empty() ? 0 : request[0];
            std::lock_guard lock(mutex);
            answers.push_back(std::async(std::launch::async, [promise, request, delay] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100 * delay));
                promise->set_value(Output{request});
            }));
        } else if (sid == 0x22) {
            Bytes answer = request;
            answer.insert(answer.end(), {'V', 'I', 'N'});
            promise->set_value(Output{answer});
        } else if (sid == 0x2E) {
            promise->set_value(Output{});
        } else {
            promise->set_value(Output{request});
        }
        return future;
    }

private:
    std::mutex mutex;
    std::vector<std::future<void>> answers;
};

using oz::dm::securityaccess::SecurityAccess;

class Security_access_application final : public oz::dm::securityaccess::skeleton::SecurityAccessSkeleton {
public:
    using SecurityAccessSkeleton::SecurityAccessSkeleton;

    nx::com::Future<void> Cancel(const Meta&) override
    {
        nx::com::Promise<void> promise;
        promise.set_value();
        return promise.get_future();
    }
    nx::com::Future<SecurityAccess::GetSeed::Output> GetSeed(const Bytes&, const Meta&) override
    {
        nx::com::Promise<SecurityAccess::GetSeed::Output> promise;
        promise.set_value({Bytes{0x11, 0x22, 0x33, 0x44}});
        return promise.get_future();
    }
    nx::com::Future<SecurityAccess::CompareKey::Output> CompareKey(const Bytes& key, const Meta&) override
    {
        nx::com::Promise<SecurityAccess::CompareKey::Output> promise;
        if (key == Bytes{0xDE, 0xAD}) {
            // A wrong key reported as an application error.
            promise.set_exception(std::make_exception_ptr(
                SecurityAccess::UDSServiceFailed(oz::dm::types::UDSResponseCodeType::kInvalidKey,
                                                 oz::dm::types::UDSResponseCodeType::kInvalidKey)));
            return promise.get_future();
        }
        promise.set_value({key == Bytes{0xEE, 0xDD} ? oz::dm::types::KeyCompareResultType::kKeyValid
                                                    : oz::dm::types::KeyCompareResultType::kKeyInvalid});
        return promise.get_future();
    }
};

using oz::dm::servicevalidation::ServiceValidation;

// Prints whole lines only: calls arrive on several runtime threads.
void print_line(const std::string& line)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << line << std::endl;
}

class Validation_application final : public oz::dm::servicevalidation::skeleton::ServiceValidationSkeleton {
public:
    using ServiceValidationSkeleton::ServiceValidationSkeleton;

    nx::com::Future<void> Validate(const Bytes& request, const Meta&) override
    {
        std::string hex;
        for (const auto byte : request) {
            constexpr char digits[] = "0123456789abcdef";
            hex += digits[byte >> 4];
            hex += digits[byte & 0x0F];
        }
        print_line("validate " + hex);
        nx::com::Promise<void> promise;
        if (request.size() > 1 && request[1] == 0x66) {
            promise.set_exception(std::make_exception_ptr(
                ServiceValidation::UDSServiceFailed(oz::dm::types::UDSResponseCodeType::kConditionsNotCorrect)));
        } else {
            promise.set_value();
        }
        return promise.get_future();
    }
    nx::com::Future<void> Confirmation(const oz::dm::types::ConfirmationStatusType& status, const Meta&) override
    {
        print_line("confirmation " + std::to_string(static_cast<int>(status)));
        nx::com::Promise<void> promise;
        promise.set_value();
        return promise.get_future();
    }
};

using oz::dm::data_element_uint8::DataElement_uint8;

class Level_application final : public oz::dm::data_element_uint8::skeleton::DataElement_uint8Skeleton {
public:
    using DataElement_uint8Skeleton::DataElement_uint8Skeleton;

    nx::com::Future<void> Cancel(const Meta&) override
    {
        nx::com::Promise<void> promise;
        promise.set_value();
        return promise.get_future();
    }
    nx::com::Future<DataElement_uint8::Read::Output> Read(const Meta&) override
    {
        nx::com::Promise<DataElement_uint8::Read::Output> promise;
        promise.set_value({7});
        return promise.get_future();
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <daemon socket path>\n", argv[0]);
        return 2;
    }
    ara::log::InitLogging("UDSA", "uds test application", ara::log::LogLevel::kWarn, static_cast<ara::log::LogMode>(0));
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    try {
        oz::com::runtime::Component_singleton runtime(argv[1], false);
        Uds_application application("uds_application", oz::com::cpp_binding::Method_call_processing_mode::event);
        application.OfferService();
        Security_access_application security_access("security_access_1",
                                                    oz::com::cpp_binding::Method_call_processing_mode::event);
        security_access.OfferService();
        Validation_application validation("validation", oz::com::cpp_binding::Method_call_processing_mode::event);
        validation.OfferService();
        Level_application level("level", oz::com::cpp_binding::Method_call_processing_mode::event);
        level.OfferService();
        print_line("offered");
        int signal = 0;
        sigwait(&stop_signals, &signal);
        level.StopOfferService();
        validation.StopOfferService();
        security_access.StopOfferService();
        application.StopOfferService();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "uds application: %s\n", failure.what());
        return 1;
    }
    return 0;
}
