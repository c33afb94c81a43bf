/*
 * Offers two middleware services, one taking reports of written bytes and one handing out
 * statistics, and answers both from one shared Statistics_keeper. Com_services owns the runtime
 * and both service objects: start_runtime comes first, then offer, then withdraw, then release. An
 * incoming call lands in a service object, which passes its keeper reference to a free function of
 * the namespace and returns the result as a future. Calls may overlap, so the keeper is the state
 * they share.
 */
#include "com_services.h"

#include <memory>
#include <utility>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"
#include "oz/com/runtime/component_singleton.h"

namespace persistency {

namespace {

// Calls of one method may run at once on the runtime's provider pool.
constexpr auto processing_mode = oz::com::cpp_binding::Method_call_processing_mode::event;

class Com_services : public Service_offer_if {
public:
    // Works after an explicit withdraw and release too, or when nothing was offered: null pointers
    // are skipped.
    ~Com_services() override
    {
        withdraw();
        release();
    }

    void start_runtime(const std::string& com_socket_name) override
    {
        runtime = std::make_unique<oz::com::runtime::Component_singleton>(com_socket_name, false);
    }

    void offer(Statistics_keeper& keeper, const std::string& instance_id) override
    {
        // The service object holds a plain reference to the keeper, so the caller's keeper has to
        // live until withdraw has run.
        reporting = std::make_unique<Pkgmand_reporting_interface>(instance_id, processing_mode, keeper);
        reporting->OfferService();
        statistics = std::make_unique<statistics_interface>(instance_id, processing_mode, keeper);
        statistics->OfferService();
    }

    void withdraw() noexcept override
    {
        // StopOfferService never throws; it also stops the dispatcher, so no
        // call reaches the keeper afterwards.
        if (statistics) {
            statistics->StopOfferService();
        }
        if (reporting) {
            reporting->StopOfferService();
        }
    }

    void release() noexcept override
    {
        // The service objects go before the runtime they were offered through. All three pointers
        // are null afterwards, so a later withdraw does nothing.
        statistics.reset();
        reporting.reset();
        runtime.reset();
    }

private:
    std::unique_ptr<oz::com::runtime::Component_singleton> runtime;
    std::unique_ptr<Pkgmand_reporting_interface> reporting;
    std::unique_ptr<statistics_interface> statistics;
};

} // namespace

Pkgmand_reporting_interface::Pkgmand_reporting_interface(nx::com::runtime::Instance_id instance,
                                                         oz::com::cpp_binding::Method_call_processing_mode mode,
                                                         Statistics_keeper& keeper_)
    : reportingSkeleton(std::move(instance), mode), keeper(keeper_)
{}

Pkgmand_reporting_interface::~Pkgmand_reporting_interface() = default;

nx::com::Future<nx::persistency::reporting::report_bytes_written::Output>
Pkgmand_reporting_interface::report_bytes_written(const std::string& id, const std::uint64_t& bytes)
{
    nx::com::Promise<nx::persistency::reporting::report_bytes_written::Output> answer;
    // The work is done right here on the calling thread; the future returned below is already
    // ready.
    answer.set_value({persistency::report_bytes_written(keeper, id, bytes)});
    return answer.get_future();
}

statistics_interface::statistics_interface(nx::com::runtime::Instance_id instance,
                                           oz::com::cpp_binding::Method_call_processing_mode mode,
                                           Statistics_keeper& keeper_)
    : statisticsSkeleton(std::move(instance), mode), keeper(keeper_)
{}

statistics_interface::~statistics_interface() = default;

nx::com::Future<nx::persistency::statistics::get_KVS_statistics::Output> statistics_interface::get_KVS_statistics()
{
    nx::com::Promise<nx::persistency::statistics::get_KVS_statistics::Output> answer;
    answer.set_value({persistency::get_KVS_statistics(keeper)});
    return answer.get_future();
}

std::unique_ptr<Service_offer_if> create_com_service_offer() { return std::make_unique<Com_services>(); }

} // namespace persistency
