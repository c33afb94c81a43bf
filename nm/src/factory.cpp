/*
 * Turns each request for a part into a concrete object that the caller owns through a unique_ptr.
 * Some functions only construct, the socket ones choose by address family, and those for user data
 * and network management read com_enabled at the moment of the call. That setting must therefore
 * be final before the parts are made, or service objects and plain ones would be mixed.
 */
#include "factory.h"

#include <fstream>
#include "channel.h"
#include "classic_binder.h"
#include "log.h"
#include "network_management.h"
#include "partial_network.h"
#include "service_objects.h"
#include "sockets.h"
#include "user_data.h"
#include "workloop.h"

namespace oz::udpnm {

std::unique_ptr<std::istream> NmFactory::create_config_stream(const std::string& path)
{
    // Opening does not throw on a missing file; the caller has to test the state of the returned
    // stream.
    return std::make_unique<std::ifstream>(path, std::ios_base::in);
}

std::unique_ptr<NmChannel> NmFactory::create_channel(std::function<void(NmBuffer<std::uint8_t>&)> receive)
{
    return std::make_unique<NmChannel>(std::move(receive));
}

std::unique_ptr<NmWorkloop> NmFactory::create_workloop(std::uint64_t threads, std::uint32_t period_ms)
{
    return std::make_unique<NmWorkloop>(threads, period_ms);
}

std::unique_ptr<NmRxSocket> NmFactory::create_rx_socket(bool ipv6)
{
    if (ipv6)
        return std::make_unique<NmUdpRxSocketIpv6>();
    return std::make_unique<NmUdpRxSocket>();
}

std::unique_ptr<NmTxSocket> NmFactory::create_tx_socket(bool ipv6)
{
    if (ipv6)
        return std::make_unique<NmUdpTxSocketIpv6>();
    return std::make_unique<NmUdpTxSocket>();
}

std::unique_ptr<NmClassicBinder> NmFactory::create_classic_binder(NmBinderFunctions&& functions)
{
    return std::make_unique<NmClassicBinder>(std::move(functions));
}

std::unique_ptr<NmPartialNetwork> NmFactory::create_partial_network(const NmConfig& config)
{
    return std::make_unique<NmPartialNetwork>(config);
}

std::unique_ptr<NmUserData> NmFactory::create_user_data(const NmChannelConfig& config,
                                                        std::function<bool(std::uint8_t*)> fetch)
{
    if (settings().com_enabled.load())
        return create_user_data_service(config, std::move(fetch));
    // The fetch function stays real, while the other three are lambdas that do nothing. They are
    // not left empty, because calling an empty std::function throws std::bad_function_call.
    return std::make_unique<NmUserData>(
        config, [] {}, [] {}, std::move(fetch), [](const std::vector<std::uint8_t>&) {});
}

std::unique_ptr<NmNetworkManagement>
NmFactory::create_network_management(const NmConfig& config, std::unique_ptr<NmPartialNetwork>&& partial_network,
                                     std::function<bool(std::uint8_t)> request,
                                     std::function<bool(std::uint8_t)> release)
{
    if (settings().com_enabled.load())
        return create_network_management_service(config, std::move(partial_network), std::move(request),
                                                 std::move(release));
    // Without the runtime there is nothing to offer or update, so those three functions do
    // nothing. Request and release are passed on as in the service case, and channels can still be
    // switched.
    return std::make_unique<NmNetworkManagement>(
        config, std::move(partial_network), [] {}, [] {}, [](const std::vector<std::uint8_t>&) {}, std::move(request),
        std::move(release));
}

} // namespace oz::udpnm
