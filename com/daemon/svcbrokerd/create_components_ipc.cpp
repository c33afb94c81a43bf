/*
 * Builds the registry server and the inter-process bridge from members that earlier steps stored
 * in the repository. Both steps read the logger, the RPC component and the asio executor, and the
 * bridge step also reads the connector, so it can run only once the connector exists. Each
 * component logs through its own clone of the daemon's logger.
 */
#include <utility>

#include "create_components.h"
#include "endpoint.h"
#include "oz/com/bridge/ipc/component.h"
#include "oz/com/connector/component.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/rpc/component.h"

// The steps that need the registry server and the inter-process path.
namespace oz::com::svcbrokerd {

namespace {

constexpr oz::com::service::logging::Context daemon_context{0x50000000};
constexpr oz::com::service::logging::Context bridge_ipc_context{0x31000000};

} // namespace

void create_component_registry_daemon(Component_repository& repository, bool abstract_uds,
                                      const std::string& sm_endpoint, const std::string& gw_endpoint)
{
    auto registry_endpoint = make_uds_endpoint(abstract_uds, sm_endpoint, default_sm_endpoint, *repository.logger);
    auto gateway_endpoint =
        make_uds_endpoint(abstract_uds, gw_endpoint, default_gw_endpoint, *repository.logger, gateway_counter_digits);
    repository.registry_daemon = oz::com::daemon::create_component(
        std::move(registry_endpoint), std::move(gateway_endpoint), repository.rpc->get_acceptor_factory(),
        repository.task_executor_asio, repository.logger->clone(daemon_context));
}

void create_component_bridge_ipc(Component_repository& repository)
{
    repository.bridge_ipc = oz::com::bridge::ipc::create_component(
        repository.rpc->get_acceptor_factory(), repository.rpc->get_connection_factory(),
        repository.connector->get_service_finder(), repository.connector->get_service_dispatcher_factory(),
        repository.connector->get_client_dispatcher_factory(), repository.logger->clone(bridge_ipc_context),
        repository.task_executor_asio);
}

} // namespace oz::com::svcbrokerd
