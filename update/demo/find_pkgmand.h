#pragma once

// The clients' wait for pkgmand's service: the first instance "ucm" found
// within `timeout`, asked again every 50 ms; null when none appears.

#include <chrono>
#include <memory>
#include <thread>

#include "ara/ucm/PackageManagement.h"

namespace ucm_client {

inline std::unique_ptr<ara::ucm::proxy::PackageManagementProxy> find_pkgmand(std::chrono::milliseconds timeout)
{
    using Proxy = ara::ucm::proxy::PackageManagementProxy;
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        const auto found = Proxy::find_service("ucm");
        if (!found.empty()) {
            return std::make_unique<Proxy>(found.front());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return nullptr;
}

} // namespace ucm_client
