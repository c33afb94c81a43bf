#include "endpoint_factory_impl.h"

#include <string>

#include "ipc_incidents.h"

namespace oz::com::bridge::ipc {

namespace {

// sun_path minus what the URL scheme and the terminator leave for the path;
// the longest counter text is "4294967295".
constexpr std::size_t max_url_length = 112;
constexpr std::size_t max_counter_length = 10;

} // namespace

std::unique_ptr<Endpoint_allocation> Endpoint_factory_impl::create_endpoint()
{
    const std::uint32_t number = m_counter++;
    return std::make_unique<Endpoint_allocation_impl>(
        oz::com::service::net::Endpoint::from_string(m_prefix.to_string() + std::to_string(number)));
}

std::unique_ptr<Endpoint_factory>
create_endpoint_factory(oz::com::service::net::Endpoint prefix,
                        const std::shared_ptr<oz::com::service::logging::Logger>& logger)
{
    if (prefix.to_string().size() + max_counter_length > max_url_length) {
        logger->log(incidents::endpoint_prefix_too_long);
        logger->terminate();
        // terminate ends the process after a grace period; nothing may be
        // handed out meanwhile.
        return nullptr;
    }
    return std::make_unique<Endpoint_factory_impl>(std::move(prefix));
}

} // namespace oz::com::bridge::ipc
