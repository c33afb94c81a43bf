#include "sfw/service/SubscriptionHandling/SubscriptionRequest.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Service {

namespace {

const Net::WebSocketProxy& requireWebSocket(const Net::WebSocketProxy& socket)
{
    if (socket.webSocket.isNull()) {
        throw Poco::NullPointerException("subscription without websocket");
    }
    return socket;
}

}  // namespace

SubscriptionRequest::SubscriptionRequest(const Command::WebSocketRequestObject& request,
                                         const Net::WebSocketProxy& socket)
    : Command::WebSocketRequestObject(request),
      m_address(requireWebSocket(socket).address()),
      m_peeraddress(socket.peerAddress())
{
}

SubscriptionRequest::SubscriptionRequest(const Command::WebSocketRequestObject& request,
                                         const Poco::Net::SocketAddress& address,
                                         const Poco::Net::SocketAddress& peerAddress)
    : Command::WebSocketRequestObject(request), m_address(address), m_peeraddress(peerAddress)
{
}

SubscriptionRequest::SubscriptionRequest(const Command::WebSocketRequestObject& request)
    : Command::WebSocketRequestObject(request)
{
}

void SubscriptionRequest::cancel(SubscriptionError errorCode, const std::string& customErrorMsg)
{
    m_result = SubscriptionResult(errorCode, customErrorMsg);
}

}  // namespace Service
}  // namespace Wexa
