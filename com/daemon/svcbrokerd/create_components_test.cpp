/*
 * Runs the creation steps in their declared order, leaving out those for the registry daemon, IAM
 * and the inter-process bridge, and then checks which repository members are filled and which stay
 * empty.
 */
#include "create_components.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>

#include "oz/com/connector/component.h"
#include "oz/com/registry/component.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/rpc/component.h"

namespace oz::com::svcbrokerd {
namespace {

// The creation steps of the SOME/IP role without a registry in this process,
// with the real components; nothing is started.
TEST(Create_components, someip_role_without_registry_fills_its_members)
{
    Component_repository repository;
    create_component_io_service(repository);
    create_component_logging(repository);
    create_component_chrono(repository);
    create_component_task_executor(repository);
    create_component_payload_buffer_manager(repository);
    create_component_net(repository);
    create_component_rpc(repository);
    create_component_tls(repository, "", "");
    // No step here serves a registry at this path. Creating the connector must succeed all the
    // same, because a connection matters only once something is started.
    create_component_connector(repository, false, "/tmp/svcbrokerd_test_no_registry");
    create_component_bridge_someip(repository, {std::string(SVCBROKERD_MANIFEST_TESTDATA) + "/validation_base.json"},
                                   {});

    EXPECT_TRUE(repository.io_service);
    EXPECT_TRUE(repository.logger);
    EXPECT_TRUE(repository.chrono);
    EXPECT_TRUE(repository.task_executor_direct);
    EXPECT_TRUE(repository.task_executor_asio);
    // Two separate executors are required, not one object stored under both names.
    EXPECT_NE(repository.task_executor_direct, repository.task_executor_asio);
    EXPECT_TRUE(repository.payload_buffer_manager);
    EXPECT_TRUE(repository.net);
    EXPECT_TRUE(repository.net_someip);
    // The SOME/IP side must have a socket factory of its own, apart from the one of the general
    // net component.
    EXPECT_NE(repository.net->get_socket_factory(), repository.net_someip->get_socket_factory());
    EXPECT_TRUE(repository.rpc);
    EXPECT_FALSE(repository.registry_daemon);
    EXPECT_TRUE(repository.registry_proxy);
    EXPECT_FALSE(repository.iam);
    // An assertion that ends the test, because the next line dereferences the connector.
    ASSERT_TRUE(repository.connector);
    // The IAM step was left out, so the connector has no IAM service to hand out.
    EXPECT_FALSE(repository.connector->get_service_iam());
    EXPECT_TRUE(repository.bridge_someip);
}

} // namespace
} // namespace oz::com::svcbrokerd
