#include "sfw/db/Mapping/MappingServiceSubscrTrigger.h"

#include "../../JSONDataCache/test/cache_fixture.h"
#include "../WorkerCall.h"
#include "log_capture_channel.h"
#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"
#include "sfw/service/SubscriptionHandling/SubscriptionManager.h"
#include "sfw/service/SubscriptionHandling/SubscriptionRequest.h"
#include "sfw/util/Message/MessageSync.h"
#include "nx/testing/wait.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Wexa::Command::WebSocketRequestObject;
using Wexa::Command::WebSocketResponseObject;
using Wexa::Mapping::MappingServiceSubscrTrigger;
using Wexa::Service::SubscriptionError;
using Wexa::Service::SubscriptionRequest;

WebSocketRequestObject subscribeTo(const std::string& event)
{
    return WebSocketRequestObject(R"({"type":"subscribe","event":")" + event + R"("})");
}

// Albums may be read, artists not (no GET endpoint).
void allowReadingAlbums(sfw_db_cache_test::Media_db& db)
{
    Wexa::DBData::Endpoint get;
    get.setGet(true);
    auto albums = db.services()["media"]->getResource("albums");
    albums->setEndpoints({get});
    db.services()["books"]->getResource("shelf")->setEndpoints({get});
}

class SubscrTriggerTest : public ::testing::Test {
protected:
    SubscrTriggerTest()
    {
        allowReadingAlbums(db);
        album = db.insert("albums");
        db.set(album, "title", std::string("Blue"));
        albumUuid = db.uuidOf(album);
        db.cache().releaseOwner();
        worker.start();
    }
    ~SubscrTriggerTest() override { worker.stop(); }

    // The refusal of a subscription to `event`; none when accepted.
    Wexa::Service::SubscriptionResult check(MappingServiceSubscrTrigger& on, const std::string& event)
    {
        SubscriptionRequest request(subscribeTo(event));
        Wexa::Service::SubscriptionSubscribingEventPayload payload(request);
        on.checkNewSubscription(payload);
        return request.result();
    }

    bool onWorker(std::function<bool()> call)
    {
        return Wexa::Mapping::callOnWorker(worker, Wexa::Util::MESSAGE_PRIO_NORMAL, std::move(call),
                                           std::chrono::seconds(20))
            .value;
    }

    sfw_util_test::Framework_log_capture log;
    sfw_db_cache_test::Media_db db;
    Wexa::DBData::DbId album = 0;
    std::string albumUuid;
    Wexa::Util::MessageSync worker;
    MappingServiceSubscrTrigger trigger{worker, &db.cache()};
};

TEST_F(SubscrTriggerTest, NewSubscriptionsNeedAnExistingReadableTarget)
{
    const std::string unknownUuid = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    const struct {
        std::string event;
        bool accepted;
    } cases[] = {
        {"/media", true},
        {"/nosuch", false},
        {"/media/albums", true},
        {"/media/nosuch", false},
        {"/media/artists", false}, // nobody may read it
        {"/media/albums/" + albumUuid, true},
        {"/media/albums/" + unknownUuid, false},
        {"/", false},
        {"/media/spec", false},
        {"/media/albums/spec", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        const auto result = check(trigger, c.event);
        if (c.accepted) {
            EXPECT_FALSE(result.isCanceled());
        } else {
            EXPECT_EQ(SubscriptionError::event_name_unknown, result.getSubscriptionError());
            EXPECT_EQ("No such target for this port.", result.getErrorMsg());
        }
    }
    EXPECT_EQ(std::size(cases), log.count("Trace: verifyObjectExists using EventQueue"));

    MappingServiceSubscrTrigger withoutCache(worker, nullptr);
    const auto refused = check(withoutCache, "/media");
    EXPECT_EQ(SubscriptionError::maximum_number_of_event_subscriptions_reached, refused.getSubscriptionError());
    EXPECT_EQ("internal server error", refused.getErrorMsg());
    EXPECT_EQ(1u, log.count("Error: JSONDataCache subsystem not found."));
}

TEST_F(SubscrTriggerTest, UpdatesCarryTheDataAndADeletedElementIsGone)
{
    const SubscriptionRequest request(subscribeTo("/media/albums/" + albumUuid), Poco::Net::SocketAddress("[::1]:8080"),
                                      Poco::Net::SocketAddress("[::1]:40000"));
    WebSocketResponseObject data(request);
    ASSERT_TRUE(trigger.fetchData(request, data));
    EXPECT_NE(std::string::npos, data.toJsonString().find("Blue")) << data.toJsonString();
    EXPECT_EQ(1u, log.count("Trace: fetchData using EventQueue"));

    // The port of another service finds nothing and sends nothing.
    const SubscriptionRequest elsewhere(subscribeTo("/media/albums"), Poco::Net::SocketAddress("[::1]:8081"),
                                        Poco::Net::SocketAddress("[::1]:1"));
    WebSocketResponseObject none(elsewhere);
    EXPECT_FALSE(trigger.fetchData(elsewhere, none));
    EXPECT_EQ(1u, log.count("Debug: Cache query returned: Not Found"));

    ASSERT_TRUE(onWorker([&] { return db.cache().deleteXObject(albumUuid); }));
    WebSocketResponseObject gone(request);
    // From the worker itself the cache is read directly.
    ASSERT_TRUE(onWorker([&] { return trigger.fetchData(request, gone); }));
    EXPECT_EQ(1u, log.count("Trace: fetchData with direct access"));
    const std::string text = gone.toJsonString();
    EXPECT_NE(std::string::npos, text.find("410")) << text;
    EXPECT_NE(std::string::npos, text.find("element has gone")) << text;
}

// Over a mapping service's database a subscription to the service sees
// only the resources a GET may list.
TEST_F(SubscrTriggerTest, ServiceSubscriptionListsOnlyReadableResources)
{
    Wexa::Mapping::MappingServiceJSONDataCache mapping(db.services(), nullptr);
    MappingServiceSubscrTrigger onMapping(worker, &mapping);
    const SubscriptionRequest request(subscribeTo("/media"), Poco::Net::SocketAddress("[::1]:8080"),
                                      Poco::Net::SocketAddress("[::1]:40000"));
    WebSocketResponseObject data(request);
    ASSERT_TRUE(onMapping.fetchData(request, data));
    const std::string text = data.toJsonString();
    EXPECT_NE(std::string::npos, text.find("\"/media/albums/\"")) << text;
    EXPECT_EQ(std::string::npos, text.find("artists")) << text;

    WebSocketResponseObject plain(request);
    ASSERT_TRUE(trigger.fetchData(request, plain));
    EXPECT_NE(std::string::npos, plain.toJsonString().find("artists")) << "the plain cache checks no endpoints";
}

TEST_F(SubscrTriggerTest, ClosedOrStuckQueueAnswersNothingToSend)
{
    // A worker held by a long task: the bounded wait gives up, and the call
    // left in the queue is skipped once the worker is free again.
    MappingServiceSubscrTrigger impatient(worker, &db.cache(), std::chrono::milliseconds(100));
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    bool running = false;
    std::thread holder([&] {
        onWorker([&] {
            std::unique_lock<std::mutex> lock(mutex);
            running = true;
            released.notify_all();
            released.wait(lock, [&] { return release; });
            return true;
        });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(released.wait_for(lock, std::chrono::seconds(20), [&] { return running; }));
    }
    {
        auto request = std::make_unique<SubscriptionRequest>(
            subscribeTo("/media"), Poco::Net::SocketAddress("[::1]:8080"), Poco::Net::SocketAddress("[::1]:1"));
        auto response = std::make_unique<WebSocketResponseObject>(*request);
        EXPECT_FALSE(impatient.fetchData(*request, *response));
        EXPECT_EQ(1u, log.count("Warning: fetchData: the worker did not take the message in time"));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    holder.join();
    EXPECT_TRUE(onWorker([] { return true; }));

    worker.stop();
    const SubscriptionRequest request(subscribeTo("/media"), Poco::Net::SocketAddress("[::1]:8080"),
                                      Poco::Net::SocketAddress("[::1]:1"));
    WebSocketResponseObject response(request);
    EXPECT_FALSE(trigger.fetchData(request, response));
    EXPECT_EQ(1u, log.count("Warning: fetchData Could not enqueue message!"));
    EXPECT_EQ(SubscriptionError::event_name_unknown, check(trigger, "/media").getSubscriptionError());
    EXPECT_EQ(1u, log.count("Warning: verifySubscriptionDest Could not enqueue message!"));
    // Clients go on subscribing as often as they like: each is refused, and
    // the lines come once a period (the rest at debug priority).
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(trigger.fetchData(request, response));
        EXPECT_EQ(SubscriptionError::event_name_unknown, check(trigger, "/media").getSubscriptionError());
    }
    EXPECT_EQ(1u, log.count("Warning: fetchData Could not enqueue message!"));
    EXPECT_EQ(1u, log.count("Warning: verifySubscriptionDest Could not enqueue message!"));
    EXPECT_EQ(51u, log.count("fetchData Could not enqueue message!"));
}

// A message that runs `run` on the worker, queued by the test itself.
class Worker_task : public Wexa::Util::DataMessageBase {
public:
    explicit Worker_task(std::function<void()> run) : m_run(std::move(run)) {}
    void processData() override { m_run(); }

protected:
    ~Worker_task() override = default;

private:
    std::function<void()> m_run;
};

// HTTP requests already waiting for the worker do not hold up the check of a
// new subscription's target: it is served first.
TEST_F(SubscrTriggerTest, ATargetCheckOvertakesWaitingRequests)
{
    MappingServiceSubscrTrigger patient(worker, &db.cache(), std::chrono::seconds(60));
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool release = false;
    bool answered = false;
    std::vector<bool> answeredBefore;  // per waiting request: was the check answered when it ran
    std::thread subscriber;
    // On every way out: the worker is let go and done with what uses this
    // stack before it goes.
    struct Finally {
        std::function<void()> run;
        ~Finally() { run(); }
    } finally{[&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        changed.notify_all();
        if (subscriber.joinable()) {
            subscriber.join();
        }
        onWorker([] { return true; });
    }};
    ASSERT_TRUE(worker.enqueueDataMessage(new Worker_task([&] {
        std::unique_lock<std::mutex> lock(mutex);
        running = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    }), Wexa::Util::MESSAGE_PRIO_NORMAL));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return running; }));
    }
    // Three requests wait, then the check comes: the queue holds four.
    worker.setUpperQueueSizeThreshold(4);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(worker.enqueueDataMessage(new Worker_task([&] {
            std::unique_lock<std::mutex> lock(mutex);
            // Bounded: a check queued behind the requests is never answered here.
            if (answeredBefore.empty()) {
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return answered; });
            }
            answeredBefore.push_back(answered);
        }), Wexa::Util::MESSAGE_PRIO_NORMAL));
    }
    Wexa::Service::SubscriptionResult result;
    subscriber = std::thread([&] {
        const auto checked = check(patient, "/media/albums/" + albumUuid);
        std::lock_guard<std::mutex> lock(mutex);
        result = checked;
        answered = true;
        changed.notify_all();
    });
    ASSERT_TRUE(nx::testing::eventually([&] { return worker.isCriticalQueueSizeReached(); }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    subscriber.join();
    EXPECT_TRUE(onWorker([] { return true; }));  // the requests have run
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(result.isCanceled());
    EXPECT_EQ(answeredBefore, (std::vector<bool>{true, true, true}));
}

// The worker held inside a call until let go.
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool release = false;
    bool finished = false;

    // On the worker.
    void occupy()
    {
        std::unique_lock<std::mutex> lock(mutex);
        running = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        finished = true;
    }
    bool awaitRunning()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return running; });
    }
    void letGo()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        changed.notify_all();
    }
    bool hasFinished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return finished;
    }
};

// A call the worker began but did not finish within the limit: the waiter
// returns, and the call, owning what it works on, ends on the worker alone.
TEST_F(SubscrTriggerTest, ACallStillRunningAtTheLimitIsLeftToFinishAlone)
{
    const auto hold = std::make_shared<Hold>();
    const auto result = Wexa::Mapping::callOnWorker(
        worker, Wexa::Util::MESSAGE_PRIO_NORMAL,
        [hold] {
            hold->occupy();
            return true;
        },
        // Long enough for an idle worker to take the call on a loaded machine.
        std::chrono::seconds(2));
    EXPECT_EQ(Wexa::Mapping::WorkerCallOutcome::timedOut, result.outcome);
    ASSERT_TRUE(hold->awaitRunning());
    EXPECT_FALSE(hold->hasFinished());
    hold->letGo();
    EXPECT_TRUE(onWorker([] { return true; }));
    EXPECT_TRUE(hold->hasFinished());
}

// A worker held up while as many messages as a call allows wait: the call
// is refused at once instead of joining them (and being left there when its
// wait ends).
TEST_F(SubscrTriggerTest, ACallIsRefusedWhileItsBoundOfMessagesWaits)
{
    const auto hold = std::make_shared<Hold>();
    // Lets the worker go on every way out, before the fixture's queue is joined.
    const std::unique_ptr<Hold, void (*)(Hold*)> onExit(hold.get(), [](Hold* h) { h->letGo(); });
    ASSERT_TRUE(worker.enqueueDataMessage(new Worker_task([hold] { hold->occupy(); }), Wexa::Util::MESSAGE_PRIO_NORMAL));
    ASSERT_TRUE(hold->awaitRunning());
    for (std::size_t i = 0; i < Wexa::Mapping::workerCallQueueBound; ++i) {
        ASSERT_TRUE(worker.enqueueDataMessage(new Worker_task([] {}), Wexa::Util::MESSAGE_PRIO_NORMAL));
    }
    const auto result = Wexa::Mapping::callOnWorker(
        worker, Wexa::Util::MESSAGE_PRIO_HIGH, [] { return true; }, std::chrono::milliseconds(100));
    EXPECT_EQ(Wexa::Mapping::WorkerCallOutcome::refused, result.outcome);
    hold->letGo();
    EXPECT_TRUE(nx::testing::eventually([&] { return onWorker([] { return true; }); }));  // once they have drained
}

} // namespace
