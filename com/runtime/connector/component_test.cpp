/*
 * Checks how a connector component is put together: which parts it hands out, how long they live,
 * and whether access control decides the dispatcher types. The tests run on the shared
 * Connector_fixture, which supplies the component, daemon, worker and journal. Callbacks write
 * lines into the journal, and the registry test waits for its size before reading it, since
 * answers may come from another thread.
 */
#include <memory>

#include <gtest/gtest.h>

#include "access_controlled_client_dispatcher.h"
#include "access_controlled_service_dispatcher.h"
#include "access_test_support.h"
#include "oz/com/connector/component.h"

namespace oz::com::connector::test {
namespace {

using Component_test = Connector_fixture;

TEST_F(Component_test, without_access_control_hands_out_registry_and_factories)
{
    EXPECT_EQ(component->get_service_iam(), nullptr);
    ASSERT_NE(component->get_client_dispatcher_factory(), nullptr);
    ASSERT_NE(component->get_service_dispatcher_factory(), nullptr);
    // The second call has to return the same object, not a fresh factory.
    EXPECT_EQ(component->get_client_dispatcher_factory(), component->get_client_dispatcher_factory());

    // The two interfaces can sit at different addresses within one object, so the comparison below
    // goes through dynamic_cast<void*>, which yields the address of the complete object.
    auto finder_ref = component->get_service_finder();
    auto notifier_ref = component->get_service_find_notifier();
    ASSERT_NE(finder_ref, nullptr);
    ASSERT_NE(notifier_ref, nullptr);
    // Both are views of the one registry object.
    EXPECT_EQ(dynamic_cast<void*>(finder_ref.get()), dynamic_cast<void*>(notifier_ref.get()));
}

TEST_F(Component_test, registry_outlives_the_component_while_referenced)
{
    auto notifier = component->get_service_find_notifier();
    auto local_finder = component->get_service_finder();
    // The fixture's own references go first, so that the registry has to live on through the two
    // local pointers.
    finder.reset();
    client_factory.reset();
    service_factory.reset();
    component.reset();

    auto subscription = local_finder->start_find_service(
        [this](std::vector<Service_handle> found) {
            journal.add("found " + std::to_string(found.size()));
            return true;
        },
        "svc", "1");
    // No provider exists, yet the find still answers, with an empty list.
    ASSERT_TRUE(journal.wait_for_size(1));
    EXPECT_EQ(journal.lines().front(), "found 0");

    auto notification = notifier->subscribe_find_notification([this](Service_id service, Instance_id instance) {
        journal.add("notified " + service.to_string() + "/" + instance.to_string());
    });
    worker->drain();
    daemon->report_find("svc", "*");
    ASSERT_TRUE(journal.wait_for_size(2));
    EXPECT_EQ(journal.lines().back(), "notified svc/*");
}

TEST_F(Component_test, with_access_control_the_factories_put_the_checks_in_front)
{
    auto iam = std::make_shared<Scripted_access_control>();
    // A second component beside the fixture's, on the same daemon and worker, but given an access
    // control component.
    auto checked = create_component(logger, daemon, iam, worker);
    EXPECT_EQ(checked->get_service_iam(), iam);

    Recording_service service(journal);
    const auto clients = checked->get_client_dispatcher_factory();
    EXPECT_NE(std::dynamic_pointer_cast<Client_dispatcher_iam_impl>(
                  clients->create_client_dispatcher(service, "svc", "1", {0}, 0)),
              nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Client_dispatcher_iam_impl>(
                  clients->create_gateway_client_dispatcher(service, "svc", "1", {0}, 0)),
              nullptr);
    // This creator leaves the check out even though the component has access control, so the cast
    // has to give null.
    EXPECT_EQ(std::dynamic_pointer_cast<Client_dispatcher_iam_impl>(
                  clients->create_gateway_client_dispatcher_no_iam(service, "svc", "1", {0}, 0)),
              nullptr);

    add_provider();
    Recording_client client(journal, "c");
    const auto services = checked->get_service_dispatcher_factory();
    const auto handle = find_one("svc", "1");
    EXPECT_NE(std::dynamic_pointer_cast<Service_dispatcher_iam_impl>(
                  services->create_service_dispatcher(client, handle, {0}, 0)),
              nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Service_dispatcher_iam_impl>(
                  services->create_gateway_service_dispatcher(client, handle, {0})),
              nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Service_dispatcher_iam_impl>(
                  services->create_gateway_service_dispatcher(client, handle, {0}, 0)),
              nullptr);
    worker->drain();
    // Nothing is asked before an operation needs it.
    EXPECT_TRUE(iam->questions().empty());
}

} // namespace
} // namespace oz::com::connector::test
