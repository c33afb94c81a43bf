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
    // The address goes first and the thread ends before the socket does, so
    // nothing connects the registry again behind this call.
    setNewServiceAddress(std::string(), 0);
    stopReconnectThread();
    try {
        destroyWebsocket();
    } catch (...) {
    }
    MultiThreadingObject::shutdown();
}

} // namespace Wexa::Client
