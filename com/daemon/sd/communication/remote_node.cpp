#include "remote_node.h"

namespace oz::com::bridge::someip::sd::communication {

namespace {

class Registration final : public Communication::Reboot_handler_registration {
public:
    using Handlers = std::list<std::shared_ptr<Remote_node::Handler>>;

    Registration(Handlers& handlers, Handlers::iterator position) : m_handlers(handlers), m_position(position) {}
    ~Registration() override
    {
        (*m_position)->registered = false;
        m_handlers.erase(m_position);
    }

private:
    Handlers& m_handlers;
    Handlers::iterator m_position;
};

} // namespace

Remote_node::Remote_node(std::shared_ptr<protocol::Remote_client> remote, protocol::Server& server,
                         serialization::Component& serialization,
                         std::shared_ptr<oz::com::Payload_buffer_manager> buffers)
    : m_remote(remote), m_unicast(server, std::move(remote), serialization, std::move(buffers))
{}

bool Remote_node::detect_reboot(bool multicast, std::uint16_t session, bool reboot_flag)
{
    Channel& channel = multicast ? m_multicast : m_unicast_channel;
    Channel& other = multicast ? m_unicast_channel : m_multicast;
    if (!reboot_flag) {
        channel = {session, false};
        return false;
    }
    if (channel.reboot && channel.session < session) {
        channel.session = session;
        return false;
    }
    channel = {session, true};
    other = {0, true};
    return true;
}

void Remote_node::notify_reboot() const
{
    // A handler may drop its own registration or another one (its owner
    // releases the object that registered it); the copy keeps every handler
    // alive until the loop is over, and a dropped one is not called.
    const auto handlers = m_handlers;
    for (const auto& handler : handlers) {
        if (handler->registered) {
            handler->function();
        }
    }
}

std::unique_ptr<Communication::Reboot_handler_registration>
Remote_node::add_reboot_handler(std::function<void()> handler)
{
    m_handlers.push_front(std::make_shared<Handler>(Handler{std::move(handler)}));
    return std::make_unique<Registration>(m_handlers, m_handlers.begin());
}

} // namespace oz::com::bridge::someip::sd::communication
