#pragma once

#include <memory>
#include <string>

#include "nx/tls_manager/tls_manager.h"
#include "oz/com/dll_proxy.h"
#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/tls/component.h"

namespace oz::com::service::tls {

// The loaded plug-in: hands out one adapter channel per transport
// connection, with the policy the plug-in's configuration sets for the pair
// of endpoints.
class Component_impl final : public Component {
public:
    Component_impl(std::shared_ptr<logging::Logger> logger, std::shared_ptr<oz::com::Payload_buffer_manager> buffers);

    // Opens the library and has it build its component; false (logged, the
    // logger told to end the process) when that fails.
    bool load(const std::string& manifest_path, const std::string& library_path);

    std::unique_ptr<Client> create_client(const net::Endpoint& server, const net::Endpoint& client,
                                          Policy& policy) override;
    std::unique_ptr<Server> create_server(const net::Endpoint& server, const net::Endpoint& client,
                                          Policy& policy) override;

private:
    template <typename Adapter, bool client_side>
    std::unique_ptr<Adapter> create(const net::Endpoint& server, const net::Endpoint& client, Policy& policy);
    bool give_up(const logging::Incident& incident, const std::string& detail);

    std::shared_ptr<logging::Logger> m_logger;
    // Only opened once the path has passed the checks. Shared with the
    // plug-in component's deleter: channels may outlive this component, and
    // the library must stay loaded until the plug-in's last object is gone.
    std::shared_ptr<oz::com::Dll_proxy> m_dll;
    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers;
    // Declared after the library: released, by its own destruct, before the
    // library is closed.
    std::shared_ptr<nx::tls_manager::Component> m_tls_manager;
};

} // namespace oz::com::service::tls
