/*
 * Decides whether an HTTP request may become a websocket and passes it to the connection manager.
 * A request goes through the checks in order: the manager exists, the client's record is found,
 * and there is a place for it. Only then is the upgrade made, here or inside addLimitedConnection.
 * Refusals up to that point are plain HTTP answers, which is possible only while the 101 has not
 * been sent.
 */
#include "Websocket/WebSocketGenericRequestHandler.h"

#include <exception>

#include <Poco/Exception.h>

#include <sfw/util/ApplicationServices.h>

#include "CommLog.h"

namespace Wexa::Net {
namespace {

void sendStatus(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                const std::string& reason = std::string())
{
    // Without a reason of its own, the answer carries Poco's standard phrase for the status.
    if (reason.empty()) {
        response.setStatusAndReason(status);
    } else {
        response.setStatusAndReason(status, reason);
    }
    // The zero length tells the client that no body follows, so it need not wait for one.
    response.setContentLength(0);
    response.send();
}

// A handshake that failed is answered and its connection ends, instead of
// the client waiting for the keep-alive time-out.
void refuseHandshake(Poco::Net::HTTPServerResponse& response)
{
    // Once the 101 is out, the stream belongs to the websocket, and a second HTTP answer would
    // land among its frames. This happens when addConnection throws after the handshake.
    if (response.sent()) {
        return;
    }
    response.setKeepAlive(false);
    // This runs inside the catch blocks of registerNewConnection, where a further Poco exception
    // would leave the handler.
    try {
        sendStatus(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
    } catch (const Poco::Exception& e) {
        SFW_COMM_DEBUG("WebSocketGenericRequestHandler: refusal not sent: " << e.displayText());
    }
}

} // namespace

WebSocketGenericRequestHandler::WebSocketGenericRequestHandler(const Poco::SharedPtr<WebsocketConnectionManager>& connMgr)
    : m_connMgr(connMgr)
{
    // Checked once here, so handleRequest can pass on the bare pointer; registerNewConnection
    // still checks its own argument, which may come from another caller.
    if (m_connMgr.isNull()) {
        throw Poco::NullPointerException("WebsocketConnectionManager is not available!");
    }
}

void WebSocketGenericRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                                   Poco::Net::HTTPServerResponse& response)
{
    registerNewConnection(request, response, m_connMgr.get());
}

void WebSocketGenericRequestHandler::registerNewConnection(Poco::Net::HTTPServerRequest& request,
                                                           Poco::Net::HTTPServerResponse& response,
                                                           WebsocketConnectionManager* manager)
{
    SFW_COMM_DEBUG("Upgrading connection " << request.clientAddress().toString() << " to use websockets.");
    if (manager == nullptr) {
        SFW_COMM_ERROR("WebsocketConnectionManager not available");
        sendStatus(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
        return;
    }
    try {
        ClientConnectionManager::Ptr clients = ApplicationServices::getService<ClientConnectionManager>();
        ClientConnectionInformation info;
        // Refusals below are answered to the client, which asks as often as
        // it likes (its connection gone, a second limited websocket, an
        // upgrade that is no websocket handshake): debug lines.
        if (clients.isNull()) {
            SFW_COMM_ERROR("Client connection information not available");
            sendStatus(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
            return;
        }
        if (!clients->getClientInfo(request.clientAddress(), request.serverAddress(), info)) {
            SFW_COMM_DEBUG("Client connection information not available");
            sendStatus(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
            return;
        }
        std::string why;
        // This only asks and reserves nothing. The place is taken in addConnection, so two
        // requests may both pass here and the later one still be refused there, by a close frame
        // and an exception.
        if (!manager->hasPlaceFor(info, why)) {
            SFW_COMM_DEBUG("Websocket of " << info.peerIdentity() << " refused: " << why);
            // Has to come before the send, which writes the headers.
            response.setKeepAlive(false);
            sendStatus(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "Too many websockets");
            return;
        }
        if (info.isWSLimited()) {
            Poco::SharedPtr<Poco::Net::WebSocket> webSocket = new Poco::Net::WebSocket(request, response);
            manager->addConnection(webSocket, 0);
            return;
        }
        // False is returned only before the handshake is written, so the 409 can still go out.
        // Besides a second websocket, it also covers a wait that ran out and a connection whose
        // owner could not be told.
        if (!manager->addLimitedConnection(info, request, response)) {
            SFW_COMM_DEBUG(request.clientAddress().toString()
                           << " already has an open websocket connection. Connection refused.");
            sendStatus(response, Poco::Net::HTTPResponse::HTTP_CONFLICT,
                       "Dude, the highlander principle applies.. I warned you.");
        }
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so it has to be caught first for
        // displayText to be used.
        SFW_COMM_DEBUG("WebSocketGenericRequestHandler: exception " << e.displayText());
        refuseHandshake(response);
    } catch (const std::exception& e) {
        SFW_COMM_DEBUG("WebSocketGenericRequestHandler: exception " << e.what());
        refuseHandshake(response);
    }
}

} // namespace Wexa::Net
