#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>

#include "oz/com/bridge/someip/sd/communication/communication.h"
#include "oz/com/service/chrono/timer.h"
#include "remote_node.h"
#include "transmit_buffer.h"

namespace oz::com::bridge::someip::sd::communication {

// Every sender of SD messages gets a node, and a node lives until stop unless
// it is displaced: at this many nodes, the one heard from longest ago that
// no state machine watches makes room for a new sender; when every node is
// watched, messages of new senders are dropped. Every node holds its peer on
// the SD endpoint, which keeps 512 peers and drops only those nobody holds:
// staying below that leaves room for a new sender to reach this table.
inline constexpr std::size_t max_remote_nodes = 448;

class Component_impl final :
    public Component,
    public Communication,
    public std::enable_shared_from_this<Component_impl> {
public:
    Component_impl(std::shared_ptr<protocol::Component> protocol,
                   std::shared_ptr<serialization::Component> serialization,
                   std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                   std::shared_ptr<oz::com::Payload_buffer_manager> buffers, Delay_chooser choose_delay,
                   const oz::com::service::net::Endpoint& multicast, const oz::com::service::net::Endpoint& unicast,
                   std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Component_impl() override;

    std::shared_ptr<Communication> get_communication() override;
    void start(Registry& registry) override;
    void stop() override;

    void unicast_offer(const std::shared_ptr<protocol::Remote_client>& remote,
                       const serialization::Offer_service_entry& entry) override;
    void unicast_subscribe(const std::shared_ptr<protocol::Remote_client>& remote,
                           const serialization::Subscribe_entry& entry) override;
    void unicast_subscribe_ack(const std::shared_ptr<protocol::Remote_client>& remote,
                               const serialization::Subscribe_ack_entry& entry) override;
    void send_unicast(const std::shared_ptr<protocol::Remote_client>& remote) override;
    void multicast_find(const serialization::Find_service_entry& entry) override;
    void multicast_offer(const serialization::Offer_service_entry& entry) override;
    void send_multicast() override;
    std::uint32_t random_delay(std::uint32_t minimum, std::uint32_t maximum) override;
    std::unique_ptr<Reboot_handler_registration>
    register_reboot_handler(const std::shared_ptr<protocol::Remote_client>& remote,
                            std::function<void()> handler) override;

    std::size_t remote_node_count() const { return m_nodes.size(); }

private:
    void receive(protocol::Message_rx&& message, const std::shared_ptr<protocol::Remote_client>& sender,
                 bool multicast);
    Remote_node* node_of(const protocol::Remote_client* remote);
    Remote_node* add_node(const std::shared_ptr<protocol::Remote_client>& remote);
    // Until both sockets listen (the address may come up after the daemon)
    // it tries again, with a growing delay.
    void listen();
    void open_group_destination();

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    Registry* m_registry{nullptr};
    std::map<const protocol::Remote_client*, std::unique_ptr<Remote_node>> m_nodes;
    std::shared_ptr<oz::com::service::chrono::Timer_factory> m_timers;
    std::shared_ptr<serialization::Component> m_serialization;
    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers;
    Delay_chooser m_choose_delay;
    std::shared_ptr<protocol::Component> m_protocol;
    std::unique_ptr<protocol::Multicast_server> m_server;
    oz::com::service::net::Endpoint m_group;
    // Made once the unicast socket can send to the group.
    std::unique_ptr<Transmit_buffer> m_multicast;
    std::unique_ptr<oz::com::service::chrono::Timer> m_listen_retry;
    std::chrono::milliseconds m_listen_delay{protocol::listen_retry_first};
    std::uint64_t m_received{0};
};

} // namespace oz::com::bridge::someip::sd::communication
