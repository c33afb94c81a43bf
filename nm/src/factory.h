#pragma once
// Makes every object of the daemon, so that the choice between plain objects
// and service objects (communication runtime on or off) and between IPv4 and
// IPv6 sockets is made in one place.
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>
#include "buffer.h"
#include "config.h"

namespace oz::udpnm {

class NmChannel;
class NmWorkloop;
class NmRxSocket;
class NmTxSocket;
class NmClassicBinder;
struct NmBinderFunctions;
class NmPartialNetwork;
class NmUserData;
class NmNetworkManagement;

class NmFactory {
public:
    virtual ~NmFactory() = default;

    virtual std::unique_ptr<std::istream> create_config_stream(const std::string& path);
    virtual std::unique_ptr<NmChannel> create_channel(std::function<void(NmBuffer<std::uint8_t>&)> receive);
    virtual std::unique_ptr<NmWorkloop> create_workloop(std::uint64_t threads, std::uint32_t period_ms);
    virtual std::unique_ptr<NmRxSocket> create_rx_socket(bool ipv6);
    virtual std::unique_ptr<NmTxSocket> create_tx_socket(bool ipv6);
    virtual std::unique_ptr<NmClassicBinder> create_classic_binder(NmBinderFunctions&& functions);
    virtual std::unique_ptr<NmPartialNetwork> create_partial_network(const NmConfig& config);
    virtual std::unique_ptr<NmUserData> create_user_data(const NmChannelConfig& config,
                                                         std::function<bool(std::uint8_t*)> fetch);
    virtual std::unique_ptr<NmNetworkManagement>
    create_network_management(const NmConfig& config, std::unique_ptr<NmPartialNetwork>&& partial_network,
                              std::function<bool(std::uint8_t)> request, std::function<bool(std::uint8_t)> release);
};

} // namespace oz::udpnm
