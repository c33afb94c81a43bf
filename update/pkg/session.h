#pragma once

// One update session as the session control sees it: an id and the three
// transfer operations. Package streaming is not part of this build: the
// stand-in refuses every transfer with an application error instead of
// pretending to have stored a package.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ara/ucm/types.h"

namespace ara::ucm {

class Installer_configuration;

class Session {
public:
    Session(std::uint32_t id, std::shared_ptr<Installer_configuration> configuration);

    std::uint32_t get_id() const { return id; }

    // Each throws ara::ucm::PackageManagement::UCMServiceFailed on failure.
    TransferStartResult transfer_start(std::uint32_t size, const std::string& directory,
                                       const std::string& public_key_path);
    TransferDataResult transfer_data(const std::vector<std::uint8_t>& data, std::uint32_t block_counter);
    TransferExitResult transfer_exit();

private:
    std::uint32_t id;
    std::shared_ptr<Installer_configuration> configuration;
};

} // namespace ara::ucm
