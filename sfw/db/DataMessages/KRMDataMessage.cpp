/*
 * Queue message that takes one HTTP request through its handler on the worker. processData starts
 * the request and destroyData reports its end to a waiter. A message refers either to the caller's
 * own request and response, which must outlive it, or to the copies in a shared exchange.
 */
#include "sfw/db/DataMessages/KRMDataMessage.h"

#include "sfw/db/DataMessages/RequestExchange.h"
#include "sfw/db/HttpRequestHandlerBase.h"

namespace Wexa {

KRMDataMessage::KRMDataMessage(HttpRequestHandlerBase* handler, Poco::Net::HTTPServerRequest& request,
                               Poco::Net::HTTPServerResponse& response)
    : Util::DataWaitMessageBase(Poco::SharedPtr<Poco::SynchronizedObject>()),
      m_handler(handler),
      m_request(&request),
      m_response(&response)
{
}

KRMDataMessage::KRMDataMessage(HttpRequestHandlerBase* handler, Poco::Net::HTTPServerRequest& request,
                               Poco::Net::HTTPServerResponse& response,
                               Poco::SharedPtr<Poco::SynchronizedObject> event)
    : Util::DataWaitMessageBase(event), m_handler(handler), m_request(&request), m_response(&response)
{
}

// Both pointers lead into the exchange, so m_exchange has to be held for as long as they are used.
KRMDataMessage::KRMDataMessage(HttpRequestHandlerBase* handler, Poco::SharedPtr<RequestExchange> exchange)
    : Util::DataWaitMessageBase(Poco::SharedPtr<Poco::SynchronizedObject>()),
      m_handler(handler),
      m_request(&exchange->request()),
      m_response(&exchange->response()),
      m_exchange(exchange)
{
}

KRMDataMessage::~KRMDataMessage() = default;

void KRMDataMessage::processData()
{
    if (!m_exchange.isNull() && !m_exchange->begin()) {
        return;  // the waiter gave up before the worker came to it
    }
    m_handler->processRequestSync(*m_request, *m_response);
}

void KRMDataMessage::destroyData()
{
    // For a message that never began, finish() turns Queued into Dropped, which wakes the waiter.
    if (!m_exchange.isNull()) {
        m_exchange->finish();
    }
    Util::DataWaitMessageBase::destroyData();
}

}  // namespace Wexa
