#pragma once
// The service variants of the user-data and network-management objects,
// which offer their interfaces through the communication runtime.
#include <cstdint>
#include <functional>
#include <memory>
#include "config.h"

namespace oz::udpnm {

class NmUserData;
class NmNetworkManagement;
class NmPartialNetwork;

std::unique_ptr<NmUserData> create_user_data_service(const NmChannelConfig& config,
                                                     std::function<bool(std::uint8_t*)> fetch);
std::unique_ptr<NmNetworkManagement>
create_network_management_service(const NmConfig& config, std::unique_ptr<NmPartialNetwork>&& partial_network,
                                  std::function<bool(std::uint8_t)> request, std::function<bool(std::uint8_t)> release);

} // namespace oz::udpnm
