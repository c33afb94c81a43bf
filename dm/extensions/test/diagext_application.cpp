// Test-only program: the application side of every service that the four
// diagnostic extension plug-ins forward to, all under instance "diagext",
// for diagmand's end-to-end test of the plug-ins. Not installed.
//
//   diagext_application <daemon socket path> answer|fail|hang <calls file>
//
// answer: every output field is filled from the counter 01 02 03 ...
//         (a byte vector takes three bytes of it), so the expected UDS bytes
//         of an identifier are 01 up to its record length;
// fail:   every method fails with UDSServiceFailed carrying the codes
//         22 24 31 (one per method other than Cancel, in method id order);
// hang:   no method answers (until the program ends).
// Each call is appended to the calls file as one line: the identifier's
// namespace suffix, the method and the arguments in UDS byte order (hex),
// or "<suffix> Cancel". Prints "offered" once every service is offered and
// ends on SIGTERM or SIGINT.

#include <signal.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ara/log/logging.h"
#include "nx/com/future.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/extensions/forwarding.h"
#include "qzg/services/diag/d_2c60/DataIdentifier_TolmKeyList.h"
#include "qzg/services/diag/d_2c57/DataIdentifier_TolmMissingKeyHistory.h"
#include "qzg/services/diag/d_2c55/DataIdentifier_TolmTolmvin.h"
#include "qzg/services/diag/d_2c56/DataIdentifier_TolmTrainingCounter.h"
#include "qzg/services/diag/r_c00b/RoutineService_TolmCheckVerificationHash.h"
#include "qzg/services/diag/r_0648/RoutineService_TolmDebug.h"
#include "qzg/services/diag/r_c00c/RoutineService_TolmGetIdentityHash.h"
#include "qzg/services/diag/r_c00d/RoutineService_TolmGetPssHash.h"
#include "qzg/services/diag/r_c00f/RoutineService_TolmGetState.h"
#include "qzg/services/diag/r_c00a/RoutineService_TolmHandleDownloadcontainer.h"
#include "qzg/services/diag/r_0202/RoutineService_CheckMemory.h"
#include "qzg/services/diag/r_ff01/RoutineService_CheckProgrammingDependencies.h"
#include "qzg/services/diag/r_0203/RoutineService_CheckProgrammingPreconditions.h"
#include "qzg/services/diag/r_c00e/RoutineService_CheckUpdate.h"
#include "qzg/services/diag/r_ff00/RoutineService_EraseMemory.h"
#include "qzg/services/diag/r_c010/RoutineService_StartUpdate.h"
#include "qzg/services/diag/d_0174/DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis.h"
#include "qzg/services/diag/r_c005/RoutineService_LockProtectionOfVehicleDiagnosis.h"
#include "qzg/services/diag/r_c008/RoutineService_RequestDataOfProtectionOfVehicleDiagnosis.h"
#include "qzg/services/diag/r_c009/RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis.h"
#include "qzg/services/diag/r_c007/RoutineService_ResetProtectionOfVehicleDiagnosis.h"
#include "qzg/services/diag/r_c004/RoutineService_UnlockProtectionOfVehicleDiagnosis.h"
#include "qzg/services/diag/d_17f2/DataIdentifier_EMMCBudgetExceedance.h"
#include "qzg/services/diag/d_17f0/DataIdentifier_EMMCStatisticsAdaptive.h"

namespace {

using Meta = std::map<std::string, std::string>;
using Bytes = std::vector<std::uint8_t>;

enum class Mode { answer, fail, hang };

template <typename T>
void fill(T& value, std::uint8_t& counter)
{
    if constexpr (std::is_same_v<T, Bytes>) {
        value = {counter, static_cast<std::uint8_t>(counter + 1), static_cast<std::uint8_t>(counter + 2)};
        counter += 3;
    } else if constexpr (oz::dm::extensions::Is_byte_array<T>::value) {
        for (auto& byte : value) {
            byte = counter++;
        }
    } else {
        value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value = static_cast<T>(value << 8 | counter++);
        }
    }
}

class Behaviour {
public:
    Behaviour(Mode mode, const std::string& calls_path) : mode(mode), calls(calls_path, std::ios::app) {}
    ~Behaviour()
    {
        // Calls left hanging end with the program.
        std::lock_guard lock(mutex);
        for (auto& fail_pending : hanging) {
            fail_pending();
        }
    }

    template <typename Output, typename Failure, typename... Arguments>
    nx::com::Future<Output> answer(const std::string& call, const Arguments&... arguments)
    {
        Bytes bytes;
        oz::dm::extensions::Serialize writer(bytes);
        (oz::dm::extensions::write_field(writer, arguments), ...);
        note(call + " " + hex(bytes));
        auto promise = std::make_shared<nx::com::Promise<Output>>();
        auto future = promise->get_future();
        switch (mode) {
        case Mode::answer:
            if constexpr (std::is_void_v<Output>) {
                promise->set_value();
            } else {
                Output output;
                std::uint8_t counter = 1;
                std::apply([&](auto&... fields) { (fill(fields, counter), ...); }, Output::someip_members(output));
                promise->set_value(std::move(output));
            }
            break;
        case Mode::fail:
            promise->set_exception(std::make_exception_ptr(Failure(Bytes{0x22, 0x24, 0x31})));
            break;
        case Mode::hang: {
            std::lock_guard lock(mutex);
            hanging.push_back(
                [promise] { promise->set_exception(std::make_exception_ptr(std::runtime_error("application ends"))); });
            break;
        }
        }
        return future;
    }

    nx::com::Future<void> cancel(const std::string& service)
    {
        note(service + " Cancel");
        nx::com::Promise<void> promise;
        promise.set_value();
        return promise.get_future();
    }

private:
    static std::string hex(const Bytes& bytes)
    {
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (const auto byte : bytes) {
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
        }
        return text;
    }

    void note(const std::string& line)
    {
        std::lock_guard lock(mutex);
        calls << line << std::endl;
    }

    const Mode mode;
    std::mutex mutex;
    std::ofstream calls;
    std::vector<std::function<void()>> hanging;
};

class DataIdentifier_TolmKeyList_app final :
    public qzg::services::diag::d_2c60::skeleton::DataIdentifier_TolmKeyListSkeleton {
public:
    DataIdentifier_TolmKeyList_app(Behaviour& behaviour)
        : DataIdentifier_TolmKeyListSkeleton("diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("d_2c60"); }
    nx::com::Future<qzg::services::diag::d_2c60::DataIdentifier_TolmKeyList::Read::Output> Read(const Meta&) override
    {
        return behaviour.answer<qzg::services::diag::d_2c60::DataIdentifier_TolmKeyList::Read::Output,
                                qzg::services::diag::d_2c60::DataIdentifier_TolmKeyList::UDSServiceFailed>(
            "d_2c60 Read");
    }

private:
    Behaviour& behaviour;
};

class DataIdentifier_TolmMissingKeyHistory_app final :
    public qzg::services::diag::d_2c57::skeleton::DataIdentifier_TolmMissingKeyHistorySkeleton {
public:
    DataIdentifier_TolmMissingKeyHistory_app(Behaviour& behaviour)
        : DataIdentifier_TolmMissingKeyHistorySkeleton("diagext",
                                                       oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("d_2c57"); }
    nx::com::Future<qzg::services::diag::d_2c57::DataIdentifier_TolmMissingKeyHistory::Read::Output>
    Read(const Meta&) override
    {
        return behaviour.answer<qzg::services::diag::d_2c57::DataIdentifier_TolmMissingKeyHistory::Read::Output,
                                qzg::services::diag::d_2c57::DataIdentifier_TolmMissingKeyHistory::UDSServiceFailed>(
            "d_2c57 Read");
    }

private:
    Behaviour& behaviour;
};

class DataIdentifier_TolmTolmvin_app final :
    public qzg::services::diag::d_2c55::skeleton::DataIdentifier_TolmTolmvinSkeleton {
public:
    DataIdentifier_TolmTolmvin_app(Behaviour& behaviour)
        : DataIdentifier_TolmTolmvinSkeleton("diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("d_2c55"); }
    nx::com::Future<qzg::services::diag::d_2c55::DataIdentifier_TolmTolmvin::Read::Output> Read(const Meta&) override
    {
        return behaviour.answer<qzg::services::diag::d_2c55::DataIdentifier_TolmTolmvin::Read::Output,
                                qzg::services::diag::d_2c55::DataIdentifier_TolmTolmvin::UDSServiceFailed>(
            "d_2c55 Read");
    }

private:
    Behaviour& behaviour;
};

class DataIdentifier_TolmTrainingCounter_app final :
    public qzg::services::diag::d_2c56::skeleton::DataIdentifier_TolmTrainingCounterSkeleton {
public:
    DataIdentifier_TolmTrainingCounter_app(Behaviour& behaviour)
        : DataIdentifier_TolmTrainingCounterSkeleton("diagext",
                                                     oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("d_2c56"); }
    nx::com::Future<qzg::services::diag::d_2c56::DataIdentifier_TolmTrainingCounter::Read::Output>
    Read(const Meta&) override
    {
        return behaviour.answer<qzg::services::diag::d_2c56::DataIdentifier_TolmTrainingCounter::Read::Output,
                                qzg::services::diag::d_2c56::DataIdentifier_TolmTrainingCounter::UDSServiceFailed>(
            "d_2c56 Read");
    }

private:
    Behaviour& behaviour;
};

class RoutineService_TolmCheckVerificationHash_app final :
    public qzg::services::diag::r_c00b::skeleton::RoutineService_TolmCheckVerificationHashSkeleton {
public:
    RoutineService_TolmCheckVerificationHash_app(Behaviour& behaviour)
        : RoutineService_TolmCheckVerificationHashSkeleton("diagext",
                                                           oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_c00b"); }
    nx::com::Future<qzg::services::diag::r_c00b::RoutineService_TolmCheckVerificationHash::RequestResults::Output>
    RequestResults(const Meta&) override
    {
        return behaviour
            .answer<qzg::services::diag::r_c00b::RoutineService_TolmCheckVerificationHash::RequestResults::Output,
                    qzg::services::diag::r_c00b::RoutineService_TolmCheckVerificationHash::UDSServiceFailed>(
                "r_c00b RequestResults");
    }
    nx::com::Future<void> Start(const Meta&, const std::uint8_t& argument_1,
                                const std::array<std::uint8_t, 16>& argument_2) override
    {
        return behaviour
            .answer<void, qzg::services::diag::r_c00b::RoutineService_TolmCheckVerificationHash::UDSServiceFailed>(
                "r_c00b Start", argument_1, argument_2);
    }

private:
    Behaviour& behaviour;
};

class RoutineService_TolmDebug_app final :
    public qzg::services::diag::r_0648::skeleton::RoutineService_TolmDebugSkeleton {
public:
    RoutineService_TolmDebug_app(Behaviour& behaviour)
        : RoutineService_TolmDebugSkeleton("diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_0648"); }
    nx::com::Future<qzg::services::diag::r_0648::RoutineService_TolmDebug::RequestResults::Output>
    RequestResults(const Meta&) override
    {
        return behaviour.answer<qzg::services::diag::r_0648::RoutineService_TolmDebug::RequestResults::Output,
                                qzg::services::diag::r_0648::RoutineService_TolmDebug::UDSServiceFailed>(
            "r_0648 RequestResults");
    }
    nx::com::Future<void> Start(const Meta&, const std::uint8_t& argument_1,
                                const std::vector<std::uint8_t>& argument_2) override
    {
        return behaviour.answer<void, qzg::services::diag::r_0648::RoutineService_TolmDebug::UDSServiceFailed>(
            "r_0648 Start", argument_1, argument_2);
    }

private:
    Behaviour& behaviour;
};

class RoutineService_TolmGetIdentityHash_app final :
    public qzg::services::diag::r_c00c::skeleton::RoutineService_TolmGetIdentityHashSkeleton {
public:
    RoutineService_TolmGetIdentityHash_app(Behaviour& behaviour)
        : RoutineService_TolmGetIdentityHashSkeleton("diagext",
                                                     oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_c00c"); }
    nx::com::Future<qzg::services::diag::r_c00c::RoutineService_TolmGetIdentityHash::RequestResults::Output>
    RequestResults(const Meta&) override
    {
        return behaviour.answer<qzg::services::diag::r_c00c::RoutineService_TolmGetIdentityHash::RequestResults::Output,
                                qzg::services::diag::r_c00c::RoutineService_TolmGetIdentityHash::UDSServiceFailed>(
            "r_c00c RequestResults");
    }
    nx::com::Future<void> Start(const Meta&, const std::uint8_t& argument_1,
                                const std::array<std::uint8_t, 16>& argument_2) override
    {
        return behaviour
            .answer<void, qzg::services::diag::r_c00c::RoutineService_TolmGetIdentityHash::UDSServiceFailed>(
                "r_c00c Start", argument_1, argument_2);
    }

private:
    Behaviour& behaviour;
};

class RoutineService_TolmGetPssHash_app final :
    public qzg::services::diag::r_c00d::skeleton::RoutineService_TolmGetPssHashSkeleton {
public:
    RoutineService_TolmGetPssHash_app(Behaviour& behaviour)
        : RoutineService_TolmGetPssHashSkeleton("diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_c00d"); }
    nx::com::Future<qzg::services::diag::r_c00d::RoutineService_TolmGetPssHash::RequestResults::Output>
    RequestResults(const Meta&) override
    {
        return behaviour.answer<qzg::services::diag::r_c00d::RoutineService_TolmGetPssHash::RequestResults::Output,
                                qzg::services::diag::r_c00d::RoutineService_TolmGetPssHash::UDSServiceFailed>(
            "r_c00d RequestResults");
    }
    nx::com::Future<void> Start(const Meta&, const std::uint8_t& argument_1) override
    {
        return behaviour.answer<void, qzg::services::diag::r_c00d::RoutineService_TolmGetPssHash::UDSServiceFailed>(
            "r_c00d Start", argument_1);
    }

private:
    Behaviour& behaviour;
};

class RoutineService_TolmGetState_app final :
    public qzg::services::diag::r_c00f::skeleton::RoutineService_TolmGetStateSkeleton {
public:
    RoutineService_TolmGetState_app(Behaviour& behaviour)
        : RoutineService_TolmGetStateSkeleton("diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_c00f"); }
    nx::com::Future<qzg::services::diag::r_c00f::RoutineService_TolmGetState::RequestResults::Output>
    RequestResults(const Meta&) override
    {
        return behaviour.answer<qzg::services::diag::r_c00f::RoutineService_TolmGetState::RequestResults::Output,
                                qzg::services::diag::r_c00f::RoutineService_TolmGetState::UDSServiceFailed>(
            "r_c00f RequestResults");
    }
    nx::com::Future<void> Start(const Meta&, const std::uint8_t& argument_1) override
    {
        return behaviour.answer<void, qzg::services::diag::r_c00f::RoutineService_TolmGetState::UDSServiceFailed>(
            "r_c00f Start", argument_1);
    }

private:
    Behaviour& behaviour;
};

class RoutineService_TolmHandleDownloadcontainer_app final :
    public qzg::services::diag::r_c00a::skeleton::RoutineService_TolmHandleDownloadcontainerSkeleton {
public:
    RoutineService_TolmHandleDownloadcontainer_app(Behaviour& behaviour)
        : RoutineService_TolmHandleDownloadcontainerSkeleton("diagext",
                                                             oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_c00a"); }
    nx::com::Future<qzg::services::diag::r_c00a::RoutineService_TolmHandleDownloadcontainer::RequestResults::Output>
    RequestResults(const Meta&) override
    {
        return behaviour
            .answer<qzg::services::diag::r_c00a::RoutineService_TolmHandleDownloadcontainer::RequestResults::Output,
                    qzg::services::diag::r_c00a::RoutineService_TolmHandleDownloadcontainer::UDSServiceFailed>(
                "r_c00a RequestResults");
    }
    nx::com::Future<void> Start(const Meta&, const std::uint8_t& argument_1,
                                const std::vector<std::uint8_t>& argument_2) override
    {
        return behaviour
            .answer<void, qzg::services::diag::r_c00a::RoutineService_TolmHandleDownloadcontainer::UDSServiceFailed>(
                "r_c00a Start", argument_1, argument_2);
    }

private:
    Behaviour& behaviour;
};

class RoutineService_CheckMemory_app final :
    public qzg::services::diag::r_0202::skeleton::RoutineService_CheckMemorySkeleton {
public:
    RoutineService_CheckMemory_app(Behaviour& behaviour)
        : RoutineService_CheckMemorySkeleton("diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_0202"); }
    nx::com::Future<qzg::services::diag::r_0202::RoutineService_CheckMemory::Start::Output>
    Start(const Meta&, const std::vector<std::uint8_t>& argument_1) override
    {
        return behaviour.answer<qzg::services::diag::r_0202::RoutineService_CheckMemory::Start::Output,
                                qzg::services::diag::r_0202::RoutineService_CheckMemory::UDSServiceFailed>(
            "r_0202 Start", argument_1);
    }

private:
    Behaviour& behaviour;
};

class RoutineService_CheckProgrammingDependencies_app final :
    public qzg::services::diag::r_ff01::skeleton::RoutineService_CheckProgrammingDependenciesSkeleton {
public:
    RoutineService_CheckProgrammingDependencies_app(Behaviour& behaviour)
        : RoutineService_CheckProgrammingDependenciesSkeleton("diagext",
                                                              oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_ff01"); }
    nx::com::Future<qzg::services::diag::r_ff01::RoutineService_CheckProgrammingDependencies::Start::Output>
    Start(const Meta&) override
    {
        return behaviour
            .answer<qzg::services::diag::r_ff01::RoutineService_CheckProgrammingDependencies::Start::Output,
                    qzg::services::diag::r_ff01::RoutineService_CheckProgrammingDependencies::UDSServiceFailed>(
                "r_ff01 Start");
    }

private:
    Behaviour& behaviour;
};

class RoutineService_CheckProgrammingPreconditions_app final :
    public qzg::services::diag::r_0203::skeleton::RoutineService_CheckProgrammingPreconditionsSkeleton {
public:
    RoutineService_CheckProgrammingPreconditions_app(Behaviour& behaviour)
        : RoutineService_CheckProgrammingPreconditionsSkeleton(
              "diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_0203"); }
    nx::com::Future<qzg::services::diag::r_0203::RoutineService_CheckProgrammingPreconditions::Start::Output>
    Start(const Meta&) override
    {
        return behaviour
            .answer<qzg::services::diag::r_0203::RoutineService_CheckProgrammingPreconditions::Start::Output,
                    qzg::services::diag::r_0203::RoutineService_CheckProgrammingPreconditions::UDSServiceFailed>(
                "r_0203 Start");
    }

private:
    Behaviour& behaviour;
};

class RoutineService_CheckUpdate_app final :
    public qzg::services::diag::r_c00e::skeleton::RoutineService_CheckUpdateSkeleton {
public:
    RoutineService_CheckUpdate_app(Behaviour& behaviour)
        : RoutineService_CheckUpdateSkeleton("diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_c00e"); }
    nx::com::Future<qzg::services::diag::r_c00e::RoutineService_CheckUpdate::RequestResults::Output>
    RequestResults(const Meta&) override
    {
        return behaviour.answer<qzg::services::diag::r_c00e::RoutineService_CheckUpdate::RequestResults::Output,
                                qzg::services::diag::r_c00e::RoutineService_CheckUpdate::UDSServiceFailed>(
            "r_c00e RequestResults");
    }
    nx::com::Future<void> Start(const Meta&, const std::uint8_t& argument_1) override
    {
        return behaviour.answer<void, qzg::services::diag::r_c00e::RoutineService_CheckUpdate::UDSServiceFailed>(
            "r_c00e Start", argument_1);
    }
    nx::com::Future<void> Stop(const Meta&) override
    {
        return behaviour.answer<void, qzg::services::diag::r_c00e::RoutineService_CheckUpdate::UDSServiceFailed>(
            "r_c00e Stop");
    }

private:
    Behaviour& behaviour;
};

class RoutineService_EraseMemory_app final :
    public qzg::services::diag::r_ff00::skeleton::RoutineService_EraseMemorySkeleton {
public:
    RoutineService_EraseMemory_app(Behaviour& behaviour)
        : RoutineService_EraseMemorySkeleton("diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_ff00"); }
    nx::com::Future<qzg::services::diag::r_ff00::RoutineService_EraseMemory::Start::Output>
    Start(const Meta&, const std::uint8_t& argument_1, const std::uint8_t& argument_2) override
    {
        return behaviour.answer<qzg::services::diag::r_ff00::RoutineService_EraseMemory::Start::Output,
                                qzg::services::diag::r_ff00::RoutineService_EraseMemory::UDSServiceFailed>(
            "r_ff00 Start", argument_1, argument_2);
    }

private:
    Behaviour& behaviour;
};

class RoutineService_StartUpdate_app final :
    public qzg::services::diag::r_c010::skeleton::RoutineService_StartUpdateSkeleton {
public:
    RoutineService_StartUpdate_app(Behaviour& behaviour)
        : RoutineService_StartUpdateSkeleton("diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_c010"); }
    nx::com::Future<qzg::services::diag::r_c010::RoutineService_StartUpdate::RequestResults::Output>
    RequestResults(const Meta&) override
    {
        return behaviour.answer<qzg::services::diag::r_c010::RoutineService_StartUpdate::RequestResults::Output,
                                qzg::services::diag::r_c010::RoutineService_StartUpdate::UDSServiceFailed>(
            "r_c010 RequestResults");
    }
    nx::com::Future<void> Start(const Meta&, const std::uint8_t& argument_1, const std::uint8_t& argument_2,
                                const std::vector<std::uint8_t>& argument_3) override
    {
        return behaviour.answer<void, qzg::services::diag::r_c010::RoutineService_StartUpdate::UDSServiceFailed>(
            "r_c010 Start", argument_1, argument_2, argument_3);
    }
    nx::com::Future<void> Stop(const Meta&) override
    {
        return behaviour.answer<void, qzg::services::diag::r_c010::RoutineService_StartUpdate::UDSServiceFailed>(
            "r_c010 Stop");
    }

private:
    Behaviour& behaviour;
};

class DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis_app final :
    public qzg::services::diag::d_0174::skeleton::DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosisSkeleton {
public:
    DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis_app(Behaviour& behaviour)
        : DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosisSkeleton(
              "diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("d_0174"); }
    nx::com::Future<
        qzg::services::diag::d_0174::DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis::Read::Output>
    Read(const Meta&) override
    {
        return behaviour.answer<
            qzg::services::diag::d_0174::DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis::Read::Output,
            qzg::services::diag::d_0174::DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis::UDSServiceFailed>(
            "d_0174 Read");
    }

private:
    Behaviour& behaviour;
};

class RoutineService_LockProtectionOfVehicleDiagnosis_app final :
    public qzg::services::diag::r_c005::skeleton::RoutineService_LockProtectionOfVehicleDiagnosisSkeleton {
public:
    RoutineService_LockProtectionOfVehicleDiagnosis_app(Behaviour& behaviour)
        : RoutineService_LockProtectionOfVehicleDiagnosisSkeleton(
              "diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_c005"); }
    nx::com::Future<qzg::services::diag::r_c005::RoutineService_LockProtectionOfVehicleDiagnosis::Start::Output>
    Start(const Meta&) override
    {
        return behaviour
            .answer<qzg::services::diag::r_c005::RoutineService_LockProtectionOfVehicleDiagnosis::Start::Output,
                    qzg::services::diag::r_c005::RoutineService_LockProtectionOfVehicleDiagnosis::UDSServiceFailed>(
                "r_c005 Start");
    }

private:
    Behaviour& behaviour;
};

class RoutineService_RequestDataOfProtectionOfVehicleDiagnosis_app final :
    public qzg::services::diag::r_c008::skeleton::RoutineService_RequestDataOfProtectionOfVehicleDiagnosisSkeleton {
public:
    RoutineService_RequestDataOfProtectionOfVehicleDiagnosis_app(Behaviour& behaviour)
        : RoutineService_RequestDataOfProtectionOfVehicleDiagnosisSkeleton(
              "diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_c008"); }
    nx::com::Future<
        qzg::services::diag::r_c008::RoutineService_RequestDataOfProtectionOfVehicleDiagnosis::Start::Output>
    Start(const Meta&, const std::uint8_t& argument_1) override
    {
        return behaviour.answer<
            qzg::services::diag::r_c008::RoutineService_RequestDataOfProtectionOfVehicleDiagnosis::Start::Output,
            qzg::services::diag::r_c008::RoutineService_RequestDataOfProtectionOfVehicleDiagnosis::UDSServiceFailed>(
            "r_c008 Start", argument_1);
    }

private:
    Behaviour& behaviour;
};

class RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis_app final :
    public qzg::services::diag::r_c009::skeleton::
        RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosisSkeleton {
public:
    RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis_app(Behaviour& behaviour)
        : RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosisSkeleton(
              "diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_c009"); }
    nx::com::Future<
        qzg::services::diag::r_c009::RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis::Start::Output>
    Start(const Meta&, const std::uint8_t& argument_1) override
    {
        return behaviour.answer<
            qzg::services::diag::r_c009::RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis::Start::Output,
            qzg::services::diag::r_c009::RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis::
                UDSServiceFailed>("r_c009 Start", argument_1);
    }

private:
    Behaviour& behaviour;
};

class RoutineService_ResetProtectionOfVehicleDiagnosis_app final :
    public qzg::services::diag::r_c007::skeleton::RoutineService_ResetProtectionOfVehicleDiagnosisSkeleton {
public:
    RoutineService_ResetProtectionOfVehicleDiagnosis_app(Behaviour& behaviour)
        : RoutineService_ResetProtectionOfVehicleDiagnosisSkeleton(
              "diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_c007"); }
    nx::com::Future<qzg::services::diag::r_c007::RoutineService_ResetProtectionOfVehicleDiagnosis::Start::Output>
    Start(const Meta&, const std::vector<std::uint8_t>& argument_1) override
    {
        return behaviour
            .answer<qzg::services::diag::r_c007::RoutineService_ResetProtectionOfVehicleDiagnosis::Start::Output,
                    qzg::services::diag::r_c007::RoutineService_ResetProtectionOfVehicleDiagnosis::UDSServiceFailed>(
                "r_c007 Start", argument_1);
    }

private:
    Behaviour& behaviour;
};

class RoutineService_UnlockProtectionOfVehicleDiagnosis_app final :
    public qzg::services::diag::r_c004::skeleton::RoutineService_UnlockProtectionOfVehicleDiagnosisSkeleton {
public:
    RoutineService_UnlockProtectionOfVehicleDiagnosis_app(Behaviour& behaviour)
        : RoutineService_UnlockProtectionOfVehicleDiagnosisSkeleton(
              "diagext", oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("r_c004"); }
    nx::com::Future<qzg::services::diag::r_c004::RoutineService_UnlockProtectionOfVehicleDiagnosis::Start::Output>
    Start(const Meta&, const std::vector<std::uint8_t>& argument_1) override
    {
        return behaviour
            .answer<qzg::services::diag::r_c004::RoutineService_UnlockProtectionOfVehicleDiagnosis::Start::Output,
                    qzg::services::diag::r_c004::RoutineService_UnlockProtectionOfVehicleDiagnosis::UDSServiceFailed>(
                "r_c004 Start", argument_1);
    }

private:
    Behaviour& behaviour;
};

class DataIdentifier_EMMCBudgetExceedance_app final :
    public qzg::services::diag::d_17f2::skeleton::DataIdentifier_EMMCBudgetExceedanceSkeleton {
public:
    DataIdentifier_EMMCBudgetExceedance_app(Behaviour& behaviour)
        : DataIdentifier_EMMCBudgetExceedanceSkeleton("diagext",
                                                      oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("d_17f2"); }
    nx::com::Future<qzg::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance::Read::Output>
    Read(const Meta&) override
    {
        return behaviour.answer<qzg::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance::Read::Output,
                                qzg::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed>(
            "d_17f2 Read");
    }

private:
    Behaviour& behaviour;
};

class DataIdentifier_EMMCStatisticsAdaptive_app final :
    public qzg::services::diag::d_17f0::skeleton::DataIdentifier_EMMCStatisticsAdaptiveSkeleton {
public:
    DataIdentifier_EMMCStatisticsAdaptive_app(Behaviour& behaviour)
        : DataIdentifier_EMMCStatisticsAdaptiveSkeleton("diagext",
                                                        oz::com::cpp_binding::Method_call_processing_mode::event),
          behaviour(behaviour)
    {}
    nx::com::Future<void> Cancel(const Meta&) override { return behaviour.cancel("d_17f0"); }
    nx::com::Future<qzg::services::diag::d_17f0::DataIdentifier_EMMCStatisticsAdaptive::Read::Output>
    Read(const Meta&) override
    {
        return behaviour.answer<qzg::services::diag::d_17f0::DataIdentifier_EMMCStatisticsAdaptive::Read::Output,
                                qzg::services::diag::d_17f0::DataIdentifier_EMMCStatisticsAdaptive::UDSServiceFailed>(
            "d_17f0 Read");
    }

private:
    Behaviour& behaviour;
};

} // namespace

int main(int argc, char** argv)
{
    const std::map<std::string, Mode> modes{{"answer", Mode::answer}, {"fail", Mode::fail}, {"hang", Mode::hang}};
    if (argc != 4 || !modes.contains(argv[2])) {
        std::fprintf(stderr, "usage: %s <daemon socket path> answer|fail|hang <calls file>\n", argv[0]);
        return 2;
    }
    ara::log::InitLogging("DEXT", "diagext test application", ara::log::LogLevel::kWarn,
                          static_cast<ara::log::LogMode>(0));
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    try {
        oz::com::runtime::Component_singleton runtime(argv[1], false);
        Behaviour behaviour(modes.at(argv[2]), argv[3]);
        DataIdentifier_TolmKeyList_app DataIdentifier_TolmKeyList_service(behaviour);
        DataIdentifier_TolmMissingKeyHistory_app DataIdentifier_TolmMissingKeyHistory_service(behaviour);
        DataIdentifier_TolmTolmvin_app DataIdentifier_TolmTolmvin_service(behaviour);
        DataIdentifier_TolmTrainingCounter_app DataIdentifier_TolmTrainingCounter_service(behaviour);
        RoutineService_TolmCheckVerificationHash_app RoutineService_TolmCheckVerificationHash_service(behaviour);
        RoutineService_TolmDebug_app RoutineService_TolmDebug_service(behaviour);
        RoutineService_TolmGetIdentityHash_app RoutineService_TolmGetIdentityHash_service(behaviour);
        RoutineService_TolmGetPssHash_app RoutineService_TolmGetPssHash_service(behaviour);
        RoutineService_TolmGetState_app RoutineService_TolmGetState_service(behaviour);
        RoutineService_TolmHandleDownloadcontainer_app RoutineService_TolmHandleDownloadcontainer_service(behaviour);
        RoutineService_CheckMemory_app RoutineService_CheckMemory_service(behaviour);
        RoutineService_CheckProgrammingDependencies_app RoutineService_CheckProgrammingDependencies_service(behaviour);
        RoutineService_CheckProgrammingPreconditions_app RoutineService_CheckProgrammingPreconditions_service(
            behaviour);
        RoutineService_CheckUpdate_app RoutineService_CheckUpdate_service(behaviour);
        RoutineService_EraseMemory_app RoutineService_EraseMemory_service(behaviour);
        RoutineService_StartUpdate_app RoutineService_StartUpdate_service(behaviour);
        DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis_app
            DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis_service(behaviour);
        RoutineService_LockProtectionOfVehicleDiagnosis_app RoutineService_LockProtectionOfVehicleDiagnosis_service(
            behaviour);
        RoutineService_RequestDataOfProtectionOfVehicleDiagnosis_app
            RoutineService_RequestDataOfProtectionOfVehicleDiagnosis_service(behaviour);
        RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis_app
            RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis_service(behaviour);
        RoutineService_ResetProtectionOfVehicleDiagnosis_app RoutineService_ResetProtectionOfVehicleDiagnosis_service(
            behaviour);
        RoutineService_UnlockProtectionOfVehicleDiagnosis_app RoutineService_UnlockProtectionOfVehicleDiagnosis_service(
            behaviour);
        DataIdentifier_EMMCBudgetExceedance_app DataIdentifier_EMMCBudgetExceedance_service(behaviour);
        DataIdentifier_EMMCStatisticsAdaptive_app DataIdentifier_EMMCStatisticsAdaptive_service(behaviour);
        DataIdentifier_TolmKeyList_service.OfferService();
        DataIdentifier_TolmMissingKeyHistory_service.OfferService();
        DataIdentifier_TolmTolmvin_service.OfferService();
        DataIdentifier_TolmTrainingCounter_service.OfferService();
        RoutineService_TolmCheckVerificationHash_service.OfferService();
        RoutineService_TolmDebug_service.OfferService();
        RoutineService_TolmGetIdentityHash_service.OfferService();
        RoutineService_TolmGetPssHash_service.OfferService();
        RoutineService_TolmGetState_service.OfferService();
        RoutineService_TolmHandleDownloadcontainer_service.OfferService();
        RoutineService_CheckMemory_service.OfferService();
        RoutineService_CheckProgrammingDependencies_service.OfferService();
        RoutineService_CheckProgrammingPreconditions_service.OfferService();
        RoutineService_CheckUpdate_service.OfferService();
        RoutineService_EraseMemory_service.OfferService();
        RoutineService_StartUpdate_service.OfferService();
        DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis_service.OfferService();
        RoutineService_LockProtectionOfVehicleDiagnosis_service.OfferService();
        RoutineService_RequestDataOfProtectionOfVehicleDiagnosis_service.OfferService();
        RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis_service.OfferService();
        RoutineService_ResetProtectionOfVehicleDiagnosis_service.OfferService();
        RoutineService_UnlockProtectionOfVehicleDiagnosis_service.OfferService();
        DataIdentifier_EMMCBudgetExceedance_service.OfferService();
        DataIdentifier_EMMCStatisticsAdaptive_service.OfferService();
        std::cout << "offered" << std::endl;
        int signal = 0;
        sigwait(&stop_signals, &signal);
        DataIdentifier_TolmKeyList_service.StopOfferService();
        DataIdentifier_TolmMissingKeyHistory_service.StopOfferService();
        DataIdentifier_TolmTolmvin_service.StopOfferService();
        DataIdentifier_TolmTrainingCounter_service.StopOfferService();
        RoutineService_TolmCheckVerificationHash_service.StopOfferService();
        RoutineService_TolmDebug_service.StopOfferService();
        RoutineService_TolmGetIdentityHash_service.StopOfferService();
        RoutineService_TolmGetPssHash_service.StopOfferService();
        RoutineService_TolmGetState_service.StopOfferService();
        RoutineService_TolmHandleDownloadcontainer_service.StopOfferService();
        RoutineService_CheckMemory_service.StopOfferService();
        RoutineService_CheckProgrammingDependencies_service.StopOfferService();
        RoutineService_CheckProgrammingPreconditions_service.StopOfferService();
        RoutineService_CheckUpdate_service.StopOfferService();
        RoutineService_EraseMemory_service.StopOfferService();
        RoutineService_StartUpdate_service.StopOfferService();
        DataIdentifier_UnlockStatusOfProtectionOfVehicleDiagnosis_service.StopOfferService();
        RoutineService_LockProtectionOfVehicleDiagnosis_service.StopOfferService();
        RoutineService_RequestDataOfProtectionOfVehicleDiagnosis_service.StopOfferService();
        RoutineService_RequestLoggingDataOfProtectionOfVehicleDiagnosis_service.StopOfferService();
        RoutineService_ResetProtectionOfVehicleDiagnosis_service.StopOfferService();
        RoutineService_UnlockProtectionOfVehicleDiagnosis_service.StopOfferService();
        DataIdentifier_EMMCBudgetExceedance_service.StopOfferService();
        DataIdentifier_EMMCStatisticsAdaptive_service.StopOfferService();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "diagext application: %s\n", failure.what());
        return 1;
    }
    return 0;
}
