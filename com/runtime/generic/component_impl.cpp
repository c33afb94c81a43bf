#include "component_impl.h"

#include <system_error>
#include <utility>

#include "client_connector_impl.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/exceptions.h"
#include "oz/com/runtime/component.h"
#include "oz/com/runtime/create_component.h"
#include "server_connector_impl.h"

namespace nx::com::runtime {

namespace {

// The parsed endpoint, or nothing when the text is no endpoint.
nx::com::optional<oz::com::service::net::Endpoint> parse_endpoint(const std::string& text)
{
    try {
        auto parsed = oz::com::service::net::Endpoint::from_string(text);
        if (parsed.protocol() == oz::com::service::net::Endpoint::protocol_none) {
            return {};
        }
        return parsed;
    } catch (const std::system_error&) {
        // A socket name too long for the system is no endpoint either.
        return {};
    }
}

} // namespace

Component_impl::Component_impl(nx::com::Shared_owner<nx::com::log::Logger> logger_target)
    : logger(std::move(logger_target))
{}

Component_impl::~Component_impl() = default;

std::shared_ptr<Control> Component_impl::get_control_port() { return shared_from_this(); }

std::shared_ptr<Service_finder> Component_impl::get_service_finder_port() { return shared_from_this(); }

std::shared_ptr<Server_connector_factory> Component_impl::get_server_port() { return shared_from_this(); }

std::shared_ptr<Client_connector_factory> Component_impl::get_client_port() { return shared_from_this(); }

Return_code Component_impl::configure(const Configuration& configuration)
{
    if (runtime) {
        return Return_code::illegal_state;
    }
    if (configuration.endpoint) {
        auto parsed = parse_endpoint(*configuration.endpoint);
        if (!parsed) {
            return Return_code::error;
        }
        endpoint = std::move(parsed);
    }
    // Without an endpoint the runtime stays inside the process: the daemon's
    // default address is used only when a program names it.
    const bool stub_mode = !endpoint.has_value();
    runtime = oz::com::runtime::create_component(logger, stub_mode, endpoint);
    return Return_code::ok;
}

std::shared_ptr<Service_finder::Subscription_handle>
Component_impl::start_find_service(const Service_id& service, const Instance_id& instance,
                                   std::function<void(const std::vector<Service_handle>&)> handler)
{
    if (!runtime || !handler) {
        return {};
    }
    std::shared_ptr<oz::com::connector::Service_finder> finder;
    try {
        finder = runtime->get_service_finder();
    } catch (const oz::com::Illegal_state_exception&) {
        // Not started yet: there is no connector to find with.
        return {};
    }
    // The find management keeps notifying for as long as the wrapper answers
    // true; the handle alone ends the find.
    auto keep_notifying = [handler = std::move(handler)](std::vector<Service_handle> instances) {
        handler(instances);
        return true;
    };
    return finder->start_find_service(std::move(keep_notifying), service, instance);
}

std::shared_ptr<Server_connector> Component_impl::create_server_connector()
{
    return std::make_shared<Server_connector_impl>(*this);
}

std::shared_ptr<Client_connector> Component_impl::create_client_connector()
{
    return std::make_shared<Client_connector_impl>(*this);
}

std::shared_ptr<Component> create_component(nx::com::Shared_owner<nx::com::log::Logger> logger)
{
    return std::make_shared<Component_impl>(std::move(logger));
}

} // namespace nx::com::runtime
