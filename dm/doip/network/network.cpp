/*
 * Turns the configured interface list into running servers and routes each call to the right one.
 * set_config must come first, as it checks the list, orders the entries and picks the IP version;
 * populate_active_interfaces then looks up the interfaces' current addresses. create_server builds
 * on both results and returns an id, which the remaining calls use to reach that server. An
 * unknown id yields false or an empty string instead of an error.
 */
#include "network/network.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::doip::network {

namespace {

// The same limit is handed to each server, whether TCP or UDP.
constexpr std::uint32_t max_clients = 255;

std::string errno_text()
{
    // Copied before anything else, since the calls below may themselves change errno.
    const int error = errno;
    char buffer[256] = {};
    // This is the GNU strerror_r, which returns the text and may leave the buffer unused, so the
    // returned pointer must be read and not the buffer.
    const char* text = strerror_r(error, buffer, sizeof(buffer));
    return std::string(text) + " (errno: " + std::to_string(error) + ")";
}

} // namespace

Network::Network(std::unique_ptr<Socket_if> socket_if, std::unique_ptr<Ifaddrs_if> ifaddrs)
    : m_socket_if(std::move(socket_if)), m_ifaddrs(ifaddrs ? std::move(ifaddrs) : std::make_unique<Ifaddrs_handler>())
{}

Network::~Network() { shutdown(); }

// The id is the index in m_servers. Elements are never erased, not even by shutdown, so an id
// stays valid for the life of the network. No lock is taken here because some callers already hold
// m_mutex, which is not recursive.
Server* Network::server(std::uint32_t id) { return id < m_servers.size() ? m_servers[id].get() : nullptr; }

void Network::set_config(const oz::dm::foundation::configuration::Configuration& configuration)
{
    const nlohmann::json doip = configuration.get_doip();
    // A missing "network" key gives a null value, over which the loop below runs zero times; the
    // count check then refuses the configuration with "found 0 and 0".
    const nlohmann::json list = doip.is_object() && doip.contains("network") ? doip["network"] : nlohmann::json();
    std::vector<Interface_entry> entries;
    bool tcp_ipv6 = false;
    bool udp_ipv6 = false;
    int tcp_count = 0;
    int udp_count = 0;
    bool ipv6 = m_ipv6;
    // All four keys are required as strings: a missing one or another type throws out of
    // set_config.
    auto entry_of = [](const nlohmann::json& element) {
        return Interface_entry{element.at("protocol").get<std::string>(), element.at("address").get<std::string>(),
                               element.at("interface").get<std::string>(), element.at("version").get<std::string>()};
    };
    for (const auto& element : list) {
        if (!element.is_object()) {
            // The JSON library's own error for a lookup in a non-object.
            (void)element.at("protocol");
        }
        const auto protocol = element.find("protocol");
        if (protocol == element.end() || !protocol->is_string()) {
            // Skipped elements are not counted. The match is exact, so an element saying "TCP" is
            // passed over as well and the count check reports the missing "tcp" one.
            continue;
        }
        if (*protocol == "tcp") {
            // Inserting at the front puts the TCP entry at index 0 whatever the order in the list:
            // "udp" followed by "tcp" still ends as TCP, UDP.
            entries.insert(entries.begin(), entry_of(element));
            tcp_ipv6 = entries.front().version == "ipv6";
            ++tcp_count;
        } else if (*protocol == "udp") {
            entries.push_back(entry_of(element));
            udp_ipv6 = entries.back().version == "ipv6";
            ++udp_count;
        } else {
            continue;
        }
        // One IPv6 entry is enough to switch all servers: "ipv4" for TCP with "ipv6" for UDP gives
        // true. The member's starting value never survives, because a list that passes the check
        // below has set this at least twice.
        ipv6 = tcp_ipv6 || udp_ipv6;
    }
    // The servers use entry 0 (TCP) and entry 1 (both UDP servers).
    if (tcp_count != 1 || udp_count != 1) {
        throw std::invalid_argument("doip network: exactly one \"tcp\" and one \"udp\" element are needed, found " +
                                    std::to_string(tcp_count) + " and " + std::to_string(udp_count));
    }
    // The members change only after every check has passed, so a refused configuration leaves the
    // previous entries and IP version in place.
    m_interface_entries = std::move(entries);
    m_ipv6 = ipv6;
}

void Network::populate_active_interfaces()
{
    ifaddrs* list = nullptr;
    if (m_ifaddrs->getifaddrs(&list) != 0) {
        OZ_DM_LOG_WARN("Server::populate_active_interfaces::getifaddrs, " + errno_text());
        // After a failure there is no list to free, and the local addresses stay as they were.
        return;
    }
    // Without the two entries of a successful set_config the references below would have nothing
    // to refer to. The list must still be freed on this way out.
    if (m_interface_entries.size() < 2) {
        m_ifaddrs->freeifaddrs(list);
        return;
    }
    const Interface_entry& tcp = m_interface_entries[0];
    const Interface_entry& udp = m_interface_entries[1];
    bool found = false;
    for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // getifaddrs may list an interface without an address, so the null check has to come
        // before the family is read.
        if ((item->ifa_flags & IFF_RUNNING) == 0 || item->ifa_addr == nullptr || item->ifa_name == nullptr) {
            continue;
        }
        const std::string name = item->ifa_name;
        if (item->ifa_addr->sa_family == AF_INET && !m_ipv6) {
            if (name != tcp.interface && name != udp.interface) {
                continue;
            }
            const auto* in = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
            // Both interfaces' addresses are collected, since create_server passes them to the UDP
            // servers. Only the TCP interface supplies the local address text; if it has several
            // addresses, the last one listed wins.
            m_local_ipv4_addresses.push_back(in->sin_addr.s_addr);
            if (name == tcp.interface) {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
                m_local_ip_address = text;
            }
            found = true;
        } else if (item->ifa_addr->sa_family == AF_INET6 && m_ipv6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(item->ifa_addr);
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
            if (name == tcp.interface) {
                m_local_ip_address = text;
                found = true;
            }
            // An entry configured "ipv4" while the servers run on IPv6
            // serves on its interface's IPv6 address (the last one listed),
            // whichever server it is for and whichever interface the other
            // entry names; at most one entry says "ipv4" here, since either
            // saying "ipv6" puts both servers on IPv6.
            for (auto& entry : m_interface_entries) {
                if (entry.version == "ipv4" && entry.interface == name) {
                    entry.address = text;
                }
            }
        }
    }
    m_ifaddrs->freeifaddrs(list);
    // Reported when no configured interface was found at all.
    if (!found) {
        OZ_DM_LOG_FATAL("Interface was neither ipv4 nor ipv6");
    }
}

std::uint32_t Network::create_server(std::uint8_t protocol, std::uint16_t port, Network_receiver_if& receiver)
{
    std::lock_guard lock(m_mutex);
    // Each protocol other than 0 takes the UDP entry, so the unicast and the multicast server
    // share one interface configuration.
    const std::size_t entry = protocol == 0 ? 0 : 1;
    if (entry >= m_interface_entries.size()) {
        throw std::logic_error("Network::create_server before set_config");
    }
    m_servers.push_back(std::make_unique<Server>(protocol, m_ipv6, port, max_clients, receiver, *m_socket_if,
                                                 m_interface_entries[entry], std::make_unique<Client_manager>()));
    // The role of a UDP server follows from creation order alone: the first is the unicast one,
    // and a further one counts as multicast. Creating them in the other order would swap what
    // is_server_created reports.
    if (protocol == 0) {
        m_tcp_server_created = true;
    } else if (m_udp_server_created) {
        m_mcast_server_created = true;
        // It hears the entity's own broadcast announcements.
        if (!m_ipv6) {
            m_servers.back()->set_local_addresses(m_local_ipv4_addresses);
        }
    } else {
        m_udp_server_created = true;
        if (!m_ipv6) {
            m_servers.back()->set_local_addresses(m_local_ipv4_addresses);
        }
    }
    return static_cast<std::uint32_t>(m_servers.size() - 1);
}

bool Network::start_server(std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    Server* s = server(id);
    // The server is told its own id when it starts.
    return s != nullptr && s->start(id);
}

bool Network::stop_server(std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    Server* s = server(id);
    return s != nullptr && s->stop();
}

bool Network::is_server_running(std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    Server* s = server(id);
    return s != nullptr && s->is_running();
}

// The multicast argument matters for UDP only. The answer is about creation, not running, and
// turns false again once shutdown has gone through the servers.
bool Network::is_server_created(std::uint8_t protocol, bool multicast)
{
    if (protocol == 0) {
        return m_tcp_server_created;
    }
    return multicast ? m_mcast_server_created : m_udp_server_created;
}

// True needs both a known id and a server that reports success, so false does not tell which of
// the two failed.
bool Network::response(std::uint32_t id, std::uint16_t connection_id, const std::vector<std::uint8_t>& message)
{
    Server* s = server(id);
    return s != nullptr && s->response(connection_id, message);
}

bool Network::response(std::uint32_t id, const Client_entry& destination, const std::vector<std::uint8_t>& message)
{
    Server* s = server(id);
    return s != nullptr && s->response(destination, message);
}

// The result is a destination only and never enters a client table: protocol 1 (UDP), with socket
// and connection id 0. The IPv4 broadcast address reads the same in either byte order and needs no
// conversion.
std::unique_ptr<Client_entry> Network::get_announcement_destination(std::uint16_t port)
{
    if (m_ipv6) {
        std::array<std::uint8_t, 16> address{};
        m_socket_if->inet_pton(AF_INET6, "FF02::1", address.data());
        return std::make_unique<Client_entry>(Client_entry::ipv6(1, 0, address, port, 0));
    }
    return std::make_unique<Client_entry>(Client_entry::ipv4(1, 0, 0xFFFFFFFF, port, 0));
}

bool Network::close_socket(std::uint32_t id, std::uint16_t connection_id)
{
    Server* s = server(id);
    return s != nullptr && s->close_socket(connection_id);
}

std::string Network::get_local_ip_address() { return m_local_ip_address; }

// For an unknown server id the text is empty and port is left untouched, so the caller should look
// at the text first.
std::string Network::get_client_ip_address_port(std::uint32_t id, std::uint16_t connection_id, std::uint16_t& port)
{
    Server* s = server(id);
    return s != nullptr ? s->get_client_ip_address_port(connection_id, port) : std::string();
}

void Network::shutdown()
{
    // Runs once, though both the owner and the destructor call it. With no servers it returns
    // before setting the flag, so servers created later can still be shut down.
    if (m_servers.empty() || m_shut_down) {
        return;
    }
    m_shut_down = true;
    OZ_DM_LOG_INFO("DM->DOIP->Network shutdown requested ...");
    // The servers are stopped but kept in the list, so a late call with an old id still reaches an
    // existing object.
    for (auto& s : m_servers) {
        OZ_DM_LOG_INFO("DM->DOIP->Network shutdown server ...");
        s->shutdown();
    }
    m_tcp_server_created = m_udp_server_created = m_mcast_server_created = false;
    OZ_DM_LOG_INFO("DM->DOIP->Network ... done");
}

} // namespace oz::dm::doip::network
