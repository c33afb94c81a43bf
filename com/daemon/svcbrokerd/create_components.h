#pragma once

#include <string>
#include <vector>

#include "component_repository.h"
#include "options.h"

// The daemon's creation steps. Each fills its member(s) of the repository from
// members that earlier steps filled, so they run in the order declared here;
// exceptions of the created components propagate.
namespace oz::com::svcbrokerd {

void create_component_io_service(Component_repository& repository);
void create_component_logging(Component_repository& repository);
void create_component_chrono(Component_repository& repository);
void create_component_task_executor(Component_repository& repository);
void create_component_payload_buffer_manager(Component_repository& repository);
void create_component_net(Component_repository& repository);
void create_component_rpc(Component_repository& repository);
void create_component_registry_daemon(Component_repository& repository, bool abstract_uds,
                                      const std::string& sm_endpoint, const std::string& gw_endpoint);
void create_component_iam(Component_repository& repository, const std::string& iam_shared_lib);
void create_component_tls(Component_repository& repository, const std::string& tls_shared_lib,
                          const std::string& tls_manifest);
void create_component_connector(Component_repository& repository, bool abstract_uds, const std::string& sm_endpoint);
void create_component_bridge_ipc(Component_repository& repository);
void create_component_bridge_someip(Component_repository& repository, const std::vector<std::string>& someip_manifests,
                                    const std::vector<Config_setting>& config_settings);

} // namespace oz::com::svcbrokerd
