// The trigger behind a real websocket service, seen by a python3-websockets
// subscriber: vehicle data mapped into the database through the output
// handler's accessor (on the worker) reaches an element subscription, and
// the mapped object's deletion reaches it as error 410.

#include "sfw/db/Mapping/MappingServiceSubscrTrigger.h"

#include "../../JSONDataCache/test/cache_fixture.h"
#include "../WorkerCall.h"
#include "Websocket/WebsocketConnectionManager.h"
#include "log_capture_channel.h"
#include "mapping_fakes.h"
#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/Mapping/DataHandler/ServiceDataHandlerOutputBaseImplDBData.h"
#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"
#include "sfw/service/GenericServiceBootstrap.h"
#include "sfw/util/ApplicationServices.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/WebSocket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Turns an HTTP request into a websocket connection and passes the shared socket to the connection
// manager, so the connection can outlive this handler. The request path is not looked at: the /ws
// of the script has no special role.
class SubscriberUpgrade : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        auto manager = ApplicationServices::getService<Wexa::Net::WebsocketConnectionManager>();
        // The constructor performs the handshake and answers the request itself. It throws when
        // the request is no websocket upgrade, and then nothing reaches the manager.
        Poco::SharedPtr<Poco::Net::WebSocket> socket = new Poco::Net::WebSocket(request, response);
        manager->addConnection(socket, Wexa::Net::WebsocketConnectionManager::defaultPingTimeoutMs);
    }
};

class SubscriberUpgradeFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // The server takes ownership and deletes the handler after its request, so each request
        // needs a new one.
        return new SubscriberUpgrade();
    }
};

// The albums of the media database served on a free port of [::1], the
// media service's port set to it.
class MediaWebsocketService : public Wexa::Service::GenericServiceBootstrap {
public:
    // Order matters here. The first map runs directly on the constructing thread, so it comes
    // before releaseOwner and the start of the worker; from then on the mapping is used through
    // onWorker.
    MediaWebsocketService()
    {
        Wexa::DBData::Endpoint get;
        get.setGet(true);
        db.services()["media"]->getResource("albums")->setEndpoints({get});
        output.mappingMgr = &manager;
        // Object 7 is not mapped yet, so anything but ObjectCreated is a failed setup. The throw
        // comes before worker.start, so no running worker is left behind although the destructor
        // does not run.
        if (map(R"({"title":"Blue"})") != Wexa::Mapping::OperationResult::ObjectCreated) {
            throw Poco::IllegalStateException("the mapped album was not created");
        }
        mapping.releaseOwner();
        worker.start();
    }
    // The shutdown is called here and not left to the base, because the overrides and members of
    // this class are gone by the time a base destructor runs. The worker is stopped last and still
    // runs while the service shuts down.
    ~MediaWebsocketService() override
    {
        shutdown();
        worker.stop();
    }

    bool startupImpl() override
    {
        // Port 0 lets the system pick a free port. The socket is bound on construction, so its
        // address already tells the real number, which goes to the media service and to the
        // script.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("[::1]:0"));
        port = socket.address().port();
        db.services()["media"]->setPort(port);
        server = std::make_unique<Poco::Net::HTTPServer>(new SubscriberUpgradeFactory(), socket,
                                                         new Poco::Net::HTTPServerParams());
        server->start();
        return true;
    }
    bool shutdownImpl() override
    {
        // A null server means that startup did not get this far or that it was already stopped;
        // both count as success. The true argument cuts current connections instead of waiting for
        // the subscriber to leave.
        if (server) {
            server->stopAll(true);
            server.reset();
        }
        return true;
    }
    // The trigger that output also holds, so a subscription made over the websocket hears of what
    // is mapped through output.
    Wexa::Service::SubscriptionTrigger::Ptr createSubscriptionInterface() override { return trigger; }

    bool onWorker(std::function<bool()> call)
    {
        return Wexa::Mapping::callOnWorker(worker, Wexa::Util::MESSAGE_PRIO_NORMAL, std::move(call),
                                           std::chrono::seconds(20))
            .value;
    }
    // Vehicle data of mapped object 7 into the albums.
    Wexa::Mapping::OperationResult::Enum map(const std::string& body)
    {
        return output.executeMappingToDb(7, "media", "albums", 0,
                                         Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>(), uuid);
    }

    // The members build on each other: mapping uses db, trigger uses worker and mapping, output
    // uses mapping and trigger. They are constructed in this order and destroyed in reverse, so
    // keep it.
    sfw_db_cache_test::Media_db db;
    Wexa::Mapping::MappingServiceJSONDataCache mapping{db.services(), nullptr};
    Wexa::Util::MessageSync worker;
    Poco::SharedPtr<Wexa::Mapping::MappingServiceSubscrTrigger> trigger =
        new Wexa::Mapping::MappingServiceSubscrTrigger(worker, &mapping);
    sfw_db_mapping_test::Manager manager;
    Wexa::Mapping::DataHandler::ServiceDataHandlerOutputBaseImplDBData output{&mapping, trigger.get()};
    std::unique_ptr<Poco::Net::HTTPServer> server;
    std::string uuid;
    Poco::UInt16 port = 0;
};

// Each change waits for the subscriber to print the message before it. Without these waits the
// update could come before the subscription and Blue would not be seen.
TEST(SubscrTriggerWebsocket, Python3SubscriberSeesTheChangeAndThenTheElementGone)
{
    // Importing the module in a separate process shows whether interpreter and module are present;
    // otherwise the test is skipped, not failed.
    nx::testing::Child_process probe({"/usr/bin/python3", "-c", "import websockets"});
    if (!probe.wait_for_exit() || !probe.exited_with(0)) {
        NX_SKIP_MISSING("python3-websockets");
    }
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_WARNING);
    MediaWebsocketService service;
    ASSERT_TRUE(service.startup());

    nx::testing::Temp_dir dir("sfw_db_ws_");
    // The first two messages share one format: type, status or a dash, and whether Blue occurs.
    // The flushes are needed because the test reads the output while the script still runs. Each
    // recv gives up after 20 seconds, which ends the script with an error.
    const auto script = dir.write("subscriber.py", R"(import asyncio, json, sys, websockets
async def main():
    async with websockets.connect("ws://[::1]:%s/ws" % sys.argv[1]) as ws:
        await ws.send(json.dumps({"type": "subscribe", "event": sys.argv[2]}))
        for _ in range(2):
            m = json.loads(await asyncio.wait_for(ws.recv(), 20))
            print(m["type"], m.get("status", "-"), "Blue" in json.dumps(m), flush=True)
        m = json.loads(await asyncio.wait_for(ws.recv(), 20))
        print(m["type"], "Green" in json.dumps(m), flush=True)
        m = json.loads(await asyncio.wait_for(ws.recv(), 20))
        print(m["type"], m.get("code"), m.get("message"), flush=True)
asyncio.run(main())
)");
    nx::testing::Child_process subscriber(
        {"/usr/bin/python3", script, std::to_string(service.port), "/media/albums/" + service.uuid});
    ASSERT_TRUE(subscriber.wait_for_output("data - True\n")) << subscriber.output() << subscriber.errors();

    ASSERT_TRUE(service.onWorker(
        [&] { return service.map(R"({"title":"Green"})") == Wexa::Mapping::OperationResult::ObjectUpdated; }));
    // The line for Green has no dash, so the earlier "data - True" cannot satisfy this wait.
    ASSERT_TRUE(subscriber.wait_for_output("data True\n")) << subscriber.output() << subscriber.errors();

    ASSERT_TRUE(
        service.onWorker([&] { return service.output.executeMappingResultDeleteObject("media", "albums", 7, 0); }));
    ASSERT_TRUE(subscriber.wait_for_exit()) << subscriber.output() << subscriber.errors();
    // Comparing the whole output also shows that no further message came between the four expected
    // ones.
    EXPECT_EQ("subscribe ok False\n"
              "data - True\n"
              "data True\n"
              "error 410 element has gone\n",
              subscriber.output())
        << subscriber.errors();
    EXPECT_TRUE(subscriber.exited_with(0)) << subscriber.errors();
}

} // namespace
