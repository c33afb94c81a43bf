/*
 * Checks the stub registry through the component that creates it: registrations are answered at
 * once, duplicates are accepted, finds notify nobody, and registries work on without their
 * component. A shared helper registers one pair twice and returns both handles.
 */
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "oz/com/registry/registry.h"
#include "oz/com/registry/stub_component.h"

namespace oz::com::registry {
namespace {

using nx::com::runtime::Instance_id;
using nx::com::runtime::Service_id;

std::vector<std::unique_ptr<Registration_base>> register_twice(Registry& registry)
{
    std::vector<std::unique_ptr<Registration_base>> handles;
    for (int i = 0; i < 2; ++i) {
        // The callback fills a local vector by reference. That works because the stub answers
        // inside the call; an answer after the helper returned would write to a vector that is
        // gone.
        registry.register_service(Service_id{"svc"}, Instance_id{"1"},
                                  [&handles](std::unique_ptr<Registration_base>&& registration) {
                                      handles.push_back(std::move(registration));
                                  });
        // The answer comes before register_service returns.
        EXPECT_EQ(handles.size(), static_cast<std::size_t>(i + 1));
    }
    return handles;
}

TEST(Stub_registry, same_pair_registered_twice_gives_two_handles)
{
    auto component = create_stub_component();
    auto registry = component->get_registry();
    ASSERT_NE(registry, nullptr);

    auto handles = register_twice(*registry);
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_NE(handles[0], nullptr);
    EXPECT_NE(handles[1], nullptr);
    EXPECT_NE(handles[0].get(), handles[1].get());
    // Withdrawing is a no-op and leaves the other registration usable.
    handles[0].reset();
    // The second handle is withdrawn after the first of the same pair has gone, so neither may
    // depend on the other.
    handles[1].reset();
}

TEST(Stub_registry, empty_callback_is_ignored)
{
    auto registry = create_stub_component()->get_registry();
    // The stub has to check the callback before answering, since there is nothing to call here.
    EXPECT_NO_THROW(registry->register_service(Service_id{"svc"}, Instance_id{"1"}, {}));
}

TEST(Stub_registry, every_get_registry_makes_a_new_registry_that_behaves_the_same)
{
    auto component = create_stub_component();
    auto first = component->get_registry();
    auto second = component->get_registry();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(register_twice(*first).size(), 2u);
    EXPECT_EQ(register_twice(*second).size(), 2u);
}

TEST(Stub_registry, finds_produce_no_notification)
{
    auto registry = create_stub_component()->get_registry();
    int notified = 0;
    auto callback_owner = std::make_shared<int>(0);
    // One reference is held here and one by the lambda. The count is 1 if the lambda is gone after
    // the call and 2 if the stub had kept it.
    registry->subscribe_find_notification([&notified, callback_owner](Service_id, Instance_id) { ++notified; });
    // The stub keeps nothing, so the dropped callback's captures are released.
    EXPECT_EQ(callback_owner.use_count(), 1);

    registry->request_service_proxy(Service_id{"svc"}, Instance_id{"1"});
    registry->request_service_proxy(Service_id{"svc"}, Instance_id{"*"});
    registry->subscribe_find_notification([&notified](Service_id, Instance_id) { ++notified; });
    registry->request_service_proxy(Service_id{"svc"}, Instance_id{"1"});
    EXPECT_EQ(notified, 0);
}

TEST(Stub_registry, stop_is_complete_at_once_any_number_of_times)
{
    auto component = create_stub_component();
    for (int i = 0; i < 3; ++i) {
        auto stopped = component->stop();
        ASSERT_TRUE(stopped.valid());
        // A wait of zero seconds accepts a result that is already there; a deferred or pending
        // future would fail.
        EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        // get() uses the future up, so each round has to ask stop() for a new one. The component
        // was never started, which stop() must accept.
        EXPECT_NO_THROW(stopped.get());
    }
}

TEST(Stub_registry, registry_and_handles_outlive_the_component)
{
    auto component = create_stub_component();
    auto registry = component->get_registry();
    component->stop().get();
    // Destroys the component while the registry is still held; the registrations below must not
    // reach back into it.
    component.reset();
    auto handles = register_twice(*registry);
    EXPECT_EQ(handles.size(), 2u);
}

} // namespace
} // namespace oz::com::registry
