#pragma once
// The main controller owns every working part: the classic binder, the
// network management, one user-data object and one channel per configured
// channel, the transmit-PDU index and the two workloops (channel listeners,
// state-machine ticks). It creates them in a fixed order, starts them, and
// stops them in reverse order.
#include <cstdint>
#include <istream>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include "channel.h"
#include "classic_binder.h"
#include "config.h"
#include "factory.h"
#include "network_management.h"
#include "user_data.h"
#include "workloop.h"

namespace oz::udpnm {

enum class NmControllerState : std::uint8_t { idle = 0, startup = 1, running = 2, stopping = 3 };

using NmChannelMap = std::unordered_map<std::uint8_t, std::unique_ptr<NmChannel>>;
using NmUserDataMap = std::unordered_map<std::uint8_t, std::unique_ptr<NmUserData>>;
using NmTxPduIndex = std::unordered_map<std::uint16_t, std::uint16_t>;
using NmWorkloopList =
    std::list<std::pair<std::unique_ptr<NmWorkloop>, std::unordered_map<std::uint8_t, NmTaskHandle>>>;

struct NmClassicBinderInitializer {
    bool operator()(const NmConfig& config, NmFactory& factory, std::unique_ptr<NmClassicBinder>& classic_binder,
                    NmChannelMap& channels, std::unique_ptr<NmNetworkManagement>& network_management,
                    NmUserDataMap& user_data, NmTxPduIndex& tx_pdu_index, NmWorkloopList& workloops) const;
};

class NmMainController {
public:
    NmMainController() = default;
    ~NmMainController();
    NmMainController(const NmMainController&) = delete;
    NmMainController& operator=(const NmMainController&) = delete;

    bool initialize(NmFactory& factory, const NmConfigReader& reader, std::istream& stream);
    bool start();
    void stop();
    void reset();
    NmControllerState get_state() const;

    // For tests: the network management, once initialised.
    NmNetworkManagement* network_management() { return m_network_management.get(); }

private:
    void set_state(NmControllerState state);
    void release_parts();

    std::mutex m_operation_lock;
    mutable std::mutex m_state_lock;
    NmConfig m_config;
    std::unique_ptr<NmClassicBinder> m_classic_binder;
    std::unique_ptr<NmNetworkManagement> m_network_management;
    NmUserDataMap m_user_data;
    NmChannelMap m_channels;
    NmTxPduIndex m_tx_pdu_index;
    NmWorkloopList m_workloops;
    NmControllerState m_state = NmControllerState::idle;
};

} // namespace oz::udpnm
