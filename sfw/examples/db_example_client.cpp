// An example application of the client library: finds the "things" element
// of the example service with the given title through the registry at
// [::1]:80 (creating it when the service has none of that title),
// subscribes to it and prints each update as one line,
// "update <JSON of the element>", until SIGINT or SIGTERM.
//
//   sfw_db_example_client <title>

#include "example_output.h"

#include "sfw/client/ClientLib.h"
#include "sfw/client/ServiceHandler.h"
#include "sfw/client/ServiceListener.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>

namespace {

const std::string kService = "example";
const std::string kResource = "/example/things";

// The application's queue: a worker of the utilities library. Everything
// the client library raises runs there, one message at a time.
class App_queue : public Wexa::Client::IMessageSyncInterface {
public:
    App_queue() { m_sync.start(); }
    ~App_queue() override { m_sync.stop(); }

    // Runs `call` on the worker and waits for it.
    void run(std::function<void()> call)
    {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        if (!enqueueDataMessage(new Call(std::move(call), done))) {
            return;  // refused: it never runs, and nothing would wake the wait
        }
        // Ends when the worker has run the call or dropped it unrun: it
        // fulfils the promise in destroyData() either way.
        finished.wait();
    }
    bool enqueueDataMessage(Wexa::Util::DataMessageBase* message) override
    {
        if (m_sync.enqueueDataMessage(message, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
            return true;
        }
        message->release();
        return false;
    }

private:
    class Call : public Wexa::Util::DataMessageBase {
    public:
        Call(std::function<void()> call, std::shared_ptr<std::promise<void>> done)
            : m_call(std::move(call)), m_done(std::move(done))
        {}
        void processData() override { m_call(); }
        void destroyData() override { m_done->set_value(); }

    private:
        std::function<void()> m_call;
        std::shared_ptr<std::promise<void>> m_done;
    };

    Wexa::Util::MessageSync m_sync;
};

std::string condensed(const Poco::Dynamic::Var& value)
{
    std::ostringstream text;
    if (value.isEmpty()) {
        return "null";
    }
    Poco::JSON::Stringifier::condense(value, text);
    return text.str();
}

// The element's path (/example/things/<id>) of the first thing titled
// `title`, or of a new one; empty (after a line on standard error) when
// the registry or the service cannot be reached or refuse.
std::string find_or_create(Wexa::Client::ClientLib& client, const std::string& title)
{
    std::string encoded;
    // A "%" in a search stands for any text, so the answer may hold other
    // titles too: only an equal one counts.
    Poco::URI::encode(title, "&#%=+?/", encoded);
    Poco::Net::HTTPResponse response;
    std::string body;
    if (!client.sendRequest(response, body, Poco::Net::HTTPRequest::HTTP_GET, kResource + "?title=" + encoded, "")) {
        sfw_example::complain("example client: the registry at [::1]:80 or the example service did not answer");
        return {};
    }
    if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) {
        try {
            const auto found = Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>()->getArray("data");
            for (size_t i = 0; found && i < found->size(); ++i) {
                const auto thing = found->getObject(static_cast<unsigned>(i));
                if (thing && thing->optValue<std::string>("title", "") == title) {
                    return kResource + "/" + thing->getValue<std::string>("id");
                }
            }
        } catch (const Poco::Exception& e) {
            sfw_example::complain("example client: unreadable list of things: " + e.displayText());
            return {};
        }
    } else if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_NOT_FOUND) {
        sfw_example::complain("example client: looking up '" + title + "' answered " +
                              std::to_string(response.getStatus()));
        return {};
    }
    Poco::JSON::Object created;
    created.set("title", title);
    std::ostringstream text;
    created.stringify(text);
    body.clear();
    if (!client.sendRequest(response, body, Poco::Net::HTTPRequest::HTTP_POST, kResource, text.str()) ||
        response.getStatus() != Poco::Net::HTTPResponse::HTTP_CREATED || !response.has("Location")) {
        sfw_example::complain("example client: creating '" + title + "' failed: " +
                              std::to_string(response.getStatus()) + " " + body);
        return {};
    }
    const std::string path = Poco::URI(response.get("Location")).getPath();
    sfw_example::say("created " + path);
    return path;
}

class Element_printer : public Wexa::Client::ServiceListener {
public:
    Element_printer(Wexa::Client::IClientLibInterface* client, std::string url)
        : ServiceListener(client, 0x1), m_url(std::move(url))
    {}

protected:
    // On the application's worker.
    void HandleMicroServicesAvailable(bool available) override
    {
        sfw_example::say(available ? "available" : "unavailable");
        if (available) {
            // After a loss the handler has forgotten the subscription.
            removeSubscription(m_subscription);
            m_subscription = addSubscription(m_url, "", 0, "", false);
            if (m_subscription.empty()) {
                sfw_example::complain("example client: could not subscribe to " + m_url);
            }
        }
    }
    void HandleServiceHandlerNotification(const Wexa::Client::ServiceHandlerNotificationData_t& data) override
    {
        if (data.type == "subscribe" || data.container.isNull()) {
            return;
        }
        if (data.hasElementGone()) {
            sfw_example::say("gone " + m_url);
            return;
        }
        const std::string what = data.type == "data" ? "update " : data.type + " ";
        sfw_example::say(what + condensed(data.container->get(data.type == "data" ? "data" : "message")));
    }

private:
    const std::string m_url;
    std::string m_subscription;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::string(argv[1]).empty()) {
        sfw_example::complain("usage: sfw_db_example_client <title>   (the title of a thing of the example service)");
        return 2;
    }
    const std::string title = argv[1];
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

    App_queue queue;
    Wexa::Client::ClientLib::ClientLibParameters params{};
    params.useragent = "sfw_db_example_client";
    params.timeoutBeforePingServiceRegistry = 60000;
    params.countConnectService_Retry = 4;
    params.delayConnectService_Retry = 500;
    Wexa::Client::ClientLib client(&queue, params);
    const std::string url = find_or_create(client, title);
    if (url.empty()) {
        return 1;
    }
    Element_printer printer(&client, url);
    // The client, its handlers and the listener are used on the worker only,
    // where their callbacks run too.
    queue.run([&] {
        client.startup();
        client.addService(new Wexa::Client::ServiceHandler(kService, &client, &queue, 60000));
        printer.addServiceToMonitor(kService, false);
        printer.startup();
    });
    sfw_example::say("subscribing to " + url);
    int received = 0;
    sigwait(&signals, &received);
    queue.run([&] {
        printer.shutdown();
        client.shutdown();
    });
    sfw_example::say("stopped");
    return 0;
}
