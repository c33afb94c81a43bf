#pragma once

#include <memory>

#include "oz/com/service/rpc/component.h"
#include "settings.h"

namespace oz::com::service::rpc {

class Component_impl final : public Component {
public:
    explicit Component_impl(Settings settings);

    std::shared_ptr<Acceptor_factory> get_acceptor_factory() override;
    std::shared_ptr<Connection_factory> get_connection_factory() override;

private:
    std::shared_ptr<Acceptor_factory> m_acceptor_factory;
    std::shared_ptr<Connection_factory> m_connection_factory;
};

} // namespace oz::com::service::rpc
