#pragma once

#include <cstdint>
#include <memory>

#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/registry/registry.h"

namespace oz::com::registry {

class Remote_port_proxy;

// A registration the daemon accepted. Destroying it withdraws the
// registration at the daemon, as long as the client still exists.
class Remote_port_proxy_registration final : public Registration_base {
public:
    Remote_port_proxy_registration(std::weak_ptr<Remote_port_proxy> client, nx::com::runtime::Service_id service_id,
                                   nx::com::runtime::Instance_id instance_id, std::uint16_t registration_id);
    ~Remote_port_proxy_registration() override;

    Remote_port_proxy_registration(const Remote_port_proxy_registration&) = delete;
    Remote_port_proxy_registration& operator=(const Remote_port_proxy_registration&) = delete;

private:
    // Weak: a handle released after its client must not reach into it.
    std::weak_ptr<Remote_port_proxy> m_client;
    nx::com::runtime::Service_id m_service_id;
    nx::com::runtime::Instance_id m_instance_id;
    std::uint16_t m_registration_id;
};

} // namespace oz::com::registry
