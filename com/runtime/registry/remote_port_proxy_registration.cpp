/*
 * Ties a registration's lifetime to an object that holds the client weakly and whose destructor
 * withdraws the registration through unregister_service if the client still exists; it must be
 * destroyed on the client's thread, as the client takes no lock.
 */
#include "remote_port_proxy_registration.h"

#include <utility>

#include "remote_port_proxy.h"

namespace oz::com::registry {

Remote_port_proxy_registration::Remote_port_proxy_registration(std::weak_ptr<Remote_port_proxy> client,
                                                               nx::com::runtime::Service_id service_id,
                                                               nx::com::runtime::Instance_id instance_id,
                                                               std::uint16_t registration_id)
    : m_client(std::move(client)), m_service_id(std::move(service_id)), m_instance_id(std::move(instance_id)),
      m_registration_id(registration_id)
{}

Remote_port_proxy_registration::~Remote_port_proxy_registration()
{
    // An exception leaving a destructor would end the process.
    try {
        if (const auto client = m_client.lock()) {
            client->unregister_service(m_service_id, m_instance_id, m_registration_id);
        }
    } catch (...) {
        // A withdrawal that cannot be sent is lost with the connection anyway.
    }
}

} // namespace oz::com::registry
