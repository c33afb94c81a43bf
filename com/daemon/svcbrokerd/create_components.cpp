#include "create_components.h"

#include <asio/io_context.hpp>

#include <fstream>
#include <utility>

#include "endpoint.h"
#include "incidents.h"
#include "oz/com/connector/component.h"
#include "oz/com/log/context.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/registry/component.h"
#include "oz/com/registry/proxy_component.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/rpc/component.h"
#include "oz/com/service/tls/component.h"
#include "task_executors.h"

namespace oz::com::svcbrokerd {

namespace {

using oz::com::service::logging::Context;

constexpr Context daemon_context{0x50000000};
constexpr Context chrono_context{0x41000000};
constexpr Context iam_context{0x42000000};
constexpr Context net_context{0x44000000};
constexpr Context rpc_context{0x45000000};
constexpr Context tls_context{0x46000000};
constexpr Context connector_context{0x60000000};
constexpr Context registry_proxy_context{0x73000000};
constexpr Context bridge_someip_context{0x32000000};
constexpr Context manifest_handler_context{0x32200000};

} // namespace

void create_component_io_service(Component_repository& repository)
{
    repository.io_service = std::make_shared<asio::io_context>();
}

void create_component_logging(Component_repository& repository)
{
    auto target = oz::com::service::logging::create_logger_adapter_dlt(oz::com::log::Context::daemon().c_str(),
                                                                       "NX Adaptive AUTOSAR svcbrokerd");
    repository.logger = oz::com::service::logging::create_logger_adapter_nx_com(std::move(target), daemon_context);
}

void create_component_chrono(Component_repository& repository)
{
    repository.chrono =
        oz::com::service::chrono::create_component(repository.io_service, repository.logger->clone(chrono_context));
}

void create_component_task_executor(Component_repository& repository)
{
    repository.task_executor_direct = create_task_executor_direct();
    repository.task_executor_asio = create_task_executor_asio(repository.io_service);
}

void create_component_payload_buffer_manager(Component_repository& repository)
{
    repository.payload_buffer_manager = std::make_shared<oz::com::Payload_buffer_manager>();
}

void create_component_net(Component_repository& repository)
{
    repository.net = oz::com::service::net::create_component(
        repository.io_service, nullptr, repository.payload_buffer_manager, repository.logger->clone(net_context));
}

void create_component_rpc(Component_repository& repository)
{
    repository.rpc = oz::com::service::rpc::create_component(repository.net->get_socket_factory(),
                                                             repository.logger->clone(rpc_context),
                                                             repository.payload_buffer_manager, repository.io_service);
}

void create_component_iam(Component_repository& repository, const std::string& iam_shared_lib)
{
    repository.iam =
        oz::com::service::iam::create_component(repository.io_service, repository.chrono->get_timer_factory(),
                                                repository.logger->clone(iam_context), iam_shared_lib);
}

void create_component_tls(Component_repository& repository, const std::string& tls_shared_lib,
                          const std::string& tls_manifest)
{
    std::shared_ptr<oz::com::service::tls::Component> tls;
    if (!tls_shared_lib.empty()) {
        tls = oz::com::service::tls::create_component(
            repository.payload_buffer_manager, repository.logger->clone(tls_context), tls_manifest, tls_shared_lib);
    }
    repository.net_someip = oz::com::service::net::create_component(repository.io_service, std::move(tls),
                                                                    repository.payload_buffer_manager,
                                                                    repository.logger->clone(net_context));
}

void create_component_connector(Component_repository& repository, bool abstract_uds, const std::string& sm_endpoint)
{
    std::shared_ptr<oz::com::registry::Registry> registry;
    if (repository.registry_daemon) {
        registry = repository.registry_daemon->get_registry();
    } else {
        repository.registry_proxy = oz::com::registry::create_proxy_component(
            make_uds_endpoint(abstract_uds, sm_endpoint, default_sm_endpoint, *repository.logger),
            repository.rpc->get_connection_factory(), repository.logger->clone(registry_proxy_context));
        registry = repository.registry_proxy->get_registry();
    }
    repository.connector = oz::com::connector::create_component(
        repository.logger->clone(connector_context), std::move(registry), nullptr, repository.task_executor_direct);
}

void create_component_bridge_someip(Component_repository& repository, const std::vector<std::string>& someip_manifests,
                                    const std::vector<Config_setting>& config_settings)
{
    std::shared_ptr<oz::com::service::logging::Logger> handler_logger =
        repository.logger->clone(manifest_handler_context);
    auto on_error = [handler_logger](const std::string& message) {
        handler_logger->log(incidents::manifest_failed, message);
        handler_logger->terminate();
    };
    auto on_warning = [handler_logger](const std::string& message) {
        handler_logger->log(incidents::manifest_warning, message);
    };
    repository.bridge_someip = oz::com::bridge::someip::create_component(
        repository.connector, repository.chrono ? repository.chrono->get_timer_factory() : nullptr,
        repository.net_someip ? repository.net_someip->get_socket_factory() : nullptr, repository.task_executor_asio,
        repository.logger->clone(bridge_someip_context), repository.iam,
        // The first value of every range: the daemon's SD timing is fixed.
        [](std::uint32_t minimum, std::uint32_t) { return minimum; }, on_error, on_warning);

    for (const auto& path : someip_manifests) {
        std::ifstream file(path);
        if (!file.is_open()) {
            repository.logger->log(incidents::opening_file_failed, path);
            repository.logger->terminate();
            throw std::runtime_error(std::string(incidents::opening_file_failed.text) + " (" + path + ")");
        }
        repository.bridge_someip->add_manifest(file);
    }
    repository.bridge_someip->update(config_settings);
}

} // namespace oz::com::svcbrokerd
