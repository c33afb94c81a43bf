#include "pkg/session.h"

#include "ara/log/logging.h"
#include "ara/ucm/PackageManagement.h"
#include "service/service_error.h"

namespace ara::ucm {

Session::Session(std::uint32_t session_id, std::shared_ptr<Installer_configuration> config)
    : id(session_id), configuration(std::move(config))
{}

TransferStartResult Session::transfer_start(std::uint32_t, const std::string&, const std::string&)
{
    ara::log::LogError() << "Session " << id << ": package transfer is not available in this build";
    throw service::make_failure(1);
}

TransferDataResult Session::transfer_data(const std::vector<std::uint8_t>&, std::uint32_t)
{
    // No transfer can have been opened.
    throw service::make_failure(4);
}

TransferExitResult Session::transfer_exit()
{
    throw service::make_failure(4);
}

} // namespace ara::ucm
