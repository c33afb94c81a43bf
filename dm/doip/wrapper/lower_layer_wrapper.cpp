#include "wrapper/lower_layer_wrapper.h"

#include <algorithm>

#include "network/server.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::doip::wrapper {

namespace {

constexpr std::uint16_t first_tcp_pdu = 2;
constexpr std::uint16_t announcement_pdu = 1;
constexpr std::uint32_t no_server = 0xFFFFFFFF;

// The sender of the datagram this thread is handing to the core: the core
// answers it on the same thread, from inside the call. No lock is held
// meanwhile, so a slow answer on one server thread holds up no other.
struct Udp_requester {
    const Lower_layer_wrapper* owner = nullptr;
    const network::Client_entry* sender = nullptr;
};
thread_local Udp_requester t_udp_requester;

// The connection whose lock this thread holds while it hands a tester's
// messages to the core. A transmission the core queues for that connection
// meanwhile (the acknowledgement) wakes the transmit thread only once the
// lock is let go: woken earlier, that thread would only block on the lock
// and have to be woken a second time when it comes free.
struct Held_connection {
    const void* owner = nullptr;
    std::uint16_t connection_id = 0;
    bool wake = false;
};

thread_local Held_connection t_held_connection;

} // namespace

Lower_layer_wrapper::Lower_layer_wrapper(network::Network_if& network, std::uint16_t port)
    : m_network(network), m_port(port)
{}

Lower_layer_wrapper::~Lower_layer_wrapper() { shutdown(); }

std::uint32_t Lower_layer_wrapper::get_max_payload_length()
{
    Doip_core_ll_if* core = m_core;
    return core != nullptr ? core->get_max_payload_length() : 0x100000;
}

std::mutex& Lower_layer_wrapper::connection_mutex(std::uint16_t connection_id)
{
    std::lock_guard lock(m_connection_mutexes_mutex);
    auto& mutex = m_connection_mutexes[connection_id];
    if (!mutex) {
        mutex = std::make_unique<std::mutex>();
    }
    return *mutex;
}

void Lower_layer_wrapper::add_socket_connection(std::uint16_t pdu_id, std::uint8_t protocol,
                                                std::uint16_t connection_index, std::uint16_t tester_address,
                                                std::uint8_t state, bool preassigned)
{
    std::lock_guard lock(m_socket_connections_mutex);
    m_socket_connections.try_emplace(pdu_id,
                                     Socket_connection{protocol, static_cast<std::uint8_t>(pdu_id), connection_index,
                                                       tester_address, static_cast<Socon_state>(state), preassigned});
}

std::uint8_t Lower_layer_wrapper::soad_get_socon_id(std::uint16_t pdu_id, std::uint8_t& socon_id)
{
    socon_id = static_cast<std::uint8_t>(pdu_id);
    return core::e_ok;
}

std::string Lower_layer_wrapper::get_local_ip_address() { return m_network.get_local_ip_address(); }

std::string Lower_layer_wrapper::get_client_ip_address_port(std::uint16_t connection_id, std::uint16_t& port)
{
    // `connection_id` names the tester's own connection. A tester that found
    // it taken sits on another one, bound with its address.
    {
        std::lock_guard lock(m_socket_connections_mutex);
        const auto own = m_socket_connections.find(static_cast<std::uint16_t>(connection_id + first_tcp_pdu));
        if (own != m_socket_connections.end() && own->second.protocol == 0 &&
            (own->second.state != Socon_state::bound || own->second.borrowed) && own->second.tester_address != 0) {
            for (const auto& [pdu_id, record] : m_socket_connections) {
                if (pdu_id >= first_tcp_pdu && record.protocol == 0 && record.state == Socon_state::bound &&
                    !record.borrowed && record.tester_address == own->second.tester_address) {
                    connection_id = record.connection_index;
                    break;
                }
            }
        }
    }
    return m_network.get_client_ip_address_port(m_tcp_server_index, connection_id, port);
}

bool Lower_layer_wrapper::are_servers_running()
{
    return m_network.is_server_running(m_tcp_server_index) && m_network.is_server_running(m_udp_server_index) &&
        m_network.is_server_running(m_mcast_server_index);
}

// --- servers -------------------------------------------------------------------

std::uint8_t Lower_layer_wrapper::soad_open_socon(std::uint8_t socon_id)
{
    std::uint8_t protocol = 0;
    {
        std::lock_guard lock(m_socket_connections_mutex);
        const auto it = std::find_if(m_socket_connections.begin(), m_socket_connections.end(),
                                     [&](const auto& item) { return item.second.socon_id == socon_id; });
        if (it == m_socket_connections.end()) {
            return core::e_not_ok;
        }
        protocol = it->second.protocol;
    }
    if (m_network.is_server_created(protocol, socon_id != 0)) {
        return core::e_ok;
    }
    switch (socon_id) {
    case 0:
        m_udp_server_index = m_network.create_server(1, m_port, *this);
        m_udp_server_active = m_network.start_server(m_udp_server_index);
        OZ_DM_LOG_INFO("Lower_layer_wrapper::soad_open_socon::UDP server started with id = " +
                       std::to_string(m_udp_server_index.load()) +
                       "server status is = " + std::to_string(m_udp_server_active ? 1 : 0));
        break;
    case 1:
        if (m_udp_server_active) {
            m_mcast_server_index = m_network.create_server(1, m_port, *this);
            m_mcast_server_active = m_network.start_server(m_mcast_server_index);
            OZ_DM_LOG_INFO("Lower_layer_wrapper::soad_open_socon::UDP mcast server started with id = " +
                           std::to_string(m_mcast_server_index.load()) +
                           "server status is = " + std::to_string(m_mcast_server_active ? 1 : 0));
            if (!m_mcast_server_active) {
                m_network.stop_server(m_udp_server_index);
            }
        }
        break;
    case 2:
        if (m_mcast_server_active) {
            m_tcp_server_index = m_network.create_server(0, m_port, *this);
            m_tcp_server_active = m_network.start_server(m_tcp_server_index);
            OZ_DM_LOG_INFO("Lower_layer_wrapper::soad_open_socon::TCP server started with id = " +
                           std::to_string(m_tcp_server_index.load()) +
                           "server status is = " + std::to_string(m_tcp_server_active ? 1 : 0));
            if (m_tcp_server_active) {
                m_tcp_thread = std::thread([this] { tcp_transmission_handler(); });
                OZ_DM_LOG_INFO("Lower_layer_wrapper::soad_open_socon::TCP and UDP servers are active");
                break;
            }
            m_network.stop_server(m_udp_server_index);
            m_network.stop_server(m_mcast_server_index);
        }
        OZ_DM_LOG_INFO("Lower_layer_wrapper::soad_open_socon::DM servers failed to start");
        break;
    default:
        break;
    }
    return core::e_ok;
}

void Lower_layer_wrapper::shutdown()
{
    for (const std::uint32_t index :
         {m_tcp_server_index.load(), m_udp_server_index.load(), m_mcast_server_index.load()}) {
        if (index != no_server) {
            m_network.stop_server(index);
        }
    }
    m_shutdown_requested = true;
    {
        std::lock_guard lock(m_tx_mutex);
        m_tx_stop = true;
    }
    m_tx_condition.notify_all();
    if (m_tcp_thread.joinable()) {
        OZ_DM_LOG_INFO("DM->DOIP->Lower Layer Wrapper Shutdown ...");
        m_tcp_thread.join();
    }
}

// --- TCP clients -------------------------------------------------------------------

network::Connection_grant Lower_layer_wrapper::get_connection_id(std::uint16_t source_address,
                                                                 bool routing_activation)
{
    Doip_core_ll_if* core = m_core;
    const bool tester = core != nullptr && core->is_tester(source_address);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_socket_connections_mutex);
    auto bind = [&](auto predicate) -> std::optional<std::uint16_t> {
        for (auto& [pdu_id, record] : m_socket_connections) {
            if (record.protocol == 0 && record.state == Socon_state::free && pdu_id >= first_tcp_pdu &&
                record.connection_index < m_invalid_connection_id && predicate(record)) {
                record.state = Socon_state::bound;
                record.borrowed = false;
                record.claimed_until = {};
                return record.connection_index;
            }
        }
        return std::nullopt;
    };
    if (auto id = bind([&](const auto& r) { return r.tester_address == source_address && source_address != 0; })) {
        return {*id};
    }
    if (tester) {
        if (auto id = bind([](const auto& r) { return r.tester_address == 0; })) {
            m_socket_connections[static_cast<std::uint16_t>(*id + first_tcp_pdu)].tester_address = source_address;
            return {*id};
        }
    }
    // A client the configuration does not know gets a connection of its own
    // (not one reserved for a tester), so that the core can refuse it and
    // close it.
    if (auto id = bind([](const auto& r) { return !r.preassigned && r.tester_address == 0; })) {
        return {*id};
    }
    if (tester) {
        // Its own connection is lent for an unknown client's refusal, which
        // ends at once: the tester waits for it, and it is lent to nobody
        // else meanwhile. Else unknown clients coming again and again would
        // keep the reserved connections lent, and shut their testers out.
        for (auto& [pdu_id, record] : m_socket_connections) {
            if (pdu_id >= first_tcp_pdu && record.protocol == 0 && record.preassigned &&
                record.tester_address == source_address && record.borrowed && record.state != Socon_state::free) {
                record.claimed_until = now + network::initial_inactivity_time;
                return {m_invalid_connection_id, true};
            }
        }
    }
    // Unknown clients arriving together: one that asks for routing borrows
    // a free tester's connection for the moment of its refusal (the core
    // answers "unknown source address" and closes it at once), instead of
    // being closed without an answer.
    if (!tester && routing_activation) {
        if (auto id = bind([&](const auto& r) { return now >= r.claimed_until; })) {
            m_socket_connections[static_cast<std::uint16_t>(*id + first_tcp_pdu)].borrowed = true;
            return {*id};
        }
    }
    return {m_invalid_connection_id};
}

void Lower_layer_wrapper::receive_indication_tcp(std::uint16_t connection_id, bool first,
                                                 const std::vector<std::uint8_t>& message)
{
    bool overflow = false;
    {
        std::lock_guard lock(m_waiting_mutex);
        Waiting& waiting = m_waiting[connection_id];
        if (first) {
            waiting = Waiting{};
            waiting.needs_start = true;
        }
        if (waiting.messages.size() >= 2 * max_waiting_messages) {
            overflow = true;
        } else {
            waiting.messages.push_back(std::make_shared<const std::vector<std::uint8_t>>(message));
        }
    }
    if (overflow) {
        OZ_DM_LOG_WARN("Lower_layer_wrapper::receive_indication_tcp: tester with connection id " +
                       std::to_string(connection_id) + " sends faster than it is served; disconnected");
        m_network.close_socket(m_tcp_server_index, connection_id);
        connection_closed(connection_id);
        return;
    }
    pump(connection_id);
}

bool Lower_layer_wrapper::accepts_more(std::uint16_t connection_id)
{
    std::lock_guard lock(m_waiting_mutex);
    const auto it = m_waiting.find(connection_id);
    return it == m_waiting.end() || it->second.messages.size() < max_waiting_messages;
}

void Lower_layer_wrapper::pump_all()
{
    std::vector<std::uint16_t> ids;
    {
        std::lock_guard lock(m_waiting_mutex);
        for (const auto& [id, waiting] : m_waiting) {
            if (!waiting.messages.empty()) {
                ids.push_back(id);
            }
        }
    }
    for (const auto id : ids) {
        pump(id);
    }
}

void Lower_layer_wrapper::pump(std::uint16_t connection_id)
{
    Doip_core_ll_if* core = m_core;
    if (core == nullptr) {
        return;
    }
    // Destroyed after the lock below: the wake it owes comes after the lock
    // is free.
    struct Hold {
        Lower_layer_wrapper& self;
        const Held_connection outer;
        ~Hold()
        {
            const bool wake = t_held_connection.wake;
            t_held_connection = outer;
            if (wake) {
                self.m_tx_condition.notify_one();
            }
        }
    };
    const Hold hold{*this, t_held_connection};
    std::lock_guard connection_lock(connection_mutex(connection_id));
    t_held_connection = Held_connection{this, connection_id, false};
    for (;;) {
        std::shared_ptr<const std::vector<std::uint8_t>> message;
        std::size_t offset = 0;
        bool start = false;
        {
            std::lock_guard lock(m_waiting_mutex);
            Waiting& waiting = m_waiting[connection_id];
            if (waiting.messages.empty()) {
                return;
            }
            message = waiting.messages.front();
            offset = waiting.offset;
            start = waiting.needs_start;
            waiting.needs_start = false;
        }
        auto remember = [&](bool done) {
            std::lock_guard lock(m_waiting_mutex);
            Waiting& waiting = m_waiting[connection_id];
            // The queue may have been dropped meanwhile (connection closed).
            if (waiting.messages.empty() || waiting.messages.front() != message) {
                return false;
            }
            if (done) {
                waiting.messages.pop_front();
                waiting.offset = 0;
            } else {
                waiting.offset = offset;
            }
            return true;
        };
        std::uint32_t size = 0;
        if (start &&
            core->doip_soad_tp_start_of_reception(connection_id, static_cast<std::uint32_t>(message->size()), size) !=
                core::buf_ok) {
            // The core refuses a connection it no longer holds (closed
            // meanwhile) or never took, and logs its own refusals: one line
            // here for each of a churning peer's messages would flood the log.
            OZ_DM_LOG_DEBUG(
                "Lower_layer_wrapper::receive_indication_tcp: the core takes no connection; message dropped");
            remember(true);
            continue;
        }
        bool dropped = false;
        while (offset < message->size()) {
            std::uint8_t r = core->doip_soad_tp_copy_rx_data(connection_id, Pdu_info{}, size);
            if (r == core::buf_busy || (r == core::buf_ok && size == 0)) {
                // Busy with this tester: the rest waits for its turn.
                remember(false);
                return;
            }
            if (r != core::buf_ok) {
                dropped = true;
                break;
            }
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(size, message->size() - offset));
            r = core->doip_soad_tp_copy_rx_data(connection_id,
                                                Pdu_info{const_cast<std::uint8_t*>(message->data() + offset), n}, size);
            if (r == core::buf_busy) {
                remember(false);
                return;
            }
            if (r != core::buf_ok) {
                dropped = true;
                break;
            }
            offset += n;
        }
        if (dropped) {
            OZ_DM_LOG_INFO("Lower_layer_wrapper::receive_indication_tcp: the core refused a message of connection " +
                           std::to_string(connection_id));
        }
        if (!remember(true)) {
            return;
        }
    }
}

void Lower_layer_wrapper::drop_waiting(std::uint16_t connection_id)
{
    std::lock_guard lock(m_waiting_mutex);
    m_waiting.erase(connection_id);
}

void Lower_layer_wrapper::connection_closed(std::uint16_t connection_id)
{
    drop_waiting(connection_id);
    {
        std::lock_guard lock(m_socket_connections_mutex);
        const auto it = std::find_if(m_socket_connections.begin(), m_socket_connections.end(), [&](const auto& item) {
            return item.second.protocol == 0 && item.second.state == Socon_state::bound &&
                item.second.connection_index == connection_id && item.first >= first_tcp_pdu;
        });
        if (it == m_socket_connections.end()) {
            return;
        }
        it->second.state = Socon_state::closing;
    }
    if (Doip_core_ll_if* core = m_core) {
        core->doip_soad_tp_rx_indication(connection_id, core::e_not_ok);
    }
}

std::uint8_t Lower_layer_wrapper::soad_close_socon(std::uint8_t socon_id, bool abort)
{
    bool close_client = false;
    std::uint16_t connection_id = 0;
    std::uint8_t result = core::e_not_ok;
    {
        std::lock_guard lock(m_socket_connections_mutex);
        const auto it = m_socket_connections.find(socon_id);
        if (it == m_socket_connections.end()) {
            return core::e_not_ok;
        }
        Socket_connection& record = it->second;
        connection_id = record.connection_index;
        if (record.protocol == 0 && socon_id >= first_tcp_pdu) {
            if (record.state == Socon_state::bound && abort) {
                close_client = true;
                record.state = Socon_state::free;
                result = core::e_not_ok;
            } else if (record.state == Socon_state::closing) {
                record.state = Socon_state::free;
                result = core::e_ok;
            }
            if (!record.preassigned) {
                record.tester_address = 0;
            }
        }
    }
    if (close_client) {
        // The server closes it on its own thread and, since we asked for it,
        // does not report it back.
        drop_waiting(connection_id);
        m_network.close_socket(m_tcp_server_index, connection_id);
    }
    return result;
}

std::uint8_t Lower_layer_wrapper::soad_tp_transmit(std::uint16_t pdu_id, const Pdu_info& info)
{
    std::uint16_t connection_id = m_invalid_connection_id;
    {
        std::lock_guard lock(m_socket_connections_mutex);
        const auto it = m_socket_connections.find(pdu_id);
        if (it != m_socket_connections.end() && it->second.state == Socon_state::bound) {
            connection_id = it->second.connection_index;
        }
    }
    if (connection_id == m_invalid_connection_id || m_shutdown_requested) {
        return core::e_not_ok;
    }
    {
        std::lock_guard lock(m_tx_mutex);
        m_tx_queue.push_back({connection_id, info.length});
    }
    if (t_held_connection.owner == this && t_held_connection.connection_id == connection_id) {
        t_held_connection.wake = true;
        return core::e_ok;
    }
    m_tx_condition.notify_one();
    return core::e_ok;
}

void Lower_layer_wrapper::tcp_transmission_handler()
{
    std::vector<std::uint8_t> buffer;
    while (!m_shutdown_requested) {
        Transmit_request request{};
        {
            std::unique_lock lock(m_tx_mutex);
            m_tx_condition.wait(lock, [&] { return m_tx_stop || !m_tx_queue.empty(); });
            if (m_tx_stop) {
                return;
            }
            request = m_tx_queue.front();
            m_tx_queue.pop_front();
        }
        Doip_core_ll_if* core = m_core;
        if (core == nullptr) {
            continue;
        }
        buffer.assign(request.length, 0);
        std::uint8_t result = core::e_not_ok;
        {
            std::lock_guard connection_lock(connection_mutex(request.connection_id));
            std::uint32_t available = 0;
            const std::uint8_t copied = core->doip_soad_tp_copy_tx_data(
                request.connection_id, Pdu_info{buffer.data(), request.length}, available);
            if (copied == core::buf_ok && request.length != 0) {
                result =
                    m_network.response(m_tcp_server_index, request.connection_id, buffer) ? core::e_ok : core::e_not_ok;
            } else {
                OZ_DM_LOG_INFO("Lower_layer_wrapper::transmit : failed in sending for the client : " +
                               std::to_string(request.connection_id));
            }
            core->doip_soad_tp_tx_confirmation(request.connection_id, result);
        }
        // The tester's next message may have waited for this response.
        pump(request.connection_id);
    }
}

// --- UDP ---------------------------------------------------------------------------

void Lower_layer_wrapper::receive_indication_udp(const network::Client_entry& sender,
                                                 const std::vector<std::uint8_t>& datagram)
{
    Doip_core_ll_if* core = m_core;
    if (core == nullptr) {
        return;
    }
    const Udp_requester outer = t_udp_requester;
    t_udp_requester = Udp_requester{this, &sender};
    core->doip_soad_if_rx_indication(
        0, Pdu_info{const_cast<std::uint8_t*>(datagram.data()), static_cast<std::uint32_t>(datagram.size())});
    t_udp_requester = outer;
}

std::uint8_t Lower_layer_wrapper::soad_if_transmit(std::uint16_t pdu_id, const Pdu_info& info)
{
    if (info.data == nullptr) {
        return core::e_not_ok;
    }
    const std::vector<std::uint8_t> bytes(info.data, info.data + info.length);
    if (pdu_id == announcement_pdu) {
        const auto destination = m_network.get_announcement_destination(m_port);
        const bool sent = m_network.response(m_udp_server_index, *destination, bytes);
        OZ_DM_LOG_INFO("Lower_layer_wrapper::DM->Vehicle Announcement message is sent and transmit status = " +
                       std::to_string(sent ? 1 : 0));
        return core::e_ok;
    }
    // Answers go straight back to the requester: a datagram never waits for
    // a slow receiver (the socket does not block).
    if (t_udp_requester.owner != this || t_udp_requester.sender == nullptr) {
        return core::e_not_ok;
    }
    const bool sent = m_network.response(m_udp_server_index, *t_udp_requester.sender, bytes);
    OZ_DM_LOG_INFO("Lower_layer_wrapper::udp_transmission_handler transmit status = " + std::to_string(sent ? 1 : 0));
    // The datagram is gone either way: the core lets go of its destination.
    if (Doip_core_ll_if* core = m_core) {
        core->doip_soad_if_tx_confirmation(t_udp_requester.sender->connection_id);
    }
    return core::e_ok;
}

} // namespace oz::dm::doip::wrapper
