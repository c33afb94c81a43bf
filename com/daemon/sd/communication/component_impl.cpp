#include "component_impl.h"

#include "entry_adapters.h"
#include "incidents.h"

namespace oz::com::bridge::someip::sd::communication {

namespace {

constexpr std::size_t minimum_sd_payload = 12;

bool good_header(const protocol::Header& header)
{
    return header.method_id() == protocol::sd_method_id && header.protocol_version() == protocol::protocol_version &&
        header.client_id() == 0 && header.message_type() == protocol::message_type::notification &&
        header.return_code() == 0;
}

} // namespace

Component_impl::Component_impl(std::shared_ptr<protocol::Component> protocol,
                               std::shared_ptr<serialization::Component> serialization,
                               std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                               std::shared_ptr<oz::com::Payload_buffer_manager> buffers, Delay_chooser choose_delay,
                               const oz::com::service::net::Endpoint& multicast,
                               const oz::com::service::net::Endpoint& unicast,
                               std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_timers(std::move(timers)), m_serialization(std::move(serialization)),
      m_buffers(std::move(buffers)), m_choose_delay(std::move(choose_delay)), m_protocol(std::move(protocol)),
      m_server(m_protocol->create_multicast_server(protocol::sd_service_id, 1, unicast, multicast)), m_group(multicast)
{
    open_group_destination();
}

void Component_impl::open_group_destination()
{
    if (m_multicast) {
        return;
    }
    // Empty while the unicast socket cannot be opened; tried again by listen.
    if (auto destination = m_server->get_remote_client(m_group)) {
        m_multicast = std::make_unique<Transmit_buffer>(*m_server, std::move(destination), *m_serialization, m_buffers);
    }
}

Component_impl::~Component_impl()
{
    if (m_server) {
        stop();
    }
}

std::shared_ptr<Communication> Component_impl::get_communication() { return shared_from_this(); }

void Component_impl::start(Registry& registry)
{
    m_registry = &registry;
    m_listen_delay = protocol::listen_retry_first;
    listen();
}

void Component_impl::listen()
{
    // The handlers reach the component weakly: the server's agents may
    // outlive it.
    const std::weak_ptr<Component_impl> weak = weak_from_this();
    const bool unicast =
        m_server->start_impl([weak](protocol::Message_rx&& message, std::shared_ptr<protocol::Remote_client> sender) {
            if (const auto self = weak.lock()) {
                self->receive(std::move(message), sender, false);
            }
        });
    const bool group = m_server->start_receive_multicast_impl(
        [weak](protocol::Message_rx&& message, std::shared_ptr<protocol::Remote_client> sender) {
            if (const auto self = weak.lock()) {
                self->receive(std::move(message), sender, true);
            }
        });
    if (unicast) {
        open_group_destination();
    }
    if (unicast && group && m_multicast) {
        return;
    }
    if (!m_timers) {
        return;
    }
    if (!m_listen_retry) {
        m_listen_retry = m_timers->create_timer();
    }
    m_listen_retry->start(m_listen_delay, [this] { listen(); });
    m_listen_delay = protocol::next_listen_retry(m_listen_delay);
}

void Component_impl::stop()
{
    m_listen_retry.reset();
    m_multicast.reset();
    m_nodes.clear();
    if (m_server) {
        m_server->stop_receive_multicast();
        m_server->stop();
        m_server.reset();
    }
    m_registry = nullptr;
}

Remote_node* Component_impl::node_of(const protocol::Remote_client* remote)
{
    const auto found = m_nodes.find(remote);
    return found == m_nodes.end() ? nullptr : found->second.get();
}

Remote_node* Component_impl::add_node(const std::shared_ptr<protocol::Remote_client>& remote)
{
    if (m_nodes.size() >= max_remote_nodes) {
        auto oldest = m_nodes.end();
        for (auto node = m_nodes.begin(); node != m_nodes.end(); ++node) {
            if (!node->second->has_reboot_handlers() &&
                (oldest == m_nodes.end() || node->second->last_seen < oldest->second->last_seen)) {
                oldest = node;
            }
        }
        if (oldest == m_nodes.end()) {
            return nullptr;
        }
        m_nodes.erase(oldest);
    }
    auto node = std::make_unique<Remote_node>(remote, *m_server, *m_serialization, m_buffers);
    return m_nodes.emplace(remote.get(), std::move(node)).first->second.get();
}

void Component_impl::receive(protocol::Message_rx&& message, const std::shared_ptr<protocol::Remote_client>& sender,
                             bool multicast)
{
    const auto& payload = message.payload.payload;
    if (payload.size() < minimum_sd_payload) {
        m_logger->log(incidents::message_too_short);
        return;
    }
    if (!good_header(message.header)) {
        m_logger->log(incidents::bad_header);
        return;
    }
    if (!sender || !m_registry) {
        return;
    }
    Remote_node* node = node_of(sender.get());
    if (node == nullptr) {
        node = add_node(sender);
        if (node == nullptr) {
            m_logger->log(incidents::too_many_nodes, sender->endpoint().to_string());
            return;
        }
    }
    node->last_seen = ++m_received;
    const bool reboot_flag = (payload.begin[0] & 0x80U) != 0;
    if (node->detect_reboot(multicast, message.header.session_id(), reboot_flag)) {
        node->notify_reboot();
        m_logger->log(incidents::reboot_detected, sender->endpoint().to_string());
    }
    Entry_handler_adapter adapter(*m_logger, *m_registry, sender, multicast);
    m_serialization->create_deserializer()->deserialize(message.payload, adapter);
    send_unicast(sender);
}

void Component_impl::unicast_offer(const std::shared_ptr<protocol::Remote_client>& remote,
                                   const serialization::Offer_service_entry& entry)
{
    if (Remote_node* node = node_of(remote.get())) {
        node->unicast().serializer().add_entry(entry);
    }
}

void Component_impl::unicast_subscribe(const std::shared_ptr<protocol::Remote_client>& remote,
                                       const serialization::Subscribe_entry& entry)
{
    if (Remote_node* node = node_of(remote.get())) {
        node->unicast().serializer().add_entry(entry);
    }
}

void Component_impl::unicast_subscribe_ack(const std::shared_ptr<protocol::Remote_client>& remote,
                                           const serialization::Subscribe_ack_entry& entry)
{
    if (Remote_node* node = node_of(remote.get())) {
        node->unicast().serializer().add_entry(entry);
    }
}

void Component_impl::send_unicast(const std::shared_ptr<protocol::Remote_client>& remote)
{
    if (Remote_node* node = node_of(remote.get())) {
        node->unicast().serializer().flush();
    }
}

void Component_impl::multicast_find(const serialization::Find_service_entry& entry)
{
    if (m_multicast) {
        m_multicast->serializer().add_entry(entry);
    }
}

void Component_impl::multicast_offer(const serialization::Offer_service_entry& entry)
{
    if (m_multicast) {
        m_multicast->serializer().add_entry(entry);
    }
}

void Component_impl::send_multicast()
{
    if (m_multicast) {
        m_multicast->serializer().flush();
    }
}

std::uint32_t Component_impl::random_delay(std::uint32_t minimum, std::uint32_t maximum)
{
    return m_choose_delay(minimum, maximum);
}

std::unique_ptr<Communication::Reboot_handler_registration>
Component_impl::register_reboot_handler(const std::shared_ptr<protocol::Remote_client>& remote,
                                        std::function<void()> handler)
{
    Remote_node* node = node_of(remote.get());
    return node == nullptr ? nullptr : node->add_reboot_handler(std::move(handler));
}

std::shared_ptr<Component>
create_component(std::shared_ptr<protocol::Component> protocol, std::shared_ptr<serialization::Component> serialization,
                 std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                 std::shared_ptr<oz::com::Payload_buffer_manager> buffers, Delay_chooser choose_delay,
                 const oz::com::service::net::Endpoint& multicast, const oz::com::service::net::Endpoint& unicast,
                 std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    return std::make_shared<Component_impl>(std::move(protocol), std::move(serialization), std::move(timers),
                                            std::move(buffers), std::move(choose_delay), multicast, unicast,
                                            std::move(logger));
}

} // namespace oz::com::bridge::someip::sd::communication
