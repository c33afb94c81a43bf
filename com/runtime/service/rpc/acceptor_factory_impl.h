/*
 * Keeps one set of settings and makes acceptors from it, holding no reference to those it made.
 */
#pragma once

#include "oz/com/service/rpc/acceptor.h"
#include "settings.h"

namespace oz::com::service::rpc {

class Acceptor_factory_impl final : public Acceptor_factory {
public:
    explicit Acceptor_factory_impl(Settings settings);

    std::shared_ptr<Acceptor> create_acceptor() override;

private:
    Settings m_settings;
};

} // namespace oz::com::service::rpc
