#pragma once

#include "oz/com/service/rpc/connection_factory.h"
#include "settings.h"

namespace oz::com::service::rpc {

class Connection_factory_impl final : public Connection_factory {
public:
    explicit Connection_factory_impl(Settings settings);

    std::shared_ptr<Connection> create_connection(std::uint16_t interface_id) override;

private:
    Settings m_settings;
};

} // namespace oz::com::service::rpc
