/*
 * Builds channel configurations and logs a classic module's callouts for comparison in tests.
 * start() has to run first, because it creates the binder that tick() and receive() dereference.
 * From then on tick() drives the timers and receive() injects PDUs, while the callouts append to
 * the logs stamped with the shared cycle counter. The module's state itself is read through free
 * functions, not through the binder.
 */
#pragma once
// The classic module behind a binder whose functions only record what the
// module asks of the daemon, stepped by hand one main-function cycle at a
// time.
#include <memory>
#include <string>
#include <vector>
#include "classic/udpnm_internal.h"
#include "classic_binder.h"

namespace oz::udpnm::testing {

using Bytes = std::vector<std::uint8_t>;

// One channel record with an 8-byte PDU: node id at 0, control bits at 1,
// user data from 2; times in cycles.
inline NmChannelConfig channel_config(std::uint8_t id)
{
    NmChannelConfig c;
    c.ChannelId = id;
    c.RxPduId = id;
    c.TxPduId = id;
    c.TxConfPduId = id;
    c.UserTxPduId8 = id;
    // Channels take ids from 0 up, and the tests expect aggregated partial networks under the next
    // one: id 1 with one channel, 2 with two.
    c.UserRxPduId = id;
    c.UdpNmIndexFromNmChannelHandle = id;
    c.RxPduLength = 8;
    c.NidPos = 0;
    c.CbvPos = 1;
    c.UDFBPos = 2;
    c.user_data_length = 6;
    c.NodeId = static_cast<std::uint8_t>(0x10 + id);
    c.UdpNmNodeIdEnabled = true;
    c.UdpNmNodeDetectionEnabled = true;
    c.UserRxPduEnabled = true;
    // Woken in cycle 1 and released at once, a channel sends in cycles 2 and 5, prepares to sleep
    // in 14 and sleeps 6 cycles later, in 20.
    c.UdpNmTimeoutTime = 10;
    c.RMSTime = 5;
    c.WBSTime = 6;
    c.MsgCycleTime = 3;
    c.MsgCycleOffset = 1;
    return c;
}

inline NmConfig module_config(std::uint8_t channels)
{
    NmConfig config;
    config.NumberOfChannels = channels;
    for (std::uint8_t i = 0; i < channels; ++i)
        config.channels.push_back(channel_config(i));
    return config;
}

// The same channels with partial networks: their information in the PDU's
// last two bytes (6 and 7), filtered.
inline NmConfig partial_network_config(std::uint8_t channels)
{
    auto config = module_config(channels);
    for (auto& channel : config.channels)
        channel.PnEnabled = true;
    // Counted from the start of the PDU, so these bytes are also the last two of the user data.
    // Two bytes hold ids 0 to 15; id 16 is refused.
    config.PnInfoOffset = 6;
    config.PnInfoLength = 2;
    config.NmMessageFilter = true;
    return config;
}

struct Module_fixture {
    struct Sent {
        int cycle;
        std::uint8_t channel;
        Bytes pdu;
    };
    std::vector<Sent> sent;
    std::vector<std::string> modes; // "network 0@3": channel 0 in cycle 3
    std::vector<std::pair<std::uint16_t, Bytes>> indications;
    bool send_succeeds = true;
    Bytes tx_user_data{0xA1, 0xA2};
    int trigger_calls = 0;
    int cycle = 0;
    // Declared last and so destroyed first, while the logs its callouts write to still exist.
    std::unique_ptr<NmClassicBinder> binder;

    void start(const NmConfig& config)
    {
        NmBinderFunctions functions;
        // The callouts keep this pointer, so a started fixture must not be moved.
        auto mode = [this](const char* name) {
            return [this, name](std::uint8_t c) {
                modes.push_back(std::string(name) + " " + std::to_string(c) + "@" + std::to_string(cycle));
            };
        };
        functions.mode_callouts = {mode("network"), mode("sleep"), mode("prepare")};
        functions.pdu_functions = {
            // As the daemon does: only a successful send is confirmed.
            [this](std::uint16_t id, std::uint8_t* data, std::uint16_t& length) {
                // Logged before the outcome is decided, so refused sends count too.
                sent.push_back({cycle, static_cast<std::uint8_t>(id), Bytes(data, data + length)});
                if (!send_succeeds)
                    return false;
                binder->tx_confirmation(static_cast<std::uint8_t>(id));
                return true;
            },
            [this](std::uint16_t, std::uint8_t* data, std::uint16_t& length) {
                ++trigger_calls;
                // Bytes beyond tx_user_data stay as the module passed them: two bytes given for
                // six yield A1 A2 FF FF FF FF.
                for (std::size_t i = 0; i < tx_user_data.size() && i < length; ++i)
                    data[i] = tx_user_data[i];
                return true;
            },
            [this](std::uint16_t id, std::uint8_t* data, std::uint16_t& length) {
                indications.emplace_back(id, Bytes(data, data + length));
                return true;
            }};
        binder = std::make_unique<NmClassicBinder>(std::move(functions));
        binder->apply_configuration(config);
    }

    void tick(int times = 1, std::uint8_t channel = 0)
    {
        for (int i = 0; i < times; ++i) {
            // Advanced first, so callouts made during this step carry its number; 0 means before
            // any tick.
            ++cycle;
            binder->main_function(channel);
        }
    }

    void receive(std::uint8_t channel, const Bytes& pdu)
    {
        binder->rx_indication(channel, pdu.data(), static_cast<std::uint16_t>(pdu.size()));
    }

    std::uint8_t state(std::uint8_t channel = 0) const { return udpnm_current_state(channel); }
    std::uint32_t nm_state(std::uint8_t channel = 0) const
    {
        // Coarser than state(): both Normal Operation states read 4 and both Ready Sleep states 3.
        return udpnm_detail::channel_state(channel).nm_state.load();
    }
    std::vector<int> send_cycles() const
    {
        std::vector<int> cycles;
        for (const auto& s : sent)
            cycles.push_back(s.cycle);
        return cycles;
    }
};

} // namespace oz::udpnm::testing
