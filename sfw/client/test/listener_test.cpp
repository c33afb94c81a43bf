/*
 * Drives a ServiceListener through handlers whose availability and notifications the tests
 * control, and checks what reaches the application's callbacks. The fixture registers
 * Switchable_handler objects with a ClientLib, and a listener picks them by name before its
 * startup. Changes then travel from the handler's set or notify through its events into
 * Recording_listener, whose vectors keep the calls in order. Shutdown or destruction detaches the
 * listener again. Besides the vectors, the tests read the state bits and the captured log.
 */
#include "sfw/client/ClientLib.h"
#include "sfw/client/ServiceHandler.h"
#include "sfw/client/ServiceListener.h"

#include "client_test_support.h"
#include "log_capture_channel.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Wexa::Client::ClientLib;
using Wexa::Client::ServiceHandler;
using Wexa::Client::ServiceListener;

// A handler whose availability the test sets; it raises its event like a
// real one, only when the value changes.
class Switchable_handler : public ServiceHandler {
public:
    Switchable_handler(const std::string& name, ClientLib* client, Wexa::Client::IMessageSyncInterface* queue)
        : ServiceHandler(name, client, queue, 60000)
    {
    }
    bool isAvailable() const override { return available; }
    void set(bool value)
    {
        // The trigger carries no value, so the flag must hold the new one before listeners are
        // told to look at isAvailable().
        available = value;
        TriggerMicroServiceRegistrationChanged();
    }
    void notify(const std::string& fragment)
    {
        // The notification is raised directly at the handler's event, without a socket or JSON
        // text; the fragment is what decides which listener takes it.
        Wexa::Client::ServiceHandlerNotificationData_t data;
        data.handler = this;
        data.additionalFragment = fragment;
        data.type = "data";
        RaiseSocketDataAvailable(data);
    }
    bool available = false;
};

// Stores every callback instead of acting on it. The using-declarations place the two Sync members
// in the public section, so that a test can call them directly.
class Recording_listener : public ServiceListener {
public:
    using ServiceListener::ServiceListener;
    using ServiceListener::HandleMicroServicesAvailableSync;
    using ServiceListener::HandleServiceHandlerNotificationSync;
    // One entry per call, so a repeated equal value stays visible: {true, true} means two calls.
    std::vector<bool> told;
    std::vector<std::string> fragments;

protected:
    void HandleMicroServicesAvailable(bool available) override { told.push_back(available); }
    void HandleServiceHandlerNotification(const Wexa::Client::ServiceHandlerNotificationData_t& data) override
    {
        fragments.push_back(data.additionalFragment);
    }
};

class ServiceListenerTest : public ::testing::Test {
protected:
    ServiceListenerTest() : client(&queue, ClientLib::ClientLibParameters{}) {}

    Poco::SharedPtr<Switchable_handler> add(const std::string& name)
    {
        // The new object goes straight into a shared pointer; the fixture's vector holds a further
        // reference, so the handler outlives a caller that drops the result.
        Poco::SharedPtr<Switchable_handler> handler = new Switchable_handler(name, &client, &queue);
        client.addService(handler);
        handlers.push_back(handler);
        return handler;
    }

    // Destruction runs in reverse order of declaration: the fixture's handler references go first,
    // then the client, then the queue whose address both were given. The log capture goes last and
    // so still sees messages from their teardown.
    sfw_util_test::Framework_log_capture log;
    sfw_client_test::App_queue queue;
    ClientLib client;
    std::vector<Poco::SharedPtr<Switchable_handler>> handlers;
};

TEST_F(ServiceListenerTest, without_services_the_application_is_never_called)
{
    Recording_listener listener(&client, 0xAB);
    EXPECT_EQ(listener.getUniqueIdAsHexString(), "0xab");
    listener.startup();
    EXPECT_EQ(log.count("Error: ServiceListener::startup - ServiceListener 0xab does not listen to any service handler"),
              1u);
    EXPECT_TRUE(listener.told.empty());
    // An unknown name is reported in the log and not thrown, and the lookup is still reached after
    // a startup that had nothing to listen to.
    listener.addServiceToMonitor("absent", false);
    EXPECT_EQ(log.count("service handler not found for service absent"), 1u);
}

TEST_F(ServiceListenerTest, all_32_services_are_tracked_by_their_bits)
{
    for (int i = 0; i < 33; ++i) {
        // Pads to two digits, so 7 gives "s07" and the last of the 33 is "s32".
        add("s" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    }
    Recording_listener listener(&client, 1);
    for (int i = 0; i < 33; ++i) {
        listener.addServiceToMonitor(handlers[i]->getServiceName(), false);
    }
    // Each monitored service takes one bit of a 32-bit word. s00 to s31 fill it, so the 33rd is
    // refused and the listener goes on with the others.
    EXPECT_EQ(log.count("more than 32 services cannot be monitored, refused s32"), 1u);
    listener.startup();
    EXPECT_TRUE(listener.told.empty());
    for (int i = 0; i < 32; ++i) {
        handlers[i]->set(true);
    }
    // The 32 changes lead to a single call: true is told when the last missing service has
    // arrived, not for each one.
    ASSERT_EQ(listener.told, std::vector<bool>{true});
    EXPECT_EQ(listener.getLastNotificationStateBits(), 0xFFFFFFFFu);
    // Services in the upper half of the word count like the others.
    handlers[20]->set(false);
    // The loss of service 20 has already told false; a second loss while unavailable adds no call.
    handlers[31]->set(false);
    EXPECT_EQ(listener.told, (std::vector<bool>{true, false}));
    // Service 31 is still away, so the return of 20 alone must not be told.
    handlers[20]->set(true);
    EXPECT_EQ(listener.told, (std::vector<bool>{true, false}));
    handlers[31]->set(true);
    EXPECT_EQ(listener.told, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(listener.getLastNotificationState(), ServiceListener::Available);
    listener.shutdown();
}

TEST_F(ServiceListenerTest, optional_and_required_losses)
{
    auto required = add("req");
    auto optional = add("opt");
    required->set(true);
    optional->set(true);
    Recording_listener listener(&client, 2);
    listener.addServiceToMonitor("req", false);
    listener.addServiceToMonitor("opt", true);
    listener.startup();
    ASSERT_EQ(listener.told, std::vector<bool>{true});
    optional->set(false);
    // The second true comes from the optional loss: the required service is still there, so the
    // state stays available, but the application is called again.
    EXPECT_EQ(listener.told, (std::vector<bool>{true, true}));
    EXPECT_EQ(log.count("Info: Optional micro service opt became unavailable, fctId:0x2"), 1u);
    required->set(false);
    EXPECT_EQ(listener.told, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(listener.getLastNotificationState(), ServiceListener::Unavailable);
    // The list of services is fixed once the listener runs; a late call is only logged.
    listener.addServiceToMonitor("req", false);
    EXPECT_EQ(log.count("should not be called after a service listener has already been started"), 1u);
    // The optional service is still away here, which shows that the required one alone is enough
    // for true.
    required->set(true);
    EXPECT_EQ(listener.told.back(), true);
    listener.shutdown();
    // Shutting down while available tells the application false as its last call.
    EXPECT_EQ(listener.told.back(), false);
}

TEST_F(ServiceListenerTest, each_listener_gets_only_notifications_with_its_fragment)
{
    auto handler = add("svc");
    Recording_listener one(&client, 1);
    Recording_listener two(&client, 2);
    one.addServiceToMonitor("svc", false);
    two.addServiceToMonitor("svc", false);
    one.startup();
    two.startup();
    handler->notify("0x1");
    handler->notify("0x2");
    handler->notify("0x1");
    // An empty fragment equals neither "0x1" nor "0x2", so neither listener receives this one.
    handler->notify("");
    EXPECT_EQ(one.fragments, (std::vector<std::string>{"0x1", "0x1"}));
    EXPECT_EQ(two.fragments, (std::vector<std::string>{"0x2"}));
    one.shutdown();
    two.shutdown();
    // After shutdown even the matching fragment no longer arrives; the count stays at the two
    // earlier ones.
    handler->notify("0x1");
    EXPECT_EQ(one.fragments.size(), 2u);
}

TEST_F(ServiceListenerTest, the_sync_forms_call_the_application_without_the_fragment_test)
{
    Recording_listener listener(&client, 3);
    listener.HandleMicroServicesAvailableSync(true);
    listener.HandleMicroServicesAvailableSync(false);
    EXPECT_EQ(listener.told, (std::vector<bool>{true, false}));
    EXPECT_EQ(log.count("Warning: void Wexa::Client::ServiceListener::HandleMicroServicesAvailableSync(bool)1"), 1u);
    EXPECT_EQ(log.count("Warning: void Wexa::Client::ServiceListener::HandleMicroServicesAvailableSync(bool)0"), 1u);
    Wexa::Client::ServiceHandlerNotificationData_t data;
    // The listener's own fragment would be "0x3"; "0x9" arrives all the same because this form
    // does not compare it.
    data.additionalFragment = "0x9";
    listener.HandleServiceHandlerNotificationSync(data);
    EXPECT_EQ(listener.fragments, std::vector<std::string>{"0x9"});
}

// The application's callbacks are optional: a listener that overrides
// neither goes through availability and notifications unharmed.
TEST_F(ServiceListenerTest, a_listener_without_callbacks_takes_every_event)
{
    auto handler = add("svc");
    ServiceListener listener(&client, 5);
    listener.addServiceToMonitor("svc", false);
    listener.startup();
    handler->set(true);
    handler->notify("0x5");
    handler->set(false);
    listener.shutdown();
    EXPECT_EQ(log.count("All micro services became available, fctID: 0x5"), 1u);
}

TEST_F(ServiceListenerTest, a_listener_destroyed_without_shutdown_leaves_the_handlers_events)
{
    auto handler = add("svc");
    {
        auto listener = std::make_unique<Recording_listener>(&client, 4);
        listener->addServiceToMonitor("svc", false);
        listener->startup();
        // Checked first, so that the empty events after the block prove a removal and not a
        // registration that never took place.
        EXPECT_FALSE(handler->SocketDataAvailable.empty());
        EXPECT_FALSE(handler->MicroServiceRegistrationChanged.empty());
    }
    EXPECT_TRUE(handler->SocketDataAvailable.empty());
    EXPECT_TRUE(handler->MicroServiceRegistrationChanged.empty());
    // Under ASan a call into the freed listener fails the run.
    handler->notify("0x4");
    // The value goes from false to true, so the registration event is really raised with no
    // listener left.
    handler->set(true);
}

TEST_F(ServiceListenerTest, subscriptions_need_a_monitored_available_service)
{
    auto handler = add("svc");
    add("other");
    Recording_listener listener(&client, 3);
    listener.addServiceToMonitor("svc", false);
    listener.startup();
    // The first path segment names the service. "other" is registered with the client but not
    // monitored by this listener, so an empty URI comes back.
    EXPECT_TRUE(listener.addSubscription("/other/res", "", 0, "", false).empty());
    EXPECT_EQ(log.count("without having subscribed to proper service handler"), 1u);
    // This service is monitored but not yet available, which is refused with a different log line.
    EXPECT_TRUE(listener.addSubscription("/svc/res", "", 0, "", false).empty());
    EXPECT_EQ(log.count("no handler found with name svc or handler not available"), 1u);
    handler->set(true);
    std::string uri;
    queue.run([&] { uri = listener.addSubscription("svc/res", "name", 0, "", false); });
    ASSERT_FALSE(uri.empty());
    // The missing leading slash is added, the path gets its trailing one, and the field list
    // becomes $fields. The generated id after "#" varies, so just the start and the end are
    // compared.
    EXPECT_EQ(uri.rfind("/svc/res/?$fields=name#", 0), 0u) << uri;
    // "-svc-0x3" is 8 characters long: the handler's name, then the listener's id, by which
    // notifications find their way back.
    EXPECT_EQ(uri.substr(uri.size() - 8), "-svc-0x3");
    EXPECT_EQ(listener.subscriptions(), std::vector<std::string>{uri});
    EXPECT_EQ(handler->wireSubscriptionCount(), 1u);
    queue.run([&] { listener.shutdown(); });
    EXPECT_TRUE(listener.subscriptions().empty());
    // Shutdown also withdraws the subscription at the handler, not just from the listener's own
    // list.
    EXPECT_EQ(handler->wireSubscriptionCount(), 0u);
    EXPECT_TRUE(listener.addSubscription("/svc/res", "", 0, "", false).empty());
}

} // namespace
