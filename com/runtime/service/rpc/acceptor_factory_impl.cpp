/*
 * Each acceptor is built from its own copy of the stored settings, which stay here for later
 * calls.
 */
#include "acceptor_factory_impl.h"

#include <utility>

#include "acceptor_impl.h"

namespace oz::com::service::rpc {

Acceptor_factory_impl::Acceptor_factory_impl(Settings settings) : m_settings(std::move(settings)) {}

std::shared_ptr<Acceptor> Acceptor_factory_impl::create_acceptor()
{
    return std::make_shared<Acceptor_impl>(m_settings);
}

} // namespace oz::com::service::rpc
