#pragma once
// What the module's own files share: the module-level storage, the module
// lock, the state-machine engine and the PDU operations. Tests read the
// current state through udpnm_current_state.
#include <atomic>
#include <cstdint>
#include <mutex>
#include "classic/udpnm.h"
#include "classic/udpnm_tables.h"

namespace udpnm_detail {

enum Event : std::uint8_t {
    EvReserved,
    EvTxConfirmation,
    EvNmTimeout,
    EvMessageCycleTimeout,
    EvRepeatMessageRequest,
    EvRepeatMessageTimeout,
    EvPassiveStartup,
    EvNetworkRequestChanged,
    EvRxIndication,
    EvWaitBusSleepTimeout,
};

enum State : std::uint8_t {
    Top,
    BusSleep,
    NetworkMode,
    ReadySleep,
    ReadySleepA,
    ReadySleepB,
    Transmitting,
    NormalOperation,
    NormalOperationA,
    NormalOperationB,
    RepeatMessage,
    PrepareBusSleep,
    state_count,
};

// Control bit vector bits.
inline constexpr std::uint8_t cbv_repeat_message = 0x01;
inline constexpr std::uint8_t cbv_active_wakeup = 0x10;
inline constexpr std::uint8_t cbv_pni = 0x40;

struct Module {
    const UdpNmConfig* root = nullptr;
    UdpNmStorage* storage = nullptr;
    std::atomic<std::uint8_t> initialised{0};
};

Module& module();
std::mutex& module_lock();
// Held by the one tick that runs the partial-network aggregation, across
// its callouts and before the module lock: two channels' ticks may both
// take the step in a cycle in which a channel wakes or falls asleep.
std::mutex& aggregation_lock();

inline UdpNmChannelState& channel_state(std::uint8_t c) { return module().storage->channel_states[c]; }
inline const UdpNmChannelConfig& channel_config(std::uint8_t c) { return module().storage->channel_table[c]; }
inline const UdpNmPduConfig& pdu_config(std::uint8_t c) { return module().storage->pdu_table[c]; }

// Engine.
void sm_init(std::uint8_t channel);
void emit_event(std::uint8_t channel, std::uint8_t event);
// The same with the module lock held by the caller; false when the event is
// neither queued now nor already waiting (a full queue).
bool emit_event_locked(std::uint8_t channel, std::uint8_t event);
void post_event(std::uint8_t channel, std::uint8_t event);
void dispatch_events(std::uint8_t channel);

// PDU side, used by the actions.
void transmit_nm_pdu(std::uint8_t channel);
bool aggregates_partial_networks(std::uint8_t channel);
void aggregate_partial_networks();

} // namespace udpnm_detail

// The state-machine state a channel is in (State numbering); 255 when the
// module is not initialised or the index is out of range.
std::uint8_t udpnm_current_state(std::uint8_t channel_index);
