// Texts received on a websocket, as the service handler takes them: split,
// parsed, filtered on the handler's thread, then handled on the application's
// queue (registry notifications change the address, subscription
// notifications fan out). Nothing may crash, leak or hang; a handler never
// reports itself available without a socket.

#include "sfw/client/IClientLibInterface.h"
#include "sfw/client/ServiceHandler.h"
#include "sfw/client/WebSocketRequestHandler.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The application's queue, run at once on the caller's thread.
class Inline_queue : public Wexa::Client::IMessageSyncInterface {
public:
    bool enqueueDataMessage(Wexa::Util::DataMessageBase* message) override
    {
        message->processData();
        message->destroyData();
        message->release();
        return true;
    }
};

// A client library through which no connect succeeds.
class Unreachable_client : public Wexa::Client::IClientLibInterface {
public:
    Poco::SharedPtr<Wexa::Client::ServiceHandler> getServiceHandler(const std::string&) const override { return nullptr; }
    Poco::SharedPtr<Wexa::Client::WebSocketRequestHandler> getServiceRegistryWebSocket() const override
    {
        return nullptr;
    }
    Poco::SharedPtr<Wexa::Client::WebSocketRequestHandler> createNewWebsocket(const std::string&, const std::string&,
                                                                              int, uint32_t) override
    {
        throw Poco::Net::ConnectionRefusedException("fuzz");
    }
    void destroyWebsocket(const Poco::SharedPtr<Wexa::Client::WebSocketRequestHandler>&) override {}
    bool sendRequest(Poco::Net::HTTPResponse&, std::string&, const std::string&, const std::string&,
                     const std::string&) const override
    {
        return false;
    }
    Poco::JSON::Object::Ptr getResourceElement(const std::string&) const override { return nullptr; }
    Poco::JSON::Object::Ptr findElementByName(const std::string&, const std::string&) const override { return nullptr; }
    void startup() override {}
    void shutdown() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Inline_queue queue;
    static Unreachable_client client;
    Poco::SharedPtr<Wexa::Client::ServiceHandler> handler =
        new Wexa::Client::ServiceHandler("svc", &client, &queue, 60000, false);
    handler->setReconnectParameters(1, 10000);
    handler->addSubscription("/svc/res", "f", false);
    handler->addSubscription("/svc/res/", "0x1-x", true);

    const Wexa::Net::WebSocketProxy proxy(nullptr, nullptr);
    Wexa::Net::WebsocketDataEventPayload payload(proxy);
    payload.data.assign(reinterpret_cast<const char*>(data), size);
    payload.flags = 0x81;
    try {
        handler->WebSocketDataAvailableHandler(nullptr, payload);
    } catch (const Poco::Exception&) {
    } catch (const std::exception&) {
    }
    if (handler->isAvailable()) {
        std::abort();
    }
    handler->shutdown();
    return 0;
}
