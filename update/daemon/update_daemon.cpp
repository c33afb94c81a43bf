/*
 * Runs the service from offer to withdrawal on the calling thread, which sleeps in
 * wait_for_termination() in between. Readiness is reported only once the offer has returned; an
 * exception from the offer skips the wait and the withdrawal.
 */
#include "daemon/update_daemon.h"

#include <csignal>

#include "ara/log/logging.h"
#include "daemon/termination.h"
#include "nx/persistency/reporting.h"
#include "oz/plk/startup/startup.h"
#include "service/usage_reporting.h"

namespace ara::ucm::daemon {

namespace {

// The reporter goes with the service thread, also when the offer fails.
struct Reporting_scope {
    Reporting_scope()
    {
        Io_stats::get_instance().set_reporting(
            std::make_shared<report::Per_reporting<nx::persistency::proxy::reportingProxy>>("ucm"));
    }
    ~Reporting_scope() { Io_stats::get_instance().reset(); }
};

} // namespace

// The class declares manager before service, so it is already built when the service takes it.
Update_daemon::Update_daemon(std::shared_ptr<Installer_configuration> configuration)
    : manager(service::create_service_manager(std::move(configuration))), service(manager, "ucm")
{}

void Update_daemon::run()
{
    // Declared first so that it is destroyed last, after StopOfferService().
    const Reporting_scope reporting;
    service.OfferService();
    ara::log::LogInfo() << "Ucm_service is started";
    oz::plk::startup::report_ready();
    // A blocked signal that arrived during the offer is still pending and ends the wait at once.
    install_signal_handlers({SIGINT, SIGTERM});
    wait_for_termination();
    remove_signal_handlers();
    service.StopOfferService();
    ara::log::LogInfo() << "Ucm_service is stopped";
}

} // namespace ara::ucm::daemon
