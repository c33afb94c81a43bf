// An application of the client library: subscribes to one element of a
// framework service through the registry at [::1]:80 and prints each update
// as one line, "update <JSON of the notification's data>", until SIGINT or
// SIGTERM (or --count updates). The service is the URL's first segment.
//
//   sfw_client_example /example/values/<element id> [--count N]

#include "sfw/client/ClientLib.h"
#include "sfw/client/ServiceHandler.h"
#include "sfw/client/ServiceListener.h"
#include "sfw/rest/Command/UrlPath.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/JSON/Stringifier.h>
#include <Poco/URI.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// The application's queue: a worker of the utilities library.
class AppQueue : public Wexa::Client::IMessageSyncInterface {
public:
    AppQueue() { m_sync.start(); }
    ~AppQueue() override { m_sync.stop(); }
    // Runs `call` on the worker and waits for it.
    void run(std::function<void()> call)
    {
        std::promise<void> done;
        auto finished = done.get_future();
        enqueueDataMessage(new Call(std::move(call), done));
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
        Call(std::function<void()> call, std::promise<void>& done) : m_call(std::move(call)), m_done(done) {}
        void processData() override { m_call(); }
        void destroyData() override { m_done.set_value(); }

    private:
        std::function<void()> m_call;
        std::promise<void>& m_done;
    };

    Wexa::Util::MessageSync m_sync;
};

class ElementPrinter : public Wexa::Client::ServiceListener {
public:
    ElementPrinter(Wexa::Client::IClientLibInterface* client, const std::string& url, long count)
        : ServiceListener(client, 0x1), m_url(url), m_left(count)
    {
    }
    bool done() const { return m_left == 0; }

protected:
    // Runs where the handler raises its event: on the application's worker.
    void HandleMicroServicesAvailable(bool available) override
    {
        std::cout << (available ? "available" : "unavailable") << std::endl;
        if (available) {
            // After a loss the handler has forgotten the subscription.
            removeSubscription(m_subscription);
            m_subscription = addSubscription(m_url, "", 0, "", false);
            if (m_subscription.empty()) {
                std::cerr << "could not subscribe to " << m_url << std::endl;
            }
        }
    }
    void HandleServiceHandlerNotification(const Wexa::Client::ServiceHandlerNotificationData_t& data) override
    {
        if (data.type == "subscribe" || data.container.isNull()) {
            return;
        }
        std::ostringstream text;
        if (data.container->has("data")) {
            data.container->get("data").isEmpty() ? void(text << "null")
                                                  : Poco::JSON::Stringifier::condense(data.container->get("data"), text);
        }
        std::cout << (data.type == "data" ? "update " : data.type + " ") << text.str() << std::endl;
        if (m_left > 0) {
            --m_left;
        }
    }

private:
    const std::string m_url;
    std::string m_subscription;
    std::atomic<long> m_left;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]).empty() || argv[1][0] != '/') {
        std::cerr << "usage: sfw_client_example /<service>/<resource>/<element> [--count N]" << std::endl;
        return 2;
    }
    const std::string url = argv[1];
    long count = -1;
    if (argc == 4 && std::string(argv[2]) == "--count") {
        count = std::strtol(argv[3], nullptr, 10);
        if (count <= 0) {
            std::cerr << "--count needs a positive number" << std::endl;
            return 2;
        }
    } else if (argc != 2) {
        std::cerr << "usage: sfw_client_example /<service>/<resource>/<element> [--count N]" << std::endl;
        return 2;
    }
    const std::string service = Wexa::Command::UrlPath(Poco::URI(url)).getService();
    if (service.empty() || service.find('-') != std::string::npos) {
        std::cerr << "no usable service name in " << url << std::endl;
        return 2;
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    AppQueue queue;
    Wexa::Client::ClientLib::ClientLibParameters params{};
    params.useragent = "sfw_client_example";
    params.timeoutBeforePingServiceRegistry = 60000;
    params.countConnectService_Retry = 4;
    params.delayConnectService_Retry = 500;
    Wexa::Client::ClientLib client(&queue, params);
    ElementPrinter printer(&client, url, count);
    // The client, its handlers and the listener are used on the worker only,
    // where their callbacks run too.
    queue.run([&] {
        client.startup();
        client.addService(new Wexa::Client::ServiceHandler(service, &client, &queue, 60000));
        printer.addServiceToMonitor(service, false);
        printer.startup();
    });
    while (stopRequested == 0 && !printer.done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    queue.run([&] {
        printer.shutdown();
        client.shutdown();
    });
    return 0;
}
