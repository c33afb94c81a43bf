/*
 * Picks the handler for an incoming HTTP request: a websocket handler when the Upgrade header asks
 * for one, otherwise whatever createHttpRequestHandler() supplies. On the way it names the thread,
 * logs the request and stores an X-SWID header with the client's connection record. The websocket
 * manager is looked up on first need and then shared by later requests under a mutex.
 */
#include "GenericRequestHandlerFactory.h"

#include <Poco/String.h>

#include <sfw/util/ApplicationServices.h>
#include <sfw/util/DebugUtils.h>

#include "ClientConnectionManager.h"
#include "CommLog.h"

namespace Wexa::Net {
namespace {

// HTTP header names are case-insensitive, so "cookie" and "COOKIE" must both match here.
bool isSecret(const std::string& name)
{
    return Poco::icompare(name, "Authorization") == 0 || Poco::icompare(name, "Proxy-Authorization") == 0 ||
           Poco::icompare(name, "Cookie") == 0;
}

} // namespace

// A lookup that yields null is not remembered, so the next websocket request tries again.
void RequestHandlerFactoryBase::loadPrerequisite()
{
    std::lock_guard<std::mutex> lock(m_wsMgrMutex);
    if (m_wsMgr.isNull()) {
        m_wsMgr = ApplicationServices::getService<WebsocketConnectionManager>();
    }
}

Poco::SharedPtr<WebsocketConnectionManager> RequestHandlerFactoryBase::websocketManager()
{
    std::lock_guard<std::mutex> lock(m_wsMgrMutex);
    return m_wsMgr;
}

Poco::Net::HTTPRequestHandler* RequestHandlerFactoryBase::createWebsocketRequestHandler()
{
    // Each of these two calls takes m_wsMgrMutex by itself. The mutex is not recursive, so neither
    // may be called with it held.
    loadPrerequisite();
    return new WebSocketGenericRequestHandler(websocketManager());
}

Poco::Net::HTTPRequestHandler* RequestHandlerFactoryBase::createRequestHandler(const Poco::Net::HTTPServerRequest& request)
{
    DebugUtils::setThreadName("SvDisp" + std::to_string(request.clientAddress().port()), "HTTP request dispatch");
    SFW_COMM_INFO("HTTP Request " << request.clientAddress().toString() << " > " << request.serverAddress().toString()
                                  << ": " << request.getMethod() << " " << request.getURI() << " "
                                  << request.getVersion());
    // Checked once up front so that the headers are not walked at all when trace is off.
    if (Logging::Log::IsLogLevelActive(Poco::Message::PRIO_TRACE)) {
        for (const auto& header : request) {
            SFW_COMM_TRACE(header.first << ": " << (isSecret(header.first) ? std::string("<not logged>") : header.second));
        }
    }
    // Nothing in this block ends the request: when the record can't be found or updated, a handler
    // is still chosen below.
    if (request.has("X-SWID")) {
        const std::string& swid = request.get("X-SWID");
        SFW_COMM_INFO("Received X-SWID header for connection " << request.clientAddress().toString() << ": " << swid);
        ClientConnectionManager::Ptr clients = ApplicationServices::getService<ClientConnectionManager>();
        if (clients.isNull()) {
            SFW_COMM_ERROR("Unable to access ClientConnectionManager! Can not update connection infos!");
        } else {
            ClientConnectionInformation info;
            // Its connection went, or it named another SWID before: the
            // client's doing, as often as it likes.
            if (!clients->getClientInfo(request.clientAddress(), request.serverAddress(), info)) {
                SFW_COMM_DEBUG("Connection info was not found for " << request.clientAddress().toString());
            } else {
                // The record is read first and written back with only swid changed, which keeps
                // its other fields.
                info.swid = swid;
                if (!clients->updateClientData(info)) {
                    SFW_COMM_DEBUG("Failed to update connection info for " << request.clientAddress().toString());
                }
            }
        }
    }
    // has() comes first because get() throws on a missing field. Another value, such as "h2c",
    // goes to the plain HTTP handler.
    if (request.has("Upgrade") && Poco::icompare(request.get("Upgrade"), "websocket") == 0) {
        return createWebsocketRequestHandler();
    }
    return createHttpRequestHandler();
}

} // namespace Wexa::Net
