#include "service_objects.h"

#include <string>
#include "log.h"
#include "network_management.h"
#include "oz/udpnm/interface/NetworkStateInterface.h"
#include "oz/udpnm/interface/UserDataInterface.h"
#include "partial_network.h"
#include "user_data.h"

namespace oz::udpnm {
namespace {

using Mode = oz::com::cpp_binding::Method_call_processing_mode;
using Bytes = std::vector<std::uint8_t>;

nx::com::Future<void> answer(bool done, std::exception_ptr failure)
{
    nx::com::Promise<void> promise;
    if (done)
        promise.set_value();
    else
        promise.set_exception(std::move(failure));
    return promise.get_future();
}

// The network-state service. A refused mask or a failed channel request is
// answered with the interface's error, so that the caller learns of it.
class NetworkManagement final : public interface::skeleton::NetworkStateInterfaceSkeleton, public NmNetworkManagement {
public:
    NetworkManagement(const NmConfig& config, std::unique_ptr<NmPartialNetwork>&& partial_network,
                      Channel_function request, Channel_function release)
        : NetworkStateInterfaceSkeleton(std::to_string(config.NetworkManagementComIdentifier), Mode::event),
          // The service functions need this object: set in the body.
          NmNetworkManagement(config, std::move(partial_network), {}, {}, {}, std::move(request), std::move(release))
    {
        set_service_functions([this] { offer(); }, [this] { stop_offer(); },
                              [this](const Bytes& state) { publish(state); });
        // The mask size the caller has to send: bytes for every channel, or
        // for every partial network.
        m_mask_size = static_cast<std::uint32_t>(config.pn_enabled() && partial_network_count(config) > 0
                                                     ? (partial_network_count(config) + 7) / 8
                                                     : (config.NumberOfChannels + 7u) / 8);
    }

    nx::com::Future<void> RequestNetwork(const Bytes& mask) override
    {
        return answer(request_network(mask), failure());
    }

    nx::com::Future<void> ReleaseNetwork(const Bytes& mask) override
    {
        return answer(release_network(mask), failure());
    }

private:
    std::exception_ptr failure() const
    {
        return std::make_exception_ptr(interface::NetworkStateInterface::NetworkRequestFailed(m_mask_size));
    }

    void offer()
    {
        log_debug("Offering service for Network Management interfaces");
        NetworkState.Update(network_state());
        OfferService();
    }

    void stop_offer()
    {
        log_debug("Stop offering service for Network Management interfaces");
        StopOfferService();
    }

    void publish(const Bytes& state)
    {
        log_info("Updating Network State field for Network Management interfaces");
        NetworkState.Update(state);
    }

    static std::size_t partial_network_count(const NmConfig& config) { return NmPartialNetwork(config).pn_count(); }

    std::uint32_t m_mask_size = 0;
};

// The user-data service of one channel. Oversized user data is refused with
// the interface's error.
class UserData final : public interface::skeleton::UserDataInterfaceSkeleton, public NmUserData {
public:
    UserData(const NmChannelConfig& config, Fetch_function fetch)
        : UserDataInterfaceSkeleton(std::to_string(unsigned{config.ChannelId}), Mode::event),
          NmUserData(config, {}, {}, std::move(fetch), {}),
          m_channel_id(config.ChannelId), m_output(config.user_data_length, 0)
    {
        set_service_functions([this] { offer(); }, [this] { stop_offer(); },
                              [this](const Bytes& data) { notify(data); });
    }

    nx::com::Future<interface::UserDataInterface::GetUserData::Output> GetUserData() override
    {
        Bytes copy;
        {
            std::lock_guard lock(m_output_lock);
            get_user_data(m_output);
            copy = m_output;
        }
        nx::com::Promise<interface::UserDataInterface::GetUserData::Output> promise;
        interface::UserDataInterface::GetUserData::Output output;
        output.user_data = std::move(copy);
        promise.set_value(std::move(output));
        return promise.get_future();
    }

    nx::com::Future<void> SetUserData(const Bytes& data) override
    {
        return answer(set_user_data(data),
                      std::make_exception_ptr(interface::UserDataInterface::UserDataTooLong(
                          static_cast<std::uint32_t>(user_data_length()))));
    }

private:
    void offer()
    {
        log_debug("Offering services for User Data interfaces by Channel Id ", m_channel_id);
        OfferService();
    }

    void stop_offer()
    {
        log_debug("Stop offering service for User Data interfaces by Channel Id ", m_channel_id);
        StopOfferService();
    }

    void notify(const Bytes& data)
    {
        log_info("Notifying User Data changed for User Data interfaces by Channel Id ", m_channel_id);
        UserDataChanged.Send(data);
    }

    std::uint8_t m_channel_id;
    std::mutex m_output_lock;
    Bytes m_output;
};

} // namespace

std::unique_ptr<NmUserData> create_user_data_service(const NmChannelConfig& config,
                                                     std::function<bool(std::uint8_t*)> fetch)
{
    return std::make_unique<UserData>(config, std::move(fetch));
}

std::unique_ptr<NmNetworkManagement>
create_network_management_service(const NmConfig& config, std::unique_ptr<NmPartialNetwork>&& partial_network,
                                  std::function<bool(std::uint8_t)> request, std::function<bool(std::uint8_t)> release)
{
    return std::make_unique<NetworkManagement>(config, std::move(partial_network), std::move(request),
                                               std::move(release));
}

} // namespace oz::udpnm
