#include "port_registration.h"

#include <utility>

#include "server.h"

namespace oz::com::registry {

Port_registration::Port_registration(Server* server, Service service) : m_server(server), m_service(std::move(service))
{}

Port_registration::~Port_registration()
{
    try {
        m_server->unregister_service(m_service);
    } catch (...) {
        // Sending the news to a requester may fail (allocation); the
        // registration itself is gone either way.
    }
}

} // namespace oz::com::registry
