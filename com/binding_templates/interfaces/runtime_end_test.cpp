// Bindings that outlive the runtime's last holder, as a program's objects do
// when they are declared before it: a skeleton, a proxy subscribed to its
// event and a find go afterwards without waiting for good for a loop that
// runs no more, and without reaching pools that are gone. In a fresh process,
// so that a wait for good ends at its limit.

#include <memory>
#include <string>
#include <vector>

#include "nx/testing/fresh_process.h"
#include "oz/dm/dem/DTCInformation.h"
#include "test_support.h"

namespace oz::com::binding_test {
namespace {

using oz::com::cpp_binding::Method_call_processing_mode;
using oz::dm::dem::proxy::DTCInformationProxy;

struct Outliving_provider final : oz::dm::dem::skeleton::DTCInformationSkeleton {
    using DTCInformationSkeleton::DTCInformationSkeleton;
    nx::com::Future<oz::dm::dem::DTCInformation::GetCurrentStatus::Output> GetCurrentStatus(const std::uint32_t&) override
    {
        return ready_future(oz::dm::dem::DTCInformation::GetCurrentStatus::Output{0x2F});
    }
};

TEST(Runtime_end, bindings_that_outlive_the_runtime_go_without_waiting_for_it)
{
    const auto problem = nx::testing::run_in_fresh_process(
        [] {
            std::unique_ptr<Outliving_provider> provider;
            std::unique_ptr<DTCInformationProxy> proxy;
            oz::com::cpp_binding::Find_service_handle find;
            {
                oz::com::runtime::Component_singleton runtime{true, ""};
                provider = std::make_unique<Outliving_provider>("dtc", Method_call_processing_mode::event);
                provider->OfferService();
                proxy = std::make_unique<DTCInformationProxy>(find_one<DTCInformationProxy>("dtc"));
                proxy->DTCStatusChanged.subscribe(0, 5);
                find = DTCInformationProxy::start_find_service([](std::vector<DTCInformationProxy::Handle_type>) {},
                                                               "dtc");
            }
            DTCInformationProxy::stop_find_service(std::move(find));
            proxy.reset();
            provider.reset();
            return std::string();
        },
        std::chrono::seconds(60));
    EXPECT_EQ(problem, "");
}

} // namespace
} // namespace oz::com::binding_test
