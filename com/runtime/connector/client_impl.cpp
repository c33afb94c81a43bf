/*
 * Keeps a service handle and its callback together, both moved in at construction, and lends the
 * callback out by reference, valid while the object lives.
 */
#include "client_impl.h"

#include <utility>

namespace oz::com::connector {

Client_impl::Client_impl(nx::com::runtime::Service_handle handle, Client_registry::Service_available_handler handler)
    : m_handle(std::move(handle)), m_service_available_handler(std::move(handler))
{}

const Client_registry::Service_available_handler& Client_impl::get_service_available_handler() const
{
    return m_service_available_handler;
}

} // namespace oz::com::connector
