#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONREQUEST_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONREQUEST_H

// A client's subscription request together with the websocket it came on and
// the result of its admission, and the interface through which a
// subscription loads its data.

#include "Websocket/WebSocketProxy.h"
#include "sfw/rest/Command/WebSocketRequestObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"

#include <Poco/Net/SocketAddress.h>

#include <cstdint>
#include <string>

namespace Wexa {
namespace Service {

// HTTP status numbers that reach the client with a refusal.
enum class SubscriptionError : uint16_t {
    none = 0,
    syntax_error = 400,
    access_denied_or_token_invalid_or_expired = 403,
    event_name_unknown = 404,
    maximum_number_of_event_subscriptions_reached = 503
};

struct SubscriptionResult {
    SubscriptionResult() = default;
    SubscriptionResult(SubscriptionError code, const std::string& message) : errorCode(code), errorMsg(message) {}

    bool isCanceled() const { return errorCode != SubscriptionError::none; }
    bool hasErrorMsg() const { return !errorMsg.empty(); }
    SubscriptionError getSubscriptionError() const { return errorCode; }
    const std::string& getErrorMsg() const { return errorMsg; }

    SubscriptionError errorCode = SubscriptionError::none;
    std::string errorMsg;
};

class SubscriptionRequest : public Command::WebSocketRequestObject {
public:
    // Poco::NullPointerException for a proxy without websocket.
    SubscriptionRequest(const Command::WebSocketRequestObject& request, const Net::WebSocketProxy& socket);
    SubscriptionRequest(const Command::WebSocketRequestObject& request, const Poco::Net::SocketAddress& address,
                        const Poco::Net::SocketAddress& peerAddress);
    explicit SubscriptionRequest(const Command::WebSocketRequestObject& request);
    ~SubscriptionRequest() override = default;

    const Poco::Net::SocketAddress& address() const { return m_address; }
    const Poco::Net::SocketAddress& peerAddress() const { return m_peeraddress; }
    const SubscriptionResult& result() const { return m_result; }
    bool isCanceled() const { return m_result.isCanceled(); }

    // Records a refusal; the subscription is then not stored.
    virtual void cancel(SubscriptionError errorCode, const std::string& customErrorMsg);

private:
    Poco::Net::SocketAddress m_address;
    Poco::Net::SocketAddress m_peeraddress;
    SubscriptionResult m_result;
};

class ISubscriptionDataSource {
public:
    virtual ~ISubscriptionDataSource() = default;
    // Fills the response with the current data of the subscription's event;
    // false when no data can be had.
    virtual bool fetchData(const SubscriptionRequest& request, Command::WebSocketResponseObject& response) = 0;
};

}  // namespace Service
}  // namespace Wexa

#endif
