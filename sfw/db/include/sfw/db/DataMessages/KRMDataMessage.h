#ifndef SFW_DB_DATAMESSAGES_KRMDATAMESSAGE_H
#define SFW_DB_DATAMESSAGES_KRMDATAMESSAGE_H

// An HTTP request queued on the service's worker. The form with an exchange
// is what the request handler queues: the worker serves the exchange's own
// copies of request and response. The form with request and response
// serves those directly and signals nobody; they must outlive the
// processing.

#include "sfw/util/Message/DataMessageBase.h"

#include <Poco/SharedPtr.h>

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Net
}  // namespace Poco

namespace Wexa {

class HttpRequestHandlerBase;
class RequestExchange;

class KRMDataMessage : public Util::DataWaitMessageBase {
public:
    KRMDataMessage(HttpRequestHandlerBase* handler, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response);
    // As above, notifying `event` when the worker is done with the message.
    KRMDataMessage(HttpRequestHandlerBase* handler, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response, Poco::SharedPtr<Poco::SynchronizedObject> event);
    KRMDataMessage(HttpRequestHandlerBase* handler, Poco::SharedPtr<RequestExchange> exchange);

    void processData() override;
    void destroyData() override;

protected:
    ~KRMDataMessage() override;

private:
    HttpRequestHandlerBase* m_handler;
    Poco::Net::HTTPServerRequest* m_request;
    Poco::Net::HTTPServerResponse* m_response;
    Poco::SharedPtr<RequestExchange> m_exchange;
};

}  // namespace Wexa

#endif
