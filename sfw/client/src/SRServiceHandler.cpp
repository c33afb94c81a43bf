#include "sfw/client/SRServiceHandler.h"

#include "sfw/rest/ServiceRegistryConnection.h"

#include <thread>

namespace Wexa::Client {

SRServiceHandler::SRServiceHandler(IClientLibInterface* clientLib, IMessageSyncInterface* messageSync,
                                   uint32_t timeoutBeforePing)
    : ServiceHandler(std::string(), clientLib, messageSync, timeoutBeforePing, true)
{
}

SRServiceHandler::~SRServiceHandler() = default;

void SRServiceHandler::start()
{
    MultiThreadingObject::startup();
    setNewServiceAddress(Wexa::ServiceRegistryConnection::ADDRESS, Wexa::ServiceRegistryConnection::PORT);
}

void SRServiceHandler::shutdown()
{
    try {
        destroyWebsocket();
    } catch (...) {
    }
    setNewServiceAddress(std::string(), 0);
    stopReconnectThread();
    MultiThreadingObject::shutdown();
}

} // namespace Wexa::Client
