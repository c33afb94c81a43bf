#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "nx/com/runtime/service_handle.h"
#include "oz/com/connector/service_interface_description.h"
#include "oz/com/cpp_binding/service_info.h"

namespace oz::com::cpp_binding::proxy {

class Client_port;

// Hands out the one client port of each service instance while anybody uses
// it, and makes a new one once the previous one has gone.
class Client_port_factory {
public:
    Client_port_factory() = default;
    virtual ~Client_port_factory();

    Client_port_factory(const Client_port_factory&) = delete;
    Client_port_factory& operator=(const Client_port_factory&) = delete;

    // The live client port of `info`, else a new one made from the handle and
    // the description, which waits for its dispatcher to start. Exceptions of
    // that construction pass through and leave the table as it was.
    virtual std::shared_ptr<Client_port>
    get_client_port(const Service_info& info, const nx::com::runtime::Service_handle& handle,
                    const oz::com::connector::Service_interface_description& description);

private:
    std::mutex m_mutex;
    // Entries stay, expired, after their port has gone.
    std::map<Service_info, std::weak_ptr<Client_port>> m_ports;
};

} // namespace oz::com::cpp_binding::proxy
