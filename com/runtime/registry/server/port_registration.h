#pragma once

#include "oz/com/registry/registry.h"
#include "../service.h"

namespace oz::com::registry {

class Server;

// Keeps one registration at the server; destroying it withdraws the
// registration, which tells the processes that asked for it.
class Port_registration final : public Registration_base {
public:
    // `service` carries the id the server assigned.
    Port_registration(Server* server, Service service);
    ~Port_registration() override;

    Port_registration(const Port_registration&) = delete;
    Port_registration& operator=(const Port_registration&) = delete;

private:
    Server* m_server;
    Service m_service;
};

} // namespace oz::com::registry
