#pragma once

// The table of one server's clients: one entry per accepted TCP connection
// with its socket, the peer's address and port and the connection id the
// transport gave it. Every operation runs under the table's mutex and hands
// out copies, so the server never holds the lock while it calls sockets or
// its receiver.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oz::dm::doip::network {

inline constexpr std::uint16_t no_connection_id = 255;

struct Client_entry {
    int socket = 0;
    std::uint32_t ipv4_address = 0; // network byte order
    std::array<std::uint8_t, 16> ipv6_address{};
    std::uint16_t port = 0; // host byte order
    std::uint16_t protocol = 0; // 0 TCP, 1 UDP
    std::uint16_t connection_id = no_connection_id;
    bool is_new = true;
    bool id_assigned = false;
    bool is_ipv4 = true;

    Client_entry() = default;
    Client_entry(const sockaddr_storage& address, std::uint16_t protocol, int socket, std::uint16_t connection_id);
    static Client_entry ipv4(std::uint16_t protocol, int socket, std::uint32_t address, std::uint16_t port,
                             std::uint16_t connection_id);
    static Client_entry ipv6(std::uint16_t protocol, int socket, const std::array<std::uint8_t, 16>& address,
                             std::uint16_t port, std::uint16_t connection_id);

    sockaddr_storage to_sockaddr() const;
    socklen_t sockaddr_length() const { return is_ipv4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }
    std::string address_text() const;
};

// {connection id, socket}.
using Client_handle = std::pair<std::uint32_t, int>;

class Client_manager_if {
public:
    virtual ~Client_manager_if() = default;
    // False when an entry with the same address and port is there.
    virtual bool add_client(const Client_entry& entry) = 0;
    virtual std::optional<Client_entry> get_client_by_id(std::uint16_t connection_id) = 0;
    virtual std::optional<Client_entry> get_client_by_socket(int socket) = 0;
    virtual std::vector<Client_handle> get_client_handles() = 0;
    virtual std::size_t size() = 0;
    // The entries with the entry's address, whatever their port.
    virtual std::size_t count_of_address(const Client_entry& entry) = 0;
    virtual void remove_client_by_socket(int socket) = 0;
    virtual void remove_all_clients() = 0;
    virtual void clear_new_flag(int socket) = 0;
    // Only the first id given to an entry sticks.
    virtual void set_connection_id(int socket, std::uint32_t connection_id) = 0;
    virtual void replace_socket(std::uint16_t connection_id, int socket, int new_socket) = 0;
};

class Client_manager final : public Client_manager_if {
public:
    bool add_client(const Client_entry& entry) override;
    std::optional<Client_entry> get_client_by_id(std::uint16_t connection_id) override;
    std::optional<Client_entry> get_client_by_socket(int socket) override;
    std::vector<Client_handle> get_client_handles() override;
    std::size_t size() override;
    std::size_t count_of_address(const Client_entry& entry) override;
    void remove_client_by_socket(int socket) override;
    void remove_all_clients() override;
    void clear_new_flag(int socket) override;
    void set_connection_id(int socket, std::uint32_t connection_id) override;
    void replace_socket(std::uint16_t connection_id, int socket, int new_socket) override;

private:
    std::mutex m_mutex;
    std::vector<Client_entry> m_entries;
};

} // namespace oz::dm::doip::network
