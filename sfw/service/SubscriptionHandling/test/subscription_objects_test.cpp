// Subscription objects and their parts: the change tests, paging trimming,
// the kinds, the tree and its groups, the matching table, the updater, the
// surveillance, the event filter and the trigger.

#include "log_capture_channel.h"
#include "nx/testing/wait.h"
#include "subscription_fixture.h"

#include "sfw/service/SubscriptionHandling/OnChangeSubscriptionObject.h"
#include "sfw/service/SubscriptionHandling/PeriodicSubscriptionObject.h"
#include "sfw/service/SubscriptionHandling/SubscriptionMatching.h"

#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace sfw_subscr_objects_test {
namespace {

using namespace sfw_subscr_test;
using Wexa::Command::HttpRequest;
using Wexa::Command::RequestBase;
using Wexa::Command::UrlPath;
using Wexa::Service::SubscriptionObject;
using NotificationPtr = SubscriptionObject::NotificationPtr;

// Turns JSON text into a notification for the comparison tests. The request path is the same in
// each call, so a comparison of two results turns on dataJson alone.
NotificationPtr notificationOf(const std::string& dataJson)
{
    const WebSocketRequestObject request(subscribeJson("/svc/res/" + hexId("e1")));
    NotificationPtr n(new WebSocketResponseObject(request));
    const auto parsed = Poco::JSON::Parser().parse(dataJson);
    // Poco's extract needs the exact type held and converts nothing, so the type is asked first.
    // Text that is neither an array nor an object gives no notification: the extract in the else
    // branch throws.
    if (parsed.type() == typeid(Poco::JSON::Array::Ptr)) {
        n->setData(parsed.extract<Poco::JSON::Array::Ptr>());
    } else {
        n->setData(parsed.extract<Poco::JSON::Object::Ptr>());
    }
    return n;
}

TEST(SubscriptionRequest, AddressesGivenOrNoneAndARefusalRecorded)
{
    const WebSocketRequestObject message(subscribeJson("/svc/res"));
    // The two addresses differ in host and in port, so a mix-up of the local and the peer side
    // would show in the checks below.
    const Poco::Net::SocketAddress local("127.0.0.1", 8080);
    const Poco::Net::SocketAddress peer("127.0.0.2", 40000);
    const Wexa::Service::SubscriptionRequest addressed(message, local, peer);
    EXPECT_EQ(addressed.address(), local);
    EXPECT_EQ(addressed.peerAddress(), peer);
    EXPECT_EQ(addressed.getUrlPath(), UrlPath("/svc/res"));
    EXPECT_FALSE(addressed.isCanceled());

    // Built from the message alone, the request has default-constructed addresses in place of real
    // ones and still counts as valid. It becomes canceled only through the call to cancel further
    // down.
    Wexa::Service::SubscriptionRequest bare(message);
    EXPECT_EQ(bare.address(), Poco::Net::SocketAddress());
    EXPECT_EQ(bare.peerAddress(), Poco::Net::SocketAddress());
    EXPECT_TRUE(bare.isValid());
    bare.cancel(Wexa::Service::SubscriptionError::access_denied_or_token_invalid_or_expired, "no");
    EXPECT_TRUE(bare.isCanceled());
    EXPECT_EQ(bare.result().getSubscriptionError(),
              Wexa::Service::SubscriptionError::access_denied_or_token_invalid_or_expired);
    EXPECT_EQ(bare.result().getErrorMsg(), "no");
    // The last refusal counts.
    bare.cancel(Wexa::Service::SubscriptionError::syntax_error, "");
    // Both parts of the earlier refusal are replaced: the error code is the new one, and the empty
    // text clears the "no" recorded before, so hasErrorMsg turns false.
    EXPECT_EQ(bare.result().getSubscriptionError(), Wexa::Service::SubscriptionError::syntax_error);
    EXPECT_FALSE(bare.result().hasErrorMsg());
}

TEST(SubscriptionCompare, ElementAndListTables)
{
    // One pair of JSON texts with the answers expected from the two comparisons: element for
    // isEqualData, list for isEqualDataList. The list answer is looked at only when a is an array,
    // so in a row that starts with an object its false is a mere filler.
    struct Case {
        const char* a;
        const char* b;
        bool element;
        bool list;
    };
    // The element test compares the top object member by member but a nested object by its id:
    // "deep" 1 against 2 under the same id "x" is equal, "x" against "y" is not. The list test
    // goes by the ids in their order: a and b with "v" 1 against 9 is the same list, while b
    // before a, or one member more, is another. Objects without an id, as in the last row, do not
    // make two lists differ.
    const Case cases[] = {
        {R"({"id":"1","v":1})", R"({"id":"1","v":1})", true, false},
        {R"({"id":"1","v":1})", R"({"id":"1","v":2})", false, false},
        {R"({"id":"1","v":1})", R"({"id":"1","w":1})", false, false},
        {R"({"id":"1","o":{"id":"x","deep":1}})", R"({"id":"1","o":{"id":"x","deep":2}})", true, false},
        {R"({"id":"1","o":{"id":"x"}})", R"({"id":"1","o":{"id":"y"}})", false, false},
        {R"({"l":[1,2]})", R"({"l":[1,2,3]})", false, false},
        {R"([{"id":"a","v":1},{"id":"b"}])", R"([{"id":"a","v":9},{"id":"b"}])", false, true},
        {R"([{"id":"a"},{"id":"b"}])", R"([{"id":"b"},{"id":"a"}])", false, false},
        {R"([{"id":"a"}])", R"([{"id":"a"},{"id":"b"}])", false, false},
        // Plain values in arrays count at every depth; objects in them by their identity.
        {R"({"id":"1","l":[1,2]})", R"({"id":"1","l":[1,3]})", false, false},
        {R"({"id":"1","l":[[1],[2]]})", R"({"id":"1","l":[[1],[3]]})", false, false},
        {R"({"id":"1","l":[[1],[2]]})", R"({"id":"1","l":[[1],[2]]})", true, false},
        {R"({"id":"1","l":[{"id":"x","v":1}]})", R"({"id":"1","l":[{"id":"x","v":2}]})", true, false},
        {R"({"id":"1"})", R"([{"id":"1"}])", false, false},
        {R"([{"v":1}])", R"([{"v":2}])", false, true},
    };
    for (const auto& c : cases) {
        const auto a = notificationOf(c.a);
        const auto b = notificationOf(c.b);
        EXPECT_EQ(SubscriptionObject::isEqualData(a, b), c.element) << c.a << " / " << c.b;
        // The list comparison is asked only for rows whose first text is an array. The row with an
        // object against an array is therefore checked by isEqualData alone.
        if (std::string(c.a)[0] == '[') {
            EXPECT_EQ(SubscriptionObject::isEqualDataList(a, b), c.list) << c.a << " / " << c.b;
        }
    }
    // A missing notification differs from one that is there, even if that one holds an empty
    // object. Two missing ones are equal for the list test.
    EXPECT_FALSE(SubscriptionObject::isEqualData({}, notificationOf("{}")));
    EXPECT_TRUE(SubscriptionObject::isEqualDataList({}, {}));
    // Paging always counts as a change.
    auto paged = notificationOf(R"([{"id":"a"}])");
    auto pagedToo = notificationOf(R"([{"id":"a"}])");
    Poco::JSON::Object::Ptr paging = new Poco::JSON::Object;
    paging->set("totalPages", 1);
    paged->setPaging(paging);
    // The second paging is a copy with the same content. So neither different values nor different
    // ids can explain the inequality below; the presence of paging alone does.
    pagedToo->setPaging(new Poco::JSON::Object(*paging));
    EXPECT_FALSE(SubscriptionObject::isEqualDataList(paged, pagedToo));
}

// Fixture for the tests that need a websocket: one connected client, and a trigger that serves as
// the data source of the subscriptions. Tests swap the fetch function to decide what a load
// returns, and read from the client what was really written.
class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = hub.connect();
        // The default source answers any path, an element's too, with a list of the one element
        // "a" and with paging. "next" is added only if the query contains that word. The trigger
        // is shared, so a later setFetch also changes what subscriptions made earlier will load.
        trigger.setFetch([](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
            Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
            list->add(element("a", 1));
            response.setData(list);
            Poco::JSON::Object::Ptr paging = new Poco::JSON::Object;
            paging->set("totalPages", 1);
            if (request.getUri().getQuery().find("next") != std::string::npos) {
                paging->set("next", "/x");
            }
            response.setPaging(paging);
            return true;
        });
    }
    // Creates a subscription with its data source but goes no further: no initial update is sent
    // and no updater or manager knows the object, so a test drives each step itself. The text in
    // extra is spliced into the request's JSON and has to begin with a comma, as in ,"interval":5.
    SubscriptionObjectPtr make(const std::string& event, const std::string& extra = "")
    {
        auto s = SubscriptionObject::Create(client->proxy(), WebSocketRequestObject(subscribeJson(event, extra)));
        s->registerDataSource(trigger);
        return s;
    }

    // Members are destroyed in reverse order: the trigger first, then the client, and last the hub
    // the client is connected to. Keep the hub declared first.
    WsHub hub;
    std::unique_ptr<WsClient> client;
    TestTrigger trigger;
};

TEST_F(ObjectsTest, KindAndPagingTrimmingByRequest)
{
    // The interval picks the class: 0 gives an on-change subscription, 5 a periodic one. Poco's
    // cast yields a null pointer for the wrong class, which fails the check.
    EXPECT_TRUE(make("/svc/res", ",\"interval\":0").cast<Wexa::Service::OnChangeSubscriptionObject>());
    EXPECT_TRUE(make("/svc/res", ",\"interval\":5").cast<Wexa::Service::PeriodicSubscriptionObject>());
    struct Case {
        std::string event;
        bool pagingKept;
    };
    // The fetch sets paging for each of these requests, so a missing one was taken out after the
    // load. Either of $offset and $limit is enough for that; the two need not come together.
    const Case cases[] = {
        {"/svc/res", true},
        {"/svc/res?$offset=1&$limit=2", false},
        {"/svc/res?$offset=1", false},
        {"/svc/res?$limit=2", false},
    };
    for (const auto& c : cases) {
        // Loads without sending, so the trimming is seen on the notification itself and no initial
        // update is needed first.
        const auto n = make(c.event)->loadNotificationData();
        ASSERT_TRUE(n) << c.event;
        EXPECT_EQ(!n->getPaging().isNull(), c.pagingKept) << c.event;
        EXPECT_EQ(n->getType(), "data");
        EXPECT_FALSE(n->getObject()->has("status"));
    }
}

TEST_F(ObjectsTest, InitialUpdateOnceAndFailedLoadsWriteNothing)
{
    auto s = make("/svc/res/" + hexId("e1"));
    s->initialUpdate();
    // The second call must write nothing: the client gets one frame, and then none within 200 ms.
    s->initialUpdate();
    EXPECT_TRUE(client->next());
    EXPECT_FALSE(client->next(std::chrono::milliseconds(200)));
    trigger.setFetch([](const Wexa::Service::SubscriptionRequest&, WebSocketResponseObject&) { return false; });
    sfw_util_test::Framework_log_capture log;
    auto failing = make("/svc/res/" + hexId("e2"));
    failing->initialUpdate();
    EXPECT_TRUE(failing->isInitialized());
    // One failed load leaves two messages, one from the loading and one from the attempt to send
    // the notification that never came about. The subscription is marked as initialised all the
    // same.
    EXPECT_EQ(log.count("Failed to retrieve subscription data for subscription /svc/res/" + hexId("e2")), 1u);
    EXPECT_EQ(log.count("SubscriptionObject: Failed to send invalid notification data!"), 1u);
    EXPECT_FALSE(client->next(std::chrono::milliseconds(200)));
    // A load that throws counts the same: the subscription is initialised
    // and waits for a change instead of being looked at every 10 ms.
    trigger.setFetch([](const Wexa::Service::SubscriptionRequest&, WebSocketResponseObject&) -> bool {
        throw Poco::IOException("source gone");
    });
    auto throwing = make("/svc/res/" + hexId("e3"));
    EXPECT_NO_THROW(throwing->initialUpdate());
    EXPECT_TRUE(throwing->isInitialized());
    EXPECT_FALSE(client->next(std::chrono::milliseconds(200)));
    // Without a data source there is nothing to load.
    const auto sourceless = SubscriptionObject::Create(client->proxy(), WebSocketRequestObject(subscribeJson("/svc/res")));
    // This one is created directly, since make would register the trigger as its source. The load
    // then returns null and logs an error instead of throwing.
    EXPECT_TRUE(sourceless->loadNotificationData().isNull());
    EXPECT_EQ(log.count("Error: Failed to retrieve subscription data - no data source defined"), 1u);
    EXPECT_GE(log.count("Debug: New subscription without updateLimit - using default value of 30ms."), 1u);
    // The count is taken before a subscription with its own limit is made. If it stays the same,
    // the given 50 was used and the default was not.
    const size_t defaults = log.count("without updateLimit");
    make("/svc/res", ",\"updatelimit\":50");
    EXPECT_EQ(log.count("without updateLimit"), defaults);
    // A proxy without a websocket is refused at creation, so no subscription object exists that
    // could never send.
    EXPECT_THROW(SubscriptionObject::Create(WebSocketProxy(nullptr, nullptr),
                                            WebSocketRequestObject(subscribeJson("/svc"))),
                 Poco::NullPointerException);
}

// Clients subscribe again and again to what the source cannot load: each
// subscription is initialised with nothing sent, and the failure is said
// once a period (at most once here), the rest at debug priority.
TEST_F(ObjectsTest, LoadsThatFailAgainAndAgainAreSaidOnceAPeriod)
{
    trigger.setFetch([](const Wexa::Service::SubscriptionRequest&, WebSocketResponseObject&) { return false; });
    sfw_util_test::Framework_log_capture log;
    for (int i = 0; i < 30; ++i) {
        // Each round has a path of its own, from f0 to f29. The limit on the severe messages
        // therefore holds across subscriptions and not just for repeats of one path.
        auto failing = make("/svc/res/" + hexId("f" + std::to_string(i)));
        failing->initialUpdate();
        EXPECT_TRUE(failing->isInitialized());
    }
    EXPECT_FALSE(client->next(std::chrono::milliseconds(200)));
    EXPECT_EQ(log.count("Failed to retrieve subscription data for subscription "), 30u);
    std::size_t severe = 0;
    for (const auto& line : log.channel().lines()) {
        // Poco numbers its priorities from 1 for fatal upwards, so a smaller number is more
        // severe. The comparison counts warning, error, critical and fatal lines, and leaves out
        // the lines that were lowered to debug.
        severe += line.priority <= Poco::Message::PRIO_WARNING ? 1 : 0;
    }
    EXPECT_LE(severe, 1u);
}

// A notification whose write fails still counts as the last one sent, for
// the time rules and for the change test alike: written to a websocket the
// manager has removed (dropped there), and one whose text cannot be made.
TEST_F(ObjectsTest, ANotificationWhoseWriteFailedCountsAsSent)
{
    // Two ways for a write to fail after the subscription has decided to send, each with the
    // message that proves the failure took the intended way.
    const struct {
        const char* name;
        bool websocketGone;
        const char* logged;
    } rows[] = {
        {"the websocket is gone", true, "Can not find ConnectionData for Websocket. Message dropped."},
        {"the text cannot be made", false, "Error: Failed to send websocketSubscriptionUpdate. Unknown exception"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own client because the first row closes it. The fixture's client stays
        // connected throughout.
        auto other = hub.connect();
        auto s = SubscriptionObject::Create(other->proxy(), WebSocketRequestObject(subscribeJson("/svc/res/" + hexId("e1"))));
        NotificationPtr notification = notificationOf(R"({"id":"a","value":1})");
        if (row.websocketGone) {
            const size_t before = hub.connectionCount();
            other->close();
            // The hub drops a closed connection some time after close returns. Without this wait
            // the send could still find the connection, and the expected message would not be
            // logged.
            ASSERT_TRUE(nx::testing::eventually([&] { return hub.connectionCount() < before; }));
        } else {
            // No JSON text for a value of this type.
            notification->getObject()->getObject("data")->set("odd", Poco::Dynamic::Var(std::pair<int, int>(1, 2)));
        }
        sfw_util_test::Framework_log_capture log;
        // Zero means that nothing was sent so far. It is the baseline for the check after the
        // send, where any other value shows that the time was recorded.
        ASSERT_EQ(s->getLastUpdate().raw(), 0);
        EXPECT_TRUE(s->send(notification));
        EXPECT_EQ(log.count(row.logged), 1u);
        EXPECT_NE(s->getLastUpdate().raw(), 0);
        // The very same object is kept, not just equal data. The next change will be compared with
        // it although the client never received it.
        EXPECT_EQ(s->getLastNotificationData().get(), notification.get());
        // Only the row with the open websocket can be read from; in the other row the client is
        // already closed.
        if (!row.websocketGone) {
            EXPECT_FALSE(other->next(std::chrono::milliseconds(200))) << "a frame of the failed write";
        }
    }
}

// A change reported before the initial update waits for it and is sent only
// when the data then differ from what the initial update sent.
TEST_F(ObjectsTest, ChangesBeforeTheInitialUpdateWaitForIt)
{
    trigger.setFetch([](const Wexa::Service::SubscriptionRequest&, WebSocketResponseObject& response) {
        response.setData(element(hexId("e1"), 1));
        return true;
    });
    sfw_util_test::Framework_log_capture log;
    auto s = make("/svc/res/" + hexId("e1"));
    // Before the initial update the object asks to be looked at again in 10 ms.
    EXPECT_EQ(s->getIdleTime(), 10u);
    // A null notification says that something changed without bringing the data; the subscription
    // loads them from its source when it comes to send.
    s->subscribedDataChanged(SubscriptionObject::NotificationPtr());
    EXPECT_EQ(log.count("can't send update yet - subscription is not fully initialised"), 1u);
    // No updater has adopted this subscription, so it has no scheduler to hand the change to. The
    // test takes the worker's part and calls tryToSendUpdate itself.
    EXPECT_EQ(log.count("Warning: schedule: scheduler not set, subscription object is not fully initialised"), 1u);
    // The change is still pending, so the object has to stay in the schedule. Any other answer
    // here would lose the change, as nobody would ask again after the initial update.
    EXPECT_EQ(s->tryToSendUpdate(), SubscriptionObject::KEEP_SCHEDULED);
    EXPECT_EQ(s->getIdleTime(), 10u);
    EXPECT_FALSE(client->next(std::chrono::milliseconds(100)));

    s->initialUpdate();
    EXPECT_TRUE(client->next());
    // Once the update limit has passed, the same data again are no change.
    EXPECT_TRUE(nx::testing::eventually([&] { return s->getIdleTime() == 0; }));
    // Calls made before the limit has passed may keep the object scheduled, hence the repeated
    // tries. The call that ends the loop has loaded value 1 again, found it unchanged and dropped
    // the pending change, which is why the skip is logged once.
    EXPECT_TRUE(nx::testing::eventually(
        [&] { return s->tryToSendUpdate() == SubscriptionObject::REMOVE_FROM_SCHEDULE; }));
    EXPECT_FALSE(client->next(std::chrono::milliseconds(200)));
    EXPECT_EQ(log.count("sendUpdate: data is unchanged - skip update"), 1u);
    // The value goes from 1 to 2 under the same id, so the comparison with the last notification
    // sent now finds a difference.
    trigger.setFetch([](const Wexa::Service::SubscriptionRequest&, WebSocketResponseObject& response) {
        response.setData(element(hexId("e1"), 2));
        return true;
    });
    s->subscribedDataChanged(SubscriptionObject::NotificationPtr());  // past its limit: sent at once
    const auto changed = client->nextObject();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->getObject("data")->getValue<int>("value"), 2);

    // A periodic subscription with nothing sent and nothing current sends nothing.
    trigger.setFetch([](const Wexa::Service::SubscriptionRequest&, WebSocketResponseObject&) { return false; });
    auto periodic = make("/svc/res/" + hexId("e2"), ",\"interval\":500");
    periodic->initialUpdate();
    EXPECT_TRUE(periodic->isInitialized());
    // Unlike an on-change subscription, which leaves the schedule when nothing is left to send, a
    // periodic one stays in it after a failed load and tries again next period.
    EXPECT_EQ(periodic->tryToSendUpdate(), SubscriptionObject::KEEP_SCHEDULED);
    EXPECT_FALSE(client->next(std::chrono::milliseconds(200)));
}

TEST_F(ObjectsTest, TreePlacesPrunesAndSearchesAlongThePath)
{
    Wexa::Service::SubscriptionTree tree;
    // Places a new subscription in the tree under the path of its own request. The tree takes the
    // request and the subscription separately, so both are made from the same event text to keep
    // them in step.
    auto add = [&](const std::string& event) {
        const WebSocketRequestObject request(subscribeJson(event));
        return tree.add(client->proxy(), request, make(event));
    };
    ASSERT_TRUE(add("/svc/res/" + hexId("e1") + "#a"));
    ASSERT_TRUE(add("/svc/res/" + hexId("e1") + "#b"));
    ASSERT_TRUE(add("/svc/res"));
    ASSERT_TRUE(add("/svc"));
    EXPECT_EQ(tree.getSubscriptionCountPerWebsocket(client->proxy()), 4u);
    // Four subscriptions but three nodes, for /svc, /svc/res and the element: the fragments #a and
    // #b share the element's node.
    EXPECT_EQ(tree.indexedNodeCount(client->proxy()), 3u);
    // Lists the groups that a POST on the path would find, each as "path:members" and in the order
    // of the search. The path is that of the group's first member, without query and fragment.
    auto groupsFor = [&](const std::string& path) {
        Wexa::Service::GroupedSubscriptionList::GroupedSubList groups;
        tree.searchSubscriptions(HttpRequest::POST, RequestBase(UrlPath(path)), groups);
        std::vector<std::string> paths;
        for (const auto& g : groups) {
            paths.push_back(g.front()->getUri().getPath() + ":" + std::to_string(g.size()));
        }
        return paths;
    };
    // The search returns the node asked for and its direct parent, the parent first. For the
    // element /svc is left out; for /svc/res the element below is. What it returns are candidates:
    // /svc is found here for /svc/res, although canSubscriptionMatch answers NO for a POST with
    // that pair.
    EXPECT_EQ(groupsFor("/svc/res/" + hexId("e1")), (std::vector<std::string>{"/svc/res:1", "/svc/res/" + hexId("e1") + ":2"}));
    EXPECT_EQ(groupsFor("/svc/res"), (std::vector<std::string>{"/svc:1", "/svc/res:1"}));
    // A failed placement leaves no nodes behind.
    const WebSocketRequestObject other(subscribeJson("/other/res/" + hexId("e9")));
    // The null subscription makes the placement fail although the path is a good one. The lookup
    // below then has to find no node for /other/res.
    EXPECT_FALSE(tree.add(client->proxy(), other, SubscriptionObjectPtr()));
    Wexa::Service::SubscriptionTree::SubscriptionList removed;
    EXPECT_FALSE(tree.getElementSubscriptionsPerWebsocket(UrlPath("/other/res"), client->proxy(), removed));
    // Removing by path and fragment; the last removal prunes the branch.
    EXPECT_TRUE(tree.remove(client->proxy(), UrlPath("/svc/res/" + hexId("e1") + "#a"), removed));
    EXPECT_EQ(tree.getSubscriptionCountPerWebsocket(client->proxy()), 3u);
    // With #a gone, #b still holds the element's node, so the count stays at 3. Taking away #b
    // leaves only /svc/res and /svc, hence 2.
    EXPECT_EQ(tree.indexedNodeCount(client->proxy()), 3u);
    EXPECT_TRUE(tree.remove(client->proxy(), UrlPath("/svc/res/" + hexId("e1") + "#b"), removed));
    EXPECT_EQ(tree.indexedNodeCount(client->proxy()), 2u);
    // True with an empty list means that the node exists but has no element subscriptions below
    // it. A node that does not exist gives false, as for /other/res above.
    EXPECT_TRUE(tree.getElementSubscriptionsPerWebsocket(UrlPath("/svc/res"), client->proxy(), removed));
    EXPECT_TRUE(removed.empty());
    // Without a path, the websocket's remaining subscriptions go at once. These are the ones on
    // /svc/res and /svc, and the tree is empty after them.
    EXPECT_TRUE(tree.remove(client->proxy(), removed));
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_TRUE(tree.isEmpty());
}

TEST_F(ObjectsTest, GroupsKeyedByPathAndQueryRemovedByPathAndFragment)
{
    sfw_util_test::Framework_log_capture log;
    auto other = hub.connect();
    // Makes subscriptions for either client and without a data source, as grouping needs only the
    // websocket and the URI.
    auto of = [&](WsClient& owner, const std::string& event) {
        return SubscriptionObject::Create(owner.proxy(), WebSocketRequestObject(subscribeJson(event)));
    };
    // Flattens the list into the URIs of each group, fragment included, so one comparison checks
    // the grouping, the order of the groups and the order within them.
    auto paths = [](const Wexa::Service::GroupedSubscriptionList& list) {
        Wexa::Service::GroupedSubscriptionList::GroupedSubList groups;
        list.getGroupedList(groups);
        std::vector<std::vector<std::string>> out;
        for (const auto& group : groups) {
            out.emplace_back();
            for (const auto& member : group) {
                out.back().push_back(member->getUri().toString());
            }
        }
        return out;
    };
    using Paths = std::vector<std::vector<std::string>>;
    const std::string e1 = "/svc/res/" + hexId("e1");
    Wexa::Service::GroupedSubscriptionList list;
    EXPECT_TRUE(paths(list).empty());
    // A null subscription is refused with a message and leaves the list as it was; no empty group
    // appears.
    EXPECT_FALSE(list.addSubscription(SubscriptionObjectPtr()));
    EXPECT_EQ(log.count("Error: SubscriptionObjectPtr is null, function: addSubscription"), 1u);
    EXPECT_TRUE(list.isEmpty());

    // Added on purpose out of key order, $fields=b before $fields=a and the resource before its
    // element, so that the order found below comes from the keys and not from the insertion.
    ASSERT_TRUE(list.addSubscription(of(*client, "/svc/res?$fields=b")));
    ASSERT_TRUE(list.addSubscription(of(*client, "/svc/res?$fields=a")));
    ASSERT_TRUE(list.addSubscription(of(*other, "/svc/res?$fields=a")));
    ASSERT_TRUE(list.addSubscription(of(*client, e1 + "#x")));
    ASSERT_TRUE(list.addSubscription(of(*client, e1 + "#y")));
    ASSERT_TRUE(list.addSubscription(of(*other, e1 + "?$fields=a")));
    ASSERT_TRUE(list.addSubscription(of(*client, e1 + "?$fields=a")));
    // One group per path and query, in key order; the fragment is no part of the key.
    // ("/" orders before "?").
    EXPECT_EQ(paths(list), (Paths{{e1 + "#x", e1 + "#y"},
                                  {e1 + "?$fields=a", e1 + "?$fields=a"},
                                  {"/svc/res?$fields=a", "/svc/res?$fields=a"},
                                  {"/svc/res?$fields=b"}}));

    // By path and fragment, whatever the query: #x alone, then the member without a fragment.
    Wexa::Service::GroupedSubscriptionList::SubscriptionList removed;
    EXPECT_TRUE(list.removeSubscription(client->proxy(), UrlPath(e1 + "#x"), removed));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0]->getUri().getFragment(), "x");
    removed.clear();
    // Three members are left on this path. #y has a fragment and one of the two others belongs to
    // the other websocket, so just this client's ?$fields=a member goes. The query of the member
    // does not matter, although it is part of the group's key.
    EXPECT_TRUE(list.removeSubscription(client->proxy(), UrlPath(e1), removed));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0]->getUri().getQuery(), "$fields=a");
    EXPECT_FALSE(list.removeSubscription(client->proxy(), UrlPath("/svc/other"), removed));

    // By websocket: the other websocket's members stay, in their order.
    removed.clear();
    // Of the client's five members two are already gone, which leaves #y, $fields=a and $fields=b
    // on the resource. Groups that lose their last member vanish too: of the four only two remain,
    // each with the other client's member.
    EXPECT_TRUE(list.removeByWebsocket(client->proxy(), removed));
    EXPECT_EQ(removed.size(), 3u);
    EXPECT_EQ(paths(list), (Paths{{e1 + "?$fields=a"}, {"/svc/res?$fields=a"}}));
    EXPECT_FALSE(list.existsSubscriptionForWebsocket(client->proxy()));
    EXPECT_TRUE(list.existsSubscriptionForWebsocket(other->proxy()));
    // A second removal for the same websocket finds nothing and says so by returning false.
    EXPECT_FALSE(list.removeByWebsocket(client->proxy(), removed));
    EXPECT_TRUE(list.removeByWebsocket(other->proxy(), removed));
    EXPECT_TRUE(list.isEmpty());
}

TEST(SubscriptionMatchingTable, RequestKindAgainstLevels)
{
    using Wexa::Service::canSubscriptionMatch;
    using Wexa::Service::SubscriptionMatchResult;
    // One request against one subscription. The flag fields stands for a request that concerns
    // single fields, and the result is one of NO, YES and CHECK_PARAMETERS, where the last leaves
    // the decision to the criteria.
    struct Case {
        HttpRequest::RequestType type;
        std::string request;
        std::string subscription;
        bool fields;
        SubscriptionMatchResult result;
    };
    // The answer depends on the request type and on how far the paths are apart. A POST on an
    // element concerns both the element and its resource, but only after a look at the criteria. A
    // PUT on it concerns the resource and not the element itself. A DELETE concerns both, yet with
    // fields given it no longer touches the resource and becomes a matter of criteria for the
    // element. GET and HEAD match nothing.
    const Case cases[] = {
        {HttpRequest::GET, "/svc/res/" + hexId("e1"), "/svc/res/" + hexId("e1"), false, Wexa::Service::NO},
        {HttpRequest::HEAD, "/svc/res", "/svc/res", false, Wexa::Service::NO},
        {HttpRequest::POST, "/svc/res", "/svc/res", false, Wexa::Service::YES},
        {HttpRequest::POST, "/svc", "/svc", false, Wexa::Service::YES},
        {HttpRequest::POST, "/svc/res/" + hexId("e1"), "/svc/res/" + hexId("e1"), false, Wexa::Service::CHECK_PARAMETERS},
        {HttpRequest::POST, "/svc/res/" + hexId("e1"), "/svc/res", false, Wexa::Service::CHECK_PARAMETERS},
        {HttpRequest::POST, "/svc/res", "/svc", false, Wexa::Service::NO},
        {HttpRequest::PUT, "/svc/res/" + hexId("e1"), "/svc/res", false, Wexa::Service::YES},
        {HttpRequest::PUT, "/svc/res/" + hexId("e1"), "/svc/res/" + hexId("e1"), false, Wexa::Service::NO},
        {HttpRequest::PUT, "/svc", "/", false, Wexa::Service::YES},
        {HttpRequest::DELETE, "/svc/res/" + hexId("e1"), "/svc/res", false, Wexa::Service::YES},
        {HttpRequest::DELETE, "/svc/res/" + hexId("e1"), "/svc/res", true, Wexa::Service::NO},
        {HttpRequest::DELETE, "/svc/res/" + hexId("e1"), "/svc/res/" + hexId("e1"), false, Wexa::Service::YES},
        {HttpRequest::DELETE, "/svc/res/" + hexId("e1"), "/svc/res/" + hexId("e1"), true, Wexa::Service::CHECK_PARAMETERS},
        {HttpRequest::DELETE, "/svc", "/", false, Wexa::Service::YES},
        {HttpRequest::DELETE, "/svc/res", "/svc", false, Wexa::Service::NO},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canSubscriptionMatch(c.type, UrlPath(c.request), UrlPath(c.subscription), c.fields), c.result)
            << c.type << " " << c.request << " vs " << c.subscription;
    }
}

TEST_F(ObjectsTest, CriteriaDecideWhereTheLevelsLeaveItOpen)
{
    using Wexa::Service::subscriptionApplies;
    const auto fields = make("/svc/res/" + hexId("e1") + "?$fields=name");
    // The payload stands for what changed: its member names are compared with the $fields list of
    // the subscription. "name" is on the list, "size" is not.
    Poco::JSON::Object changedName;
    changedName.set("name", "x");
    Poco::JSON::Object changedOther;
    changedOther.set("size", 1);
    const RequestBase post(UrlPath("/svc/res/" + hexId("e1")));
    EXPECT_TRUE(subscriptionApplies(HttpRequest::POST, post, &changedName, fields.get()));
    EXPECT_FALSE(subscriptionApplies(HttpRequest::POST, post, &changedOther, fields.get()));
    sfw_util_test::Framework_log_capture log;
    // Without a payload nobody can tell which fields changed. The event is let through, and the
    // later comparison of the data decides whether anything is sent; refusing it could lose a real
    // change.
    EXPECT_TRUE(subscriptionApplies(HttpRequest::POST, post, nullptr, fields.get()));
    EXPECT_EQ(log.count("Missing Request-Payload for $fields check, accept event now and do data compare"), 1u);
    // For a DELETE the fields come from the query of the request and not from a payload, so the
    // null payload here is no obstacle.
    EXPECT_TRUE(subscriptionApplies(HttpRequest::DELETE, RequestBase(UrlPath("/svc/res/" + hexId("e1") + "?$fields=name")), nullptr,
                                    fields.get()));
    EXPECT_FALSE(subscriptionApplies(HttpRequest::DELETE, RequestBase(UrlPath("/svc/res/" + hexId("e1") + "?$fields=size")), nullptr,
                                     fields.get()));
    // An attribute filter: a resource subscription still hears of an element
    // that left its filter, the element's own does not.
    Poco::JSON::Object moved;
    moved.set("colour", "blue");
    EXPECT_TRUE(subscriptionApplies(HttpRequest::POST, post, &moved, make("/svc/res?colour=red").get()));
    EXPECT_FALSE(subscriptionApplies(HttpRequest::POST, post, &moved, make("/svc/res/" + hexId("e1") + "?colour=red").get()));
    // A null subscription is answered with false and is not dereferenced.
    EXPECT_FALSE(subscriptionApplies(HttpRequest::POST, post, &moved, nullptr));
}

TEST_F(ObjectsTest, CriteriaTableForAChangedElement)
{
    using Wexa::Service::subscriptionApplies;
    const std::string e1 = "/svc/res/" + hexId("e1");
    // The braces matter: with parentheses this line would declare a function named post that takes
    // a UrlPath called e1, and no object at all.
    const RequestBase post{UrlPath(e1)};
    // A changed of "-" passes a null payload, while "{}" passes an empty one; a search criterion
    // treats both as missing. An empty logged means that the messages of the row are not checked.
    struct Case {
        HttpRequest::RequestType type;
        std::string subscription;
        std::string changed;  // "-" for no payload
        bool applies;
        std::string logged;
    };
    const Case cases[] = {
        {HttpRequest::GET, e1, R"({"name":"x"})", false, "Trace: subscriptionApplies:false (subscription can't match)"},
        // Every "$fields" list needs one of its fields among the changed members.
        {HttpRequest::POST, e1 + "?$fields=name&$fields=size", R"({"name":"x","size":1})", true, ""},
        {HttpRequest::POST, e1 + "?$fields=name&$fields=size", R"({"name":"x"})", false,
         "subscriptionApplies:false (not all relevant fields changed)"},
        {HttpRequest::POST, e1 + "?$q=red", R"({"colour":"red"})", true, ""},
        {HttpRequest::POST, e1 + "?$q=red", R"({"colour":"blue"})", false,
         "subscriptionApplies:false (not all relevant freetexts matched)"},
        {HttpRequest::POST, e1 + "?$q=red", "-", true,
         "Debug: Missing Request-Payload for search criteria check, accept event now and do data compare"},
        {HttpRequest::POST, e1 + "?$q=red", "{}", true, "Missing Request-Payload for search criteria check"},
        // Paging or sorting alone leave nothing to check.
        {HttpRequest::POST, e1 + "?$limit=5&$sortby=name", R"({"size":1})", true, "Trace: subscriptionApplies:true"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each row, so the count of 1 belongs to that row alone.
        sfw_util_test::Framework_log_capture log;
        const auto subscription = make(c.subscription);
        // The smart pointer is held in a local because subscriptionApplies receives only the raw
        // pointer; the payload has to live until the call returns.
        const auto changed = c.changed == "-" ? Poco::JSON::Object::Ptr() : parseObject(c.changed);
        EXPECT_EQ(subscriptionApplies(c.type, post, changed.get(), subscription.get()), c.applies) << c.subscription;
        if (!c.logged.empty()) {
            EXPECT_EQ(log.count(c.logged), 1u) << c.subscription;
        }
    }
    // Deleted fields compared directly: both sides need "$fields" lists.
    sfw_util_test::Framework_log_capture log;
    const RequestBase deleteName{UrlPath(e1 + "?$fields=name")};
    // A list may name several fields separated by commas, and one in common is enough: "name" is
    // found in "size,name". When a side has no list the answer is false, and the message tells
    // whether it was the subscription or the request.
    EXPECT_TRUE(Wexa::Service::compareFields(deleteName, *make(e1 + "?$fields=size,name")));
    EXPECT_FALSE(Wexa::Service::compareFields(deleteName, *make(e1 + "?$fields=size")));
    EXPECT_FALSE(Wexa::Service::compareFields(deleteName, *make(e1)));
    EXPECT_EQ(log.count("Error: Failed to get criteria from Subscription to compare fields."), 1u);
    EXPECT_FALSE(Wexa::Service::compareFields(post, *make(e1 + "?$fields=name")));
    EXPECT_EQ(log.count("Error: Failed to get criteria from Request to compare fields."), 1u);
}

TEST_F(ObjectsTest, UpdaterQueuesOnceSkipsRemovedAndRefusesUnregistered)
{
    Wexa::Service::SubscriptionUpdater updater(200);
    sfw_util_test::Framework_log_capture log;
    auto s = make("/svc/res/" + hexId("e1"));
    updater.add(s);
    updater.add(s);
    EXPECT_EQ(updater.registeredCount(), 1u);
    updater.remove(s);
    // The object itself is still alive, held by s, but the updater no longer knows it. Scheduling
    // it is refused with a message, and no worker is started for it.
    updater.schedule(s.get());
    EXPECT_EQ(log.count("addToSchedule: subscription not registered."), 1u);
    EXPECT_FALSE(updater.isWorkerRunning());
    // A periodic one enters the schedule on adoption and keeps the worker busy.
    auto periodic = make("/svc/res/" + hexId("e2"), ",\"interval\":50");
    updater.add(periodic);
    EXPECT_TRUE(nx::testing::eventually([&] { return updater.isWorkerRunning(); }));
    // Clearing takes the periodic subscription out although it would normally stay scheduled. The
    // schedule call after it is refused like the one for the removed subscription, which brings
    // the count to 2.
    updater.clear();
    EXPECT_EQ(updater.registeredCount(), 0u);
    updater.schedule(periodic.get());
    EXPECT_EQ(log.count("addToSchedule: subscription not registered."), 2u);
}

// While the worker is busy with one subscription, a second one scheduled
// twice waits in the queue once; answered with REMOVE_FROM_SCHEDULE it stays
// registered and may be scheduled again.
TEST_F(ObjectsTest, UpdaterQueuesASubscriptionOnceWhileTheWorkerIsBusy)
{
    // The mutex guards the two flags below. inside tells the test that the worker has entered the
    // load, release lets the worker out of it again.
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    Wexa::Service::SubscriptionUpdater updater(200);
    // Declared after the updater: whatever fails, the worker is let go before the updater joins it.
    struct Release {
        std::mutex& mutex;
        std::condition_variable& cv;
        bool& release;
        ~Release()
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
            cv.notify_all();
        }
    } releaseOnExit{mutex, cv, release};
    // A limit far above the few steps to its change: the change goes to the worker.
    auto busy = make("/svc/res/" + hexId("e1"), ",\"updatelimit\":1000");
    auto idle = make("/svc/res/" + hexId("e2"));
    updater.add(busy);
    updater.add(idle);
    // This has to come before the fetch is replaced. With the blocking fetch the load of the
    // initial update would hold up the test's own thread for the full 20 seconds.
    busy->initialUpdate();

    // The function refers to locals of this test, so it must not run after they are gone. That is
    // why the updater is declared after the mutex and the flags, and is stopped before the test
    // ends.
    trigger.setFetch([&](const Wexa::Service::SubscriptionRequest&, WebSocketResponseObject& response) {
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        cv.notify_all();
        // The wait gives up the mutex, so the test can read inside and set release meanwhile. It
        // is bounded, so a test that goes wrong cannot hang the worker for good.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        response.setData(element("a", 2));
        return true;
    });
    sfw_util_test::Framework_log_capture log;
    busy->subscribedDataChanged(SubscriptionObject::NotificationPtr());
    ASSERT_TRUE(client->next());  // the initial update
    {
        // From here on the worker is known to be inside the load and cannot take anything from the
        // queue. Without this wait it might handle idle between the two schedule calls, and the
        // second one would find nothing queued.
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
    }
    // Compared with a count taken just before, since earlier steps may have logged the same
    // message. The first schedule call queues the subscription, the second one adds the one new
    // message.
    const size_t before = log.count("subscription already scheduled");
    updater.schedule(idle.get());
    updater.schedule(idle.get());
    EXPECT_EQ(log.count("subscription already scheduled"), before + 1);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        cv.notify_all();
    }
    EXPECT_TRUE(client->next(std::chrono::seconds(10)));  // the busy one's change
    // Two schedule calls led to one visit by the worker, which found no change to send. The second
    // visit below happens only because the subscription stayed registered after the first.
    EXPECT_TRUE(nx::testing::eventually([&] { return log.count("tryToSendUpdate: no change pending.") == 1; }));
    updater.schedule(idle.get());
    EXPECT_TRUE(nx::testing::eventually([&] { return log.count("tryToSendUpdate: no change pending.") == 2; }));
    EXPECT_EQ(log.count("addToSchedule: subscription not registered."), 0u);
    EXPECT_EQ(updater.registeredCount(), 2u);
    updater.stop();
}

TEST_F(ObjectsTest, SurveillanceStartsAndStopsWithItsSubscriptionsAndReports)
{
    Wexa::Service::SubscriptionSurveillance watch(100);
    sfw_util_test::Framework_log_capture log;
    {
        // The subscription enters itself with the surveillance when it is built and leaves it when
        // it is destroyed. The inner block ends its life, so the checks behind it see the
        // surveillance without subscriptions.
        Wexa::Service::OnChangeSubscriptionObject one(client->proxy(), WebSocketRequestObject(subscribeJson("/svc/res/" + hexId("e1"))),
                                                      watch);
        EXPECT_TRUE(watch.isRunning());
        EXPECT_EQ(watch.watchedCount(), 1u);
        // The two calls mark the start and the end of one measured duration, with about 20 ms
        // between them.
        watch.update(&one, Wexa::Service::SubscriptionSurveillance::TRIGGERED);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        watch.update(&one, Wexa::Service::SubscriptionSurveillance::SENDING_UPDATE);
        // Two reports are awaited, which shows that the surveillance goes on reporting after the
        // first one.
        EXPECT_TRUE(nx::testing::eventually(
            [&] { return log.count("SubscriptionSurveillance - max durations (ms): ") >= 2; }));
        EXPECT_GE(log.count(" (" + one.peerAddress().toString() + " /svc/res/" + hexId("e1") + ")"), 1u);
    }
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(watch.watchedCount(), 0u);
    // Restarted by the next one, stopped again; never waiting on itself.
    for (int i = 0; i < 20; ++i) {
        Wexa::Service::OnChangeSubscriptionObject again(client->proxy(),
                                                        WebSocketRequestObject(subscribeJson("/svc/res/" + hexId("e1"))), watch);
        // In each round the constructor must start the surveillance again after the destructor of
        // the round before has stopped it.
        EXPECT_TRUE(watch.isRunning());
    }
    EXPECT_FALSE(watch.isRunning());
}

TEST_F(ObjectsTest, SurveillanceWarnsOnlyForNewRecordsBeyondTheMargin)
{
    using Watch = Wexa::Service::SubscriptionSurveillance;
    // A total time, the update limit of the subscription, and whether a warning is due. 540 ms
    // against a limit of 30 is 510 over and warns; 200 against 100 is 100 over and does not.
    struct Case {
        int totalMs;
        int updateLimit;
        bool warns;
    };
    // Over the limit but within the margin (with room for a slow machine) does not warn.
    const Case cases[] = {{540, 30, true}, {200, 100, false}};
    for (const auto& c : cases) {
        // A new surveillance for each case, so that no record from the case before can keep a
        // warning back.
        Watch watch(60000);
        sfw_util_test::Framework_log_capture log;
        Wexa::Service::OnChangeSubscriptionObject s(
            client->proxy(),
            WebSocketRequestObject(subscribeJson("/svc/res", ",\"updatelimit\":" + std::to_string(c.updateLimit))),
            watch);
        watch.update(&s, Watch::TRIGGERED);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.totalMs / 2));
        // Were the time to start again here, the first case would measure about 270 ms in place of
        // 540.
        watch.update(&s, Watch::TRIGGERED);  // the same pending change: measured from the first report
        std::this_thread::sleep_for(std::chrono::milliseconds(c.totalMs - c.totalMs / 2));
        watch.update(&s, Watch::SENDING_UPDATE);
        EXPECT_EQ(log.count("SubscriptionSurveillance - high total time: "), c.warns ? 1u : 0u) << c.totalMs;
        if (c.warns) {
            EXPECT_EQ(log.count("(update limit: 30 ms)"), 1u);
        }
    }
    Watch watch(60000);
    sfw_util_test::Framework_log_capture log;
    Wexa::Service::OnChangeSubscriptionObject s(client->proxy(), WebSocketRequestObject(subscribeJson("/svc/res")), watch);
    // The longer load comes first. 600 ms sets the record and warns; 550 would warn too if it were
    // judged by itself, so the single message shows that the record counts.
    for (int loadMs : {600, 550}) {
        watch.update(&s, Watch::START_LOADING_DATA);
        std::this_thread::sleep_for(std::chrono::milliseconds(loadMs));
        watch.update(&s, Watch::FINISHED_LOADING_DATA);
    }
    EXPECT_EQ(log.count("SubscriptionSurveillance - high loading time: "), 1u);  // 550 is no new record
}

TEST_F(ObjectsTest, PeriodsHaveAFloor)
{
    // An interval of 1 is not refused but raised to MIN_INTERVAL, and the subscription is a
    // periodic one all the same.
    const auto periodic = make("/svc/res", ",\"interval\":1").cast<Wexa::Service::PeriodicSubscriptionObject>();
    ASSERT_TRUE(periodic);
    EXPECT_EQ(periodic->getIntervalSpan(), Wexa::Service::PeriodicSubscriptionObject::MIN_INTERVAL);
}

// A periodic send that comes late (the updater was busy with others) makes
// the next one due sooner: the period holds on average. One more than an
// interval late starts afresh.
TEST_F(ObjectsTest, ALatePeriodicSendShortensTheNextWait)
{
    using Periodic = Wexa::Service::PeriodicSubscriptionObject;
    auto periodic = make("/svc/res", ",\"interval\":600").cast<Periodic>();
    ASSERT_TRUE(periodic);
    periodic->initialUpdate();
    ASSERT_TRUE(client->next());
    // Taking the initial update as time 0, the next send was due at 600 and goes out at 900. The
    // one after it is then due at 1200, about 300 ms away, and the bound of 400 below leaves some
    // room.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));  // 300 ms late
    ASSERT_EQ(Periodic::KEEP_SCHEDULED, periodic->tryToSendUpdate());
    ASSERT_TRUE(client->next());
    // Due 600 ms after the initial update's due time, not after this send.
    EXPECT_LE(periodic->getIdleTime(), 400u);
    EXPECT_FALSE(periodic->canSendNow());

    // It is now about 2800, while the send was due at 1200. Adding 600 to the old due time would
    // give 1800, long past, and sends would follow one another without a pause. Starting afresh
    // gives a wait of about 600, hence the lower bound below.
    std::this_thread::sleep_for(std::chrono::milliseconds(1900));  // more than an interval late
    ASSERT_EQ(Periodic::KEEP_SCHEDULED, periodic->tryToSendUpdate());
    ASSERT_TRUE(client->next());
    EXPECT_GT(periodic->getIdleTime(), 400u);  // a whole interval again, no burst
}

TEST_F(ObjectsTest, CollectionChangeReachesItsSubscribersWhateverTheirCriteria)
{
    SubscriptionManager manager;
    trigger.initialise(manager);
    // Atomic because the fetch may run on a thread of the manager while the test raises the
    // number. A load returns count + 1 elements, so the size of the list in a frame tells which
    // state was loaded.
    std::atomic<int> count{0};
    trigger.setFetch([&](const Wexa::Service::SubscriptionRequest&, WebSocketResponseObject& response) {
        Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
        for (int i = 0; i <= count.load(); ++i) {
            list->add(element(hexId(std::to_string(i)), i));
        }
        response.setData(list);
        return true;
    });
    subscribe(manager, client->proxy(), subscribeJson("/svc/res?$fields=value", ",\"updatelimit\":0"), trigger);
    // Subscribing produces two frames. Both have to be read here, or the read after the change
    // would return one of them instead.
    ASSERT_TRUE(client->nextObject());
    ASSERT_TRUE(client->nextObject());
    ++count;
    // There is no payload, so the $fields list of the subscription cannot rule the change out. The
    // frame below holds two elements, as count is 1 by then.
    EXPECT_TRUE(trigger.changedResourceCollection(HttpRequest::POST, "svc", "res", nullptr));
    const auto frame = client->nextObject();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getArray("data")->size(), 2u);
    // A GET changes nothing.
    ++count;
    // The number was raised first, so the source does hold new data. Silence here means that the
    // GET started no update, and not that the data were found equal.
    EXPECT_TRUE(trigger.changedResourceCollection(HttpRequest::GET, "svc", "res", nullptr));
    EXPECT_FALSE(client->next(std::chrono::milliseconds(300)));
    // A change named by its path takes the same way; a null subscription
    // handed to sendUpdate changes nothing.
    EXPECT_TRUE(trigger.manualTrigger(HttpRequest::POST, UrlPath("/svc/res"), nullptr));
    const auto manual = client->nextObject();
    ASSERT_TRUE(manual);
    // The three elements include the one added before the GET, which this change is the first to
    // deliver.
    EXPECT_EQ(manual->getArray("data")->size(), 3u);
    Wexa::Service::SubscriptionObjectPtr none;
    trigger.sendUpdate(none);
    EXPECT_FALSE(client->next(std::chrono::milliseconds(300)));
    // The trigger belongs to the fixture and outlives the local manager, so it is detached before
    // the manager goes.
    trigger.deinitialise();
}

// Writes down the events of the filter with the tag of the recorder, and a "-" before the URI for
// a removal. Several recorders share one vector by reference, so the order between them can be
// checked too; the vector has to outlive them.
struct FilterRecorder {
    void added(const void*, Wexa::Service::SubscriptionAddedEventPayload& payload)
    {
        events.push_back(tag + payload.subscription.getUri().toString());
    }
    void removed(const void*, Wexa::Service::SubscriptionRemovedEventPayload& payload)
    {
        events.push_back(tag + "-" + payload.subscription.getUri().toString());
    }
    std::string tag;
    std::vector<std::string>& events;
};

TEST_F(ObjectsTest, EventFilterPassesOnlyTheRegisteredPath)
{
    SubscriptionManager manager;
    std::vector<std::string> events;
    FilterRecorder first{"1:", events};
    FilterRecorder second{"2:", events};
    trigger.initialise(manager);
    sfw_util_test::Framework_log_capture log;
    const UrlPath resource("/svc/res");
    // Poco delegates are equal when object and method are equal. Hence the repeated registration
    // is refused with a message, while the same method on second, or another method on first, is
    // accepted.
    EXPECT_TRUE(trigger.registerEvent(resource, Poco::delegate(&first, &FilterRecorder::added)));
    EXPECT_FALSE(trigger.registerEvent(resource, Poco::delegate(&first, &FilterRecorder::added)));
    EXPECT_EQ(log.count("duplicate event-filter registration of addition for URI: \"/svc/res\""), 1u);
    EXPECT_TRUE(trigger.registerEvent(resource, Poco::delegate(&second, &FilterRecorder::added)));
    EXPECT_TRUE(trigger.registerEvent(resource, Poco::delegate(&first, &FilterRecorder::removed)));
    EXPECT_FALSE(trigger.registerEvent(UrlPath("/svc/res?$offset=x"), Poco::delegate(&first, &FilterRecorder::added)));
    subscribe(manager, client->proxy(), subscribeJson("/svc/res?$fields=a"), trigger);
    subscribe(manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1")), trigger);
    subscribe(manager, client->proxy(), subscribeJson("/svc"), trigger);
    // Three subscriptions were made, but only the one on the resource itself is reported, whatever
    // its query. Neither the element below nor the service above counts. The recorders are called
    // in the order of their registration.
    EXPECT_EQ(events, (std::vector<std::string>{"1:/svc/res?$fields=a", "2:/svc/res?$fields=a"}));
    // Removal finds the delegate by the same equality, so a newly made one does. The second
    // attempt finds nothing and returns false.
    EXPECT_TRUE(trigger.removeEvent(resource, Poco::delegate(&second, &FilterRecorder::added)));
    EXPECT_FALSE(trigger.removeEvent(resource, Poco::delegate(&second, &FilterRecorder::added)));
    events.clear();
    manager.removeAllSubscriptions(client->proxy());
    // All three subscriptions are removed, but only first registered for removals, and only for
    // this path, so one event arrives.
    EXPECT_EQ(events, (std::vector<std::string>{"1:-/svc/res?$fields=a"}));
    EXPECT_TRUE(trigger.removeEvent(resource, Poco::delegate(&first, &FilterRecorder::removed)));
    EXPECT_FALSE(trigger.removeEvent(resource, Poco::delegate(&first, &FilterRecorder::removed)));
    events.clear();
    subscribe(manager, client->proxy(), subscribeJson("/svc/res?$fields=b"), trigger);
    manager.removeAllSubscriptions(client->proxy());
    // By now only the registration of first for additions is left: the addition is reported and
    // the removal that follows is not.
    EXPECT_EQ(events, (std::vector<std::string>{"1:/svc/res?$fields=b"}));
    trigger.deinitialise();
    // Repeating the call has no effect. After it the trigger has no manager, so a reported change
    // returns false and logs a message.
    trigger.deinitialise();
    EXPECT_FALSE(trigger.changedElement(HttpRequest::POST, "svc", "res", hexId("e1"), nullptr));
    EXPECT_EQ(log.count("SubscriptionManager not available."), 1u);
}

TEST_F(ObjectsTest, VettingRunsConcurrentlyForDifferentClients)
{
    SubscriptionManager manager;
    trigger.initialise(manager);
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool overlapped = false;
    trigger.setVet([&](Wexa::Service::SubscriptionSubscribingEventPayload&) {
        std::unique_lock<std::mutex> lock(mutex);
        ++inside;
        changed.notify_all();
        overlapped = changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 2; }) || overlapped;
    });
    // The second client is needed because the vetting is to overlap between different clients; two
    // requests from the same one would not show that.
    auto other = hub.connect();
    std::thread a([&] { manager.addSubscription(client->proxy(), WebSocketRequestObject(subscribeJson("/svc/a"))); });
    std::thread b([&] { manager.addSubscription(other->proxy(), WebSocketRequestObject(subscribeJson("/svc/b"))); });
    // The threads use this test's locals by reference, so both must end before the results are
    // read and before the locals go out of scope.
    a.join();
    b.join();
    EXPECT_TRUE(overlapped);  // one slow vetting does not hold up the other client
    EXPECT_EQ(manager.getSubscriptionCount(), 2u);
    trigger.deinitialise();
}

}  // namespace
}  // namespace sfw_subscr_objects_test
