// The channel state machine as data: states with their parents, initial
// children, entry and exit actions and dropped events; transitions per owner
// state in search order. The engine below walks these tables; nothing about
// the protocol is written as code except the actions and guards.
#include <array>
#include <span>
#include "classic/callouts.h"
#include "classic/udpnm_internal.h"

namespace udpnm_detail {
namespace {

// Actions are stored in the tables as plain numbers and run by action(). The Enter ones serve both
// as a state's entry action and as a step in a transition, because the engine does not run the
// entry action of a transition's target by itself.
enum Action : std::uint8_t {
    InitChannel,
    EnterBusSleep,
    EnterNetworkMode,
    ClearActiveWakeUpBit,
    ReloadNmTimeout,
    RestartExpiredNmTimeout,
    EnterReadySleep,
    EnterNormalOperation,
    TransmitNmPdu,
    StopMessageCycleTimer,
    EnterRepeatMessage,
    LeaveRepeatMessage,
    EnterPrepareBusSleep,
};

// A guard is evaluated after its event has matched. For one reading of the request, the released
// and requested forms exclude each other, so the order of such rows does not matter.
enum Guard : std::uint8_t {
    IsNetworkRequested,
    IsRequestedRestart,
    IsNmTimeoutOver,
    IsRequestedNoRestart,
    IsNetworkReleased,
    IsReleasedRepeatOver,
    IsRequestedRepeatOver,
};

// 255 lies above the state, event, action and guard numbers, so one marker can mean "absent" in
// all these byte fields.
constexpr std::uint8_t none = udpnm_none;

// One row of a state's transition list. For a change of state the actions must spell out the exit
// of the owner and the entry of the target: the engine itself runs exit actions just for states
// below the owner and entry actions just for the initial children below the target.
struct Transition {
    std::array<std::uint8_t, 3> actions;
    std::uint8_t action_count;
    std::uint8_t event;
    std::uint8_t guard;
    std::uint8_t target; // none: internal transition
};

// dropped_events is consulted for the current state alone, before the search begins. A parent's
// mask does not reach its children, so leaf states list their own.
struct State_record {
    std::uint32_t dropped_events;
    std::span<const Transition> transitions;
    std::uint8_t parent;
    std::uint8_t initial_child;
    std::uint8_t entry;
    std::uint8_t exit;
};

// The overloads pad unused slots with none and set action_count, which bounds the action loops in
// dispatch_events.
constexpr Transition t(std::uint8_t event, std::uint8_t guard, std::uint8_t target)
{
    return {{none, none, none}, 0, event, guard, target};
}
constexpr Transition t(std::uint8_t event, std::uint8_t guard, std::uint8_t target, std::uint8_t a)
{
    return {{a, none, none}, 1, event, guard, target};
}
constexpr Transition t(std::uint8_t event, std::uint8_t guard, std::uint8_t target, std::uint8_t a, std::uint8_t b)
{
    return {{a, b, none}, 2, event, guard, target};
}
constexpr Transition t(std::uint8_t event, std::uint8_t guard, std::uint8_t target, std::uint8_t a, std::uint8_t b,
                       std::uint8_t c)
{
    return {{a, b, c}, 3, event, guard, target};
}

// Sets bit n for event n: EvRepeatMessageTimeout (5) and EvPassiveStartup (6) give 0x20 | 0x40 =
// 0x60.
constexpr std::uint32_t events(std::initializer_list<std::uint8_t> list)
{
    std::uint32_t mask = 0;
    for (auto e : list)
        mask |= 1u << e;
    return mask;
}

// A reception does not wake a channel in Bus Sleep: its row matches and does nothing.
constexpr Transition bus_sleep[] = {
    t(EvRxIndication, none, none),
    t(EvPassiveStartup, none, NetworkMode, EnterNetworkMode),
    t(EvNetworkRequestChanged, IsNetworkRequested, NetworkMode, EnterNetworkMode),
};
// These rows apply to the states below NetworkMode when no nearer state has a matching row whose
// guard holds. The restart row leads from NetworkMode to itself, so it clears the wake-up bit,
// enters again and descends into Repeat Message once more.
constexpr Transition network_mode[] = {
    t(EvReserved, none, none),
    t(EvRxIndication, none, none, ReloadNmTimeout),
    t(EvTxConfirmation, none, none, ReloadNmTimeout),
    t(EvNetworkRequestChanged, IsRequestedRestart, NetworkMode, ClearActiveWakeUpBit, EnterNetworkMode),
};
// This move also leaves NetworkMode, whose exit action the engine does not run here, so
// ClearActiveWakeUpBit is listed. The guard ignores a timeout that was queued behind a reception
// which has since reloaded the timer.
constexpr Transition ready_sleep[] = {
    t(EvNmTimeout, IsNmTimeoutOver, PrepareBusSleep, ClearActiveWakeUpBit, EnterPrepareBusSleep),
};
// With PnHandleMultipleNetworkRequests set, the first guard fails and the search climbs to
// NetworkMode, whose restart row takes the channel through Repeat Message instead of straight to
// Normal Operation.
constexpr Transition ready_sleep_a[] = {
    t(EvNetworkRequestChanged, IsRequestedNoRestart, NormalOperationA, TransmitNmPdu, EnterNormalOperation),
    t(EvRepeatMessageRequest, none, RepeatMessage, EnterRepeatMessage),
};
// A reception reloads the timer as NetworkMode's row would, but also moves the channel to
// ReadySleepA.
constexpr Transition ready_sleep_b[] = {
    t(EvNetworkRequestChanged, IsRequestedNoRestart, NormalOperationB, TransmitNmPdu, EnterNormalOperation),
    t(EvRepeatMessageRequest, none, RepeatMessage, EnterRepeatMessage),
    t(EvRxIndication, none, ReadySleepA, ReloadNmTimeout),
};
// Shared by Repeat Message and both Normal Operation variants: an NM timeout restarts the timer
// here instead of leading towards sleep.
constexpr Transition transmitting[] = {
    t(EvNmTimeout, none, none, RestartExpiredNmTimeout),
    t(EvMessageCycleTimeout, none, none, TransmitNmPdu),
};
// EvWaitBusSleepTimeout switches to the B variant without actions; the next reception there
// switches back.
constexpr Transition normal_operation_a[] = {
    t(EvRxIndication, none, none, ReloadNmTimeout),
    t(EvNetworkRequestChanged, IsNetworkReleased, ReadySleepA, StopMessageCycleTimer, EnterReadySleep),
    t(EvRepeatMessageRequest, none, RepeatMessage, EnterRepeatMessage),
    t(EvWaitBusSleepTimeout, none, NormalOperationB),
};
constexpr Transition normal_operation_b[] = {
    t(EvNetworkRequestChanged, IsNetworkReleased, ReadySleepB, StopMessageCycleTimer, EnterReadySleep),
    t(EvRepeatMessageRequest, none, RepeatMessage, EnterRepeatMessage),
    t(EvRxIndication, none, NormalOperationA, ReloadNmTimeout),
};
// LeaveRepeatMessage is this state's own exit action. The way to ReadySleep also leaves
// Transmitting, hence StopMessageCycleTimer; NormalOperation lies inside Transmitting, so the
// second row leaves the cycle timer alone.
constexpr Transition repeat_message[] = {
    t(EvRepeatMessageTimeout, IsReleasedRepeatOver, ReadySleep, LeaveRepeatMessage, StopMessageCycleTimer,
      EnterReadySleep),
    t(EvRepeatMessageTimeout, IsRequestedRepeatOver, NormalOperation, LeaveRepeatMessage, EnterNormalOperation),
};
// Unlike in Bus Sleep, a reception is enough to return to Network Mode from here.
constexpr Transition prepare_bus_sleep[] = {
    t(EvPassiveStartup, none, NetworkMode, EnterNetworkMode),
    t(EvNetworkRequestChanged, IsNetworkRequested, NetworkMode, EnterNetworkMode),
    t(EvRxIndication, none, NetworkMode, EnterNetworkMode),
    t(EvWaitBusSleepTimeout, none, BusSleep, EnterBusSleep),
};

// Indexed by State, so the rows must keep the order of that enum. The initial children lead from
// NetworkMode through Transmitting to RepeatMessage, which is why entering Network Mode starts
// with Repeat Message.
constexpr std::array<State_record, state_count> states{{
    /* Top */ {0, {}, none, BusSleep, InitChannel, none},
    /* BusSleep */
    {events({EvReserved, EvTxConfirmation, EvNmTimeout, EvMessageCycleTimeout, EvRepeatMessageRequest,
             EvRepeatMessageTimeout, EvWaitBusSleepTimeout}),
     bus_sleep, Top, none, EnterBusSleep, none},
    /* NetworkMode */ {0, network_mode, Top, Transmitting, EnterNetworkMode, ClearActiveWakeUpBit},
    /* ReadySleep */ {0, ready_sleep, NetworkMode, ReadySleepA, EnterReadySleep, none},
    /* ReadySleepA */
    {events({EvMessageCycleTimeout, EvRepeatMessageTimeout, EvPassiveStartup, EvWaitBusSleepTimeout}), ready_sleep_a,
     ReadySleep, none, none, none},
    /* ReadySleepB */
    {events({EvMessageCycleTimeout, EvRepeatMessageTimeout, EvPassiveStartup, EvWaitBusSleepTimeout}), ready_sleep_b,
     ReadySleep, none, none, none},
    /* Transmitting */ {0, transmitting, NetworkMode, RepeatMessage, none, StopMessageCycleTimer},
    /* NormalOperation */ {0, {}, Transmitting, NormalOperationA, EnterNormalOperation, none},
    /* NormalOperationA */
    {events({EvRepeatMessageTimeout, EvPassiveStartup}), normal_operation_a, NormalOperation, none, none, none},
    /* NormalOperationB */
    {events({EvRepeatMessageTimeout, EvPassiveStartup, EvWaitBusSleepTimeout}), normal_operation_b, NormalOperation,
     none, none, none},
    /* RepeatMessage */
    {events({EvRepeatMessageRequest, EvPassiveStartup, EvWaitBusSleepTimeout}), repeat_message, Transmitting, none,
     EnterRepeatMessage, LeaveRepeatMessage},
    /* PrepareBusSleep */
    {events({EvReserved, EvTxConfirmation, EvNmTimeout, EvMessageCycleTimeout, EvRepeatMessageRequest,
             EvRepeatMessageTimeout}),
     prepare_bus_sleep, Top, none, EnterPrepareBusSleep, none},
}};

// `requested`: the network request as the dispatch of the current event
// read it once, for all its guards.
bool guard(std::uint8_t number, std::uint8_t c, bool requested)
{
    const auto& s = channel_state(c);
    const bool restart_allowed = pdu_config(c).PnHandleMultipleNetworkRequests != 0;
    switch (number) {
    case IsNetworkRequested:
        return requested;
    case IsRequestedRestart:
        return restart_allowed && requested;
    case IsNmTimeoutOver:
        return s.nm_timeout_timer == 0;
    case IsRequestedNoRestart:
        return !restart_allowed && requested;
    case IsNetworkReleased:
        return !requested;
    case IsReleasedRepeatOver:
        // The timer check rejects a stale timeout: if a restart queued ahead of it has entered
        // Repeat Message again, the timer holds a new RMSTime and the old event has no effect.
        return !requested && s.repeat_message_timer == 0;
    case IsRequestedRepeatOver:
        return requested && s.repeat_message_timer == 0;
    }
    // An unknown number blocks its transition. The caller handles none before it gets here.
    return false;
}

// The control bit vector is shared with UdpNm_RepeatMessageRequest on the
// caller's thread: each change of it is a read, modify and write of one
// byte, made under the module lock on both sides so that neither loses the
// other's bit.
void change_cbv(std::uint8_t c, std::uint8_t set, std::uint8_t cleared)
{
    // std::mutex is not recursive, so a caller must not already hold the module lock.
    std::lock_guard lock(module_lock());
    std::uint8_t& cbv = channel_state(c).tx_pdu[channel_config(c).CbvPos];
    cbv = static_cast<std::uint8_t>((cbv & ~cleared) | set);
}

// Must run without the module lock, because several cases take it themselves, directly or through
// change_cbv and post_event.
void action(std::uint8_t number, std::uint8_t c)
{
    auto& s = channel_state(c);
    const auto& config = channel_config(c);
    const std::uint16_t length = pdu_config(c).length;
    switch (number) {
    case InitChannel:
        // The fill comes before the node id and the control bit vector are written, so both keep
        // their values even where their positions fall inside the filled range.
        for (std::uint16_t i = config.UDFBPos; i < length; ++i) {
            s.tx_pdu[i] = 0xFF;
            s.rx_pdu[i] = 0xFF;
        }
        if (config.UdpNmNodeIdEnabled)
            s.tx_pdu[config.NidPos] = config.NodeId;
        // Clearing all eight bits before setting makes the byte exactly 0x40 with PnEnabled and 0
        // without, whatever it held.
        change_cbv(c, pdu_config(c).PnEnabled ? cbv_pni : 0, 0xFF);
        s.nm_timeout_timer = 0;
        s.wait_bus_sleep_timer = 0;
        break;
    case EnterBusSleep:
        // EnterPrepareBusSleep stores 2, so the callout reports sleep when coming from there. A
        // newly built channel starts with 1 and is initialised into this state without a report.
        if (s.nm_state.load() == 2)
            Nm_BusSleepMode(config.ChannelId);
        s.nm_state = 1;
        break;
    case EnterNetworkMode:
        s.nm_timeout_timer = config.TimeoutTime;
        Nm_NetworkMode(config.ChannelId);
        // Waking by passive startup or reception, with no request of its own, leaves the active
        // wake-up bit as it was.
        if (s.network_requested.load())
            change_cbv(c, cbv_active_wakeup, 0);
        break;
    case ClearActiveWakeUpBit:
        change_cbv(c, 0, cbv_active_wakeup);
        break;
    case ReloadNmTimeout:
        // One less than EnterNetworkMode loads: a TimeoutTime of 100 gives 99.
        s.nm_timeout_timer = static_cast<std::uint16_t>(config.TimeoutTime - 1);
        break;
    case RestartExpiredNmTimeout:
        // A reception handled before this event may have reloaded the timer already; a running
        // value is kept.
        if (s.nm_timeout_timer == 0)
            s.nm_timeout_timer = config.TimeoutTime;
        break;
    case EnterReadySleep:
        s.nm_state = 3;
        break;
    case EnterNormalOperation:
        s.nm_state = 4;
        break;
    case TransmitNmPdu:
        transmit_nm_pdu(c);
        break;
    case StopMessageCycleTimer:
        s.message_cycle_timer = 0;
        break;
    case EnterRepeatMessage:
        s.repeat_message_timer = config.RMSTime;
        // With a zero time there is nothing to count down, so the timeout is posted at once and
        // handled in the same dispatch pass.
        if (config.RMSTime == 0)
            post_event(c, EvRepeatMessageTimeout);
        s.nm_state = 5;
        s.message_cycle_timer = config.MsgCycleOffset;
        // With both times zero, the repeat timeout is posted first and so handled first. If the
        // network is released, the channel reaches ReadySleepA, which drops the cycle event; if
        // requested, it reaches NormalOperationA, where the cycle event transmits a PDU.
        if (config.MsgCycleOffset == 0)
            post_event(c, EvMessageCycleTimeout);
        break;
    case LeaveRepeatMessage:
        if (config.UdpNmNodeDetectionEnabled)
            change_cbv(c, 0, cbv_repeat_message);
        s.repeat_message_timer = 0;
        break;
    case EnterPrepareBusSleep: {
        s.wait_bus_sleep_timer = config.WBSTime;
        // The callout comes before the lock is taken, so it does not run with the module lock
        // held.
        Nm_PrepareBusSleepMode(config.ChannelId);
        // A repeat-message request that still found Ready Sleep queued its
        // event behind the one that leaves it, and this state drops that
        // event: its bit goes too, or the first PDU after the next wake-up
        // would ask every node to repeat. The request checks the state, and
        // sets the bit, under this same lock.
        std::lock_guard lock(module_lock());
        if (config.UdpNmNodeDetectionEnabled)
            s.tx_pdu[config.CbvPos] &= static_cast<std::uint8_t>(~cbv_repeat_message);
        s.nm_state = 2;
        break;
    }
    }
}

UdpNmInstanceRecord& instance(std::uint8_t c) { return module().storage->instances[c]; }
// A channel owns ten consecutive bytes here and in pending: those of channel 2 start at offset 20.
std::uint8_t* queue(std::uint8_t c) { return module().storage->event_queue.data() + c * udpnm_event_count; }
std::uint8_t* pending(std::uint8_t c) { return module().storage->pending.data() + c * udpnm_event_count; }

// Removes queue entry 0; the caller holds the module lock.
void remove_head(std::uint8_t c)
{
    auto& record = instance(c);
    std::uint8_t* q = queue(c);
    // pending holds a count, not a flag, because post_event can queue a second copy of a waiting
    // event.
    --pending(c)[q[0]];
    for (std::uint8_t i = 1; i < record.queue_length; ++i)
        q[i - 1] = q[i];
    --record.queue_length;
    // The entries have shifted down by one, so the mark moves with them and stays just behind the
    // posted events.
    if (record.insert_position > 0)
        --record.insert_position;
}

// The next event that the current state does not drop, removed from the
// queue; none when the queue is empty.
std::uint8_t take_next(std::uint8_t c)
{
    std::lock_guard lock(module_lock());
    auto& record = instance(c);
    while (record.queue_length > 0) {
        const std::uint8_t event = queue(c)[0];
        // The test uses the state left by the previous event, so an event that was acceptable when
        // queued can still be dropped here.
        if (states[record.current_state].dropped_events & (1u << event)) {
            remove_head(c);
            continue;
        }
        if (record.insert_position == 0)
            record.insert_position = 1;
        remove_head(c);
        return event;
    }
    return none;
}

// Descends from the current state to a leaf, running the entry actions on the way. The entry
// action of the starting state is the caller's job: sm_init runs it for Top, a transition lists it
// among its actions.
void enter_initial_children(std::uint8_t c)
{
    auto& record = instance(c);
    while (states[record.current_state].initial_child != none) {
        record.current_state = states[record.current_state].initial_child;
        if (states[record.current_state].entry != none)
            action(states[record.current_state].entry, c);
    }
}

} // namespace

// Leaves the channel in Bus Sleep with an empty queue. The lock is released before the entry
// action, because InitChannel takes it again in change_cbv.
void sm_init(std::uint8_t c)
{
    {
        std::lock_guard lock(module_lock());
        auto& record = instance(c);
        record = UdpNmInstanceRecord{};
        for (std::uint8_t i = 0; i < udpnm_event_count; ++i) {
            queue(c)[i] = 0;
            pending(c)[i] = 0;
        }
    }
    action(states[Top].entry, c);
    enter_initial_children(c);
}

void emit_event(std::uint8_t c, std::uint8_t event)
{
    std::lock_guard lock(module_lock());
    emit_event_locked(c, event);
}

// A waiting event counts as accepted and is not queued twice. The queue has a slot for each of the
// ten events, so it can be full without this one only if post_event has added duplicates.
bool emit_event_locked(std::uint8_t c, std::uint8_t event)
{
    auto& record = instance(c);
    if (pending(c)[event] != 0)
        return true;
    if (record.queue_length >= udpnm_event_count)
        return false;
    queue(c)[record.queue_length++] = event;
    ++pending(c)[event];
    return true;
}

// Puts an event ahead of the emitted ones but behind those posted before it. With EvRxIndication
// waiting, posting EvRepeatMessageTimeout and then EvMessageCycleTimeout gives the order repeat,
// cycle, reception and an insert_position of 2. A full queue discards the event.
void post_event(std::uint8_t c, std::uint8_t event)
{
    std::lock_guard lock(module_lock());
    auto& record = instance(c);
    if (record.queue_length >= udpnm_event_count)
        return;
    std::uint8_t* q = queue(c);
    for (std::uint8_t i = record.queue_length; i > record.insert_position; --i)
        q[i] = q[i - 1];
    q[record.insert_position] = event;
    ++record.queue_length;
    ++pending(c)[event];
    ++record.insert_position;
}

// Runs until the queue is empty, so events that actions post, or other threads emit meanwhile, are
// handled in the same pass.
void dispatch_events(std::uint8_t c)
{
    {
        std::lock_guard lock(module_lock());
        instance(c).insert_position = 0;
    }
    auto& record = instance(c);
    for (;;) {
        const std::uint8_t event = take_next(c);
        if (event == none)
            break;
        // Only this channel's tick task changes its current state, so the
        // state is read and written here without the lock.
        std::uint8_t owner = record.current_state;
        const Transition* fired = nullptr;
        // Read once for the whole search: a request or release from another
        // thread between two guards of one event (the two ends of Repeat
        // Message) would make both false and drop the event. A change after
        // this look queues its own event.
        const bool requested = channel_state(c).network_requested.load();
        // The search climbs from the current state towards Top, so a nearer row wins over a
        // parent's. A failed guard does not end it; later rows and the parents still get their
        // turn.
        while (owner != none && fired == nullptr) {
            record.transition_owner = owner;
            for (const auto& transition : states[owner].transitions) {
                if (transition.event == event &&
                    (transition.guard == none || guard(transition.guard, c, requested))) {
                    fired = &transition;
                    break;
                }
            }
            if (fired == nullptr)
                owner = states[owner].parent;
        }
        // An event without a matching row is used up with no effect.
        if (fired == nullptr) {
            record.transition_owner = none;
            continue;
        }
        if (fired->target == none) {
            for (std::uint8_t i = 0; i < fired->action_count; ++i)
                action(fired->actions[i], c);
        } else {
            // The owner itself is not exited. For a restart from NormalOperationA the owner is
            // NetworkMode: the loop passes NormalOperationA and NormalOperation, runs
            // StopMessageCycleTimer for Transmitting and stops, leaving ClearActiveWakeUpBit to
            // the row.
            while (record.current_state != owner) {
                if (states[record.current_state].exit != none)
                    action(states[record.current_state].exit, c);
                record.current_state = states[record.current_state].parent;
            }
            for (std::uint8_t i = 0; i < fired->action_count; ++i)
                action(fired->actions[i], c);
            record.current_state = fired->target;
            enter_initial_children(c);
        }
        record.transition_owner = none;
    }
}

} // namespace udpnm_detail

std::uint8_t udpnm_current_state(std::uint8_t channel_index)
{
    auto& m = udpnm_detail::module();
    // initialised is tested first because root starts out null.
    if (!m.initialised || channel_index >= m.root->channel_count)
        return udpnm_none;
    std::lock_guard lock(udpnm_detail::module_lock());
    return m.storage->instances[channel_index].current_state;
}
