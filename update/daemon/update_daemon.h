#pragma once

// The objects the daemon serves with, and the body of its service thread:
// usage reporting, offer, readiness, the wait for the end and the
// withdrawal.

#include <memory>

#include "daemon/installer_configuration.h"
#include "service/service_manager.h"
#include "service/ucm_service.h"

namespace ara::ucm::daemon {

class Update_daemon {
public:
    explicit Update_daemon(std::shared_ptr<Installer_configuration> configuration);

    // Returns when the daemon is to stop; throws what the offer throws.
    void run();

private:
    std::shared_ptr<service::Service_manager> manager;
    service::Ucm_service service;
};

} // namespace ara::ucm::daemon
