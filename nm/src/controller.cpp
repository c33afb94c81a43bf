/*
 * Builds the daemon's parts from the configuration, runs them and takes them down again. The state
 * goes from idle through startup, running and stopping back to idle; initialize, start, stop and
 * reset hold the operation lock for their whole length and so exclude one another. The parts call
 * each other through lambdas that hold references to the controller's pointers and maps, so a part
 * may be built before the one it calls, but must not run after that one is gone. The workloop list
 * has a fixed order: the listeners at the front, the state machine ticks at the back.
 */
#include "controller.h"

#include <algorithm>
#include "log.h"

namespace oz::udpnm {
namespace {

// A maximum of 0 means no limit, and there are never more threads than channels: for 5 channels a
// maximum of 3 gives 3, while 0 or 8 gives 5.
std::uint64_t thread_count(std::size_t channels, std::uint8_t max)
{
    return max != 0 && max < channels ? max : channels;
}

bool initialize_network_management(const NmConfig& config, NmFactory& factory,
                                   std::unique_ptr<NmNetworkManagement>& network_management,
                                   std::unique_ptr<NmClassicBinder>& classic_binder, NmWorkloopList& workloops)
{
    log_info("Initializing network management handler ...");
    // Stays null when no channel uses partial networks, and is passed on like that.
    std::unique_ptr<NmPartialNetwork> partial_network;
    if (config.pn_enabled()) {
        partial_network = factory.create_partial_network(config);
        if (!partial_network) {
            log_fatal("Could not allocate partial network handler");
            log_fatal("Failed to initialize network management");
            return false;
        }
    }
    // The request is queued before the tick task is woken: a run that
    // starts after the wake-up, or one that the wake-up keeps from
    // suspending at bus sleep, then sees it.
    auto request = [&workloops, &classic_binder](std::uint8_t channel) {
        const bool accepted = classic_binder->network_request(channel);
        log_info("Wakeup UDPNM state machine for channel=", channel);
        // The list is empty until the workloops are built, and the request then goes to the module
        // without a wake-up. The state machine workloop is the last entry, so back() depends on
        // the order in initialize_workloops.
        if (!workloops.empty()) {
            auto& [ticker, handles] = workloops.back();
            auto handle = handles.find(channel);
            ticker->wakeup_task(handle == handles.end() ? NmTaskHandle{} : handle->second);
        }
        // The task is woken whether or not the module accepted the request; the caller gets the
        // module's answer.
        return accepted;
    };
    auto release = [&classic_binder](std::uint8_t channel) { return classic_binder->network_release(channel); };
    network_management =
        factory.create_network_management(config, std::move(partial_network), std::move(request), std::move(release));
    if (!network_management) {
        log_fatal("Could not allocate network management handler");
        log_fatal("Failed to initialize network management");
        return false;
    }
    log_info("Network management handler initialized with success");
    return true;
}

bool initialize_user_data(const NmConfig& config, NmFactory& factory, NmUserDataMap& user_data,
                          std::unique_ptr<NmClassicBinder>& classic_binder)
{
    log_info("Initializing user data handler ...");
    log_debug("Initializing user data handlers for channels count = ", config.channels.size());
    for (const auto& channel : config.channels) {
        const std::uint8_t id = channel.ChannelId;
        // Cannot go below zero, because check_channel refused a UDFBPos past RxPduLength.
        const std::size_t module_length = channel.RxPduLength - channel.UDFBPos;
        const std::size_t length = channel.user_data_length;
        // The module copies all bytes from the user-data position to the end
        // of the PDU, the partial-network bytes included; the object holds
        // only the user data.
        auto fetch = [&classic_binder, id, module_length, length](std::uint8_t* destination) {
            std::vector<std::uint8_t> all(module_length);
            // On failure the destination is left as it was.
            if (!classic_binder->read_user_data(id, all.data()))
                return false;
            // With a PDU of 16 bytes, user data at 2 and partial-network information at 10, the
            // module delivers 14 bytes and the first 8 are copied.
            std::copy_n(all.begin(), std::min(length, module_length), destination);
            return true;
        };
        auto object = factory.create_user_data(channel, std::move(fetch));
        if (!object) {
            log_fatal("Could not allocate user data handler");
            log_fatal("Failed to initialize user data");
            return false;
        }
        user_data.try_emplace(id, std::move(object));
    }
    log_info("User data handler initialized with success");
    return true;
}

bool initialize_channels(const NmConfig& config, NmFactory& factory, NmChannelMap& channels,
                         std::unique_ptr<NmClassicBinder>& classic_binder, NmUserDataMap& user_data)
{
    log_info("Initializing network channels ...");
    log_debug("Initializing network channels for channels count = ", config.channels.size());
    for (const auto& record : config.channels) {
        const std::uint8_t id = record.ChannelId;
        // Loses nothing: RxPduId was checked to equal the channel's position, which fits in 8
        // bits.
        const auto rx_pdu_id = static_cast<std::uint8_t>(record.RxPduId);
        auto receive = [&classic_binder, &user_data, id, rx_pdu_id](NmBuffer<std::uint8_t>& pdu) {
            // The module gets the PDU first, so whatever the user data object does with the
            // message happens after the module has seen it. The lookup with at() needs the user
            // data objects to exist before a PDU arrives.
            classic_binder->rx_indication(rx_pdu_id, pdu.data.data(), static_cast<std::uint16_t>(pdu.size));
            user_data.at(id)->on_network_message(pdu);
        };
        auto channel = factory.create_channel(std::move(receive));
        if (!channel) {
            log_fatal("Could not allocate network channel for Channel Id ", id);
            log_fatal("Failed to initialize channels");
            return false;
        }
        // A channel enters the map only after it has been opened; one that fails here is destroyed
        // on return.
        if (!channel->open(factory, record, config.IPV == 6)) {
            log_fatal("Could not open channel for Channel Id ", id);
            log_fatal("Failed to initialize channels");
            return false;
        }
        channels.try_emplace(id, std::move(channel));
    }
    log_info("Network channels initialized with success");
    return true;
}

// Creates one listen task and one tick task per channel and keeps their handles by channel id, so
// that the callouts can wake or suspend them. The channels have to exist already, as at() throws
// for a missing one.
bool initialize_workloops(const NmConfig& config, NmFactory& factory, NmWorkloopList& workloops, NmChannelMap& channels,
                          std::unique_ptr<NmClassicBinder>& classic_binder)
{
    log_info("Initializing workloops ...");
    const std::size_t n = config.channels.size();
    const auto listeners = thread_count(n, config.ChannelThreadsMax);
    log_debug("Initializing channels listener workloop with threads count = ", listeners);
    auto listener = factory.create_workloop(listeners, config.ChannelMessagePollsSleep);
    if (!listener) {
        log_fatal("Could not allocate workloop for listening network channels");
        log_fatal("Failed to initialize workloops for UDPNM main controller");
        return false;
    }
    std::unordered_map<std::uint8_t, NmTaskHandle> listen_handles;
    listen_handles.reserve(n);
    for (const auto& record : config.channels) {
        log_debug("Adding channel listen task into workloop for Channel Id ", record.ChannelId);
        // A plain pointer is enough because the map owns the channel until release_parts, which
        // removes the workloops before the channels.
        NmChannel* channel = channels.at(record.ChannelId).get();
        listen_handles[record.ChannelId] = listener->add_task([channel] { channel->listen(); }, false);
    }
    // Listeners go in first and ticks second; the callouts pick them with front() and back(), so
    // swapping the two would wake and suspend the wrong tasks.
    workloops.emplace_back(std::move(listener), std::move(listen_handles));

    auto ticker = factory.create_workloop(thread_count(n, config.StateMachineThreadsMax), config.MainThreadFuncSleep);
    if (!ticker) {
        log_fatal("Could not allocate workloop for UDPNM state machine");
        log_fatal("Failed to initialize workloops for UDPNM main controller");
        return false;
    }
    log_debug("Adding state machine tick tasks into workloop");
    std::unordered_map<std::uint8_t, NmTaskHandle> tick_handles;
    tick_handles.reserve(n);
    for (const auto& record : config.channels) {
        const std::uint8_t id = record.ChannelId;
        tick_handles[id] = ticker->add_task([&classic_binder, id] { classic_binder->main_function(id); }, false);
    }
    workloops.emplace_back(std::move(ticker), std::move(tick_handles));
    log_info("Workloops initialized with success");
    return true;
}

} // namespace

// stop does nothing unless the controller is running, so reset is needed for parts left by a
// failed initialize or a controller that was not started.
NmMainController::~NmMainController()
{
    stop();
    reset();
}

// Takes only the state lock, so the state can be read while a long operation is in progress.
NmControllerState NmMainController::get_state() const
{
    std::lock_guard lock(m_state_lock);
    return m_state;
}

void NmMainController::set_state(NmControllerState state)
{
    std::lock_guard lock(m_state_lock);
    m_state = state;
}

// Succeeds only from idle and leaves the controller in startup. After a failure the state is still
// idle and the parts built so far remain until reset or the destructor releases them.
bool NmMainController::initialize(NmFactory& factory, const NmConfigReader& reader, std::istream& stream)
{
    std::lock_guard operation(m_operation_lock);
    if (get_state() != NmControllerState::idle) {
        log_fatal("UDPNM main controller is not in iddle state");
        return false;
    }
    log_info("Initializing UDPNM main controller ...");
    // The reader leaves fields alone whose optional keys are absent, so the defaults have to be
    // restored first.
    m_config = NmConfig{};
    log_info("Allocating of config_stream was successfull and parsing started");
    if (!reader.read_config(stream, m_config)) {
        log_fatal("Failed to parse UDPNM configuration file");
        return false;
    }
    log_info("Config_stream was successfull parsed");
    const std::size_t n = m_config.channels.size();

    log_info("Initializing Rx/Tx PDU indexes ...");
    m_tx_pdu_index.reserve(n);
    for (const auto& channel : m_config.channels)
        m_tx_pdu_index.try_emplace(channel.TxPduId, channel.ChannelId);
    log_info("Rx/Tx PDU indexes initialized with success");

    m_user_data.reserve(n);
    m_channels.reserve(n);
    // The binder comes first although its functions use parts that do not exist yet: they take
    // references to the members and look inside at each call.
    if (!NmClassicBinderInitializer{}(m_config, factory, m_classic_binder, m_channels, m_network_management,
                                      m_user_data, m_tx_pdu_index, m_workloops)) {
        log_fatal("Failed to initialize classic UDPNM binder");
        return false;
    }
    if (!initialize_network_management(m_config, factory, m_network_management, m_classic_binder, m_workloops))
        return false;
    if (!initialize_user_data(m_config, factory, m_user_data, m_classic_binder))
        return false;
    if (!initialize_channels(m_config, factory, m_channels, m_classic_binder, m_user_data))
        return false;
    // Last, because the listen tasks are bound to channels that must already be in the map.
    if (!initialize_workloops(m_config, factory, m_workloops, m_channels, m_classic_binder))
        return false;
    set_state(NmControllerState::startup);
    log_info("UDPNM main controller initialized with success");
    return true;
}

bool NmMainController::start()
{
    std::lock_guard operation(m_operation_lock);
    if (get_state() != NmControllerState::startup) {
        log_fatal("UDPNM main controller is not in startup state");
        return false;
    }
    log_info("Starting UDPNM main controller ...");
    log_info("Starting user data services ...");
    // Services are offered before the workloops start, so the tasks find them already in place.
    for (auto& [id, object] : m_user_data)
        object->offer_service();
    log_info("User data services started with success");
    log_info("Starting network management service ...");
    m_network_management->offer_service();
    log_info("Network management service started with success");
    log_info("Starting workloops ...");
    for (auto& [workloop, handles] : m_workloops)
        workloop->start();
    log_info("Workloops started with success");
    set_state(NmControllerState::running);
    log_info("UDPNM main controller started with success");

    const std::string& mask_text = settings().request_mask;
    if (!mask_text.empty()) {
        // The first character is bit 0 of the first byte: "101" becomes one byte with the value 5,
        // for networks 1 and 3. Characters other than '1' count as 0, and a text of 8 characters
        // gets a second byte that stays 0.
        std::vector<std::uint8_t> mask(mask_text.size() / 8 + 1, 0);
        for (std::size_t i = 0; i < mask_text.size(); ++i)
            if (mask_text[i] == '1')
                mask[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
        log_info("Immediate request for networks: ", mask_text);
        // A refused request is not treated as a failed start; the function still returns true.
        if (m_network_management->request_network(mask))
            log_info("Networks requested for ", mask_text);
    }
    return true;
}

void NmMainController::stop()
{
    std::lock_guard operation(m_operation_lock);
    // A controller in startup is left untouched here; reset releases it.
    if (get_state() != NmControllerState::running)
        return;
    set_state(NmControllerState::stopping);
    log_info("Stopping UDPNM main controller ...");
    log_info("Stopping user data services ...");
    for (auto& [id, object] : m_user_data)
        object->stop_offer_service();
    log_info("User data services stopped with success");
    log_info("Stopping network management services ...");
    m_network_management->stop_offer_service();
    log_info("Network management services stopped with success");
    log_info("Stopping workloops ...");
    // In reverse order, so the state machine ticks stop before the listeners.
    for (auto it = m_workloops.rbegin(); it != m_workloops.rend(); ++it)
        it->first->stop();
    log_info("Workloops stopped with success");
    log_info("Closing network channels ...");
    // Closed only after the workloops have been stopped, since the listen tasks work on these
    // channels.
    for (auto& [id, channel] : m_channels)
        channel->close();
    log_info("Network channels closed with success");
    log_info("UDPNM main controller stopped with success");
    // Called directly, because reset would take the operation lock that is already held here.
    release_parts();
}

void NmMainController::reset()
{
    std::lock_guard operation(m_operation_lock);
    release_parts();
}

// The caller holds the operation lock. Afterwards the state is idle and initialize may be called
// again; the configuration stays until then.
void NmMainController::release_parts()
{
    // The workloops first: once their threads are gone nothing calls into
    // the other parts.
    m_workloops.clear();
    m_channels.clear();
    m_user_data.clear();
    m_network_management.reset();
    // Goes after the channels, user data and network management, whose functions call into it.
    m_classic_binder.reset();
    m_tx_pdu_index.clear();
    set_state(NmControllerState::idle);
}

} // namespace oz::udpnm
