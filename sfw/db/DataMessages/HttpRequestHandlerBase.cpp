/*
 * Hands HTTP requests from server threads to the worker thread of a message queue and brings the
 * answers back. handleRequest copies a request into an exchange, queues a message for it and waits
 * for a limited time. The worker then runs processRequestSync, which checks the request, calls the
 * operation for its method and writes the answer into the exchange's buffer. For a queued request
 * only the server thread writes to the connection, so a late answer cannot mix with the time-out
 * error already sent.
 */
#include "sfw/db/HttpRequestHandlerBase.h"

#include "DbLog.h"
#include "sfw/db/DataMessages/KRMDataMessage.h"
#include "sfw/db/DataMessages/RequestExchange.h"

#include "Http/HTTPCacheHandler.h"
#include "Http/HTTPEncoderDecoder.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Http/WexaHttpCacheHandler.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>

#include <exception>
#include <memory>
#include <sstream>

namespace Wexa {

namespace {

// Clients send as often as they like: an overloaded or slow service is said
// once a period per kind, for every handler of the process (trivially
// destructible, so no thread meets them destroyed at exit).
Util::LogPace bodyPace;
// Shared by the byte bound and the refused enqueue, so a warning about one can use up the period
// of the other.
Util::LogPace overloadPace;
Util::LogPace timeoutPace;

using Poco::Net::HTTPResponse;

// Built aside and forwarded, so that the answer leaves at once even while
// this thread goes on waiting.
void sendRequestError(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
               HTTPResponse::HTTPStatus status, const std::string& message)
{
    BufferedServerResponse answer;
    answer.setVersion(response.getVersion());
    // forward() clears the target's headers before it adds these, so whatever the response already
    // carries, such as a keep-alive switched off, must be copied to survive.
    for (const auto& header : response) {
        answer.add(header.first, header.second);
    }
    Net::HTTPEncoderDecoder coder(request, answer);
    Command::HttpResponse::createError(status, message).send(answer, coder, false);
    answer.forward(response);
}

void traceResponseHeaders(const Poco::Net::HTTPServerResponse& response)
{
    if (!::sfw_db::logActive(Poco::Message::PRIO_TRACE)) {
        return;
    }
    // Headers A=1 and B=2 give {"A"="1", "B"="2"} after the tab.
    std::string line = "HTTP Response:\t";
    if (!response.empty()) {
        line += "{";
        bool first = true;
        for (const auto& header : response) {
            line += first ? "" : ", ";
            line += "\"" + header.first + "\"=\"" + header.second + "\"";
            first = false;
        }
        line += "}";
    }
    SFW_DB_TRACE(line);
}

// Status and header alone, nothing written to the body.
void sendResponseHeaderOnly(Poco::Net::HTTPServerResponse& response)
{
    // Has to come before send(), which writes the header out; the zero tells the client that no
    // body follows.
    response.setContentLength(0);
    response.send();
    traceResponseHeaders(response);
}

}  // namespace

// Before C++17 a static constexpr member needs this definition as soon as something binds a
// reference to it.
constexpr std::chrono::milliseconds HttpRequestHandlerBase::defaultRequestTimeout;
constexpr std::chrono::milliseconds HttpRequestHandlerBase::defaultBodyTimeout;

const std::vector<std::string>& HttpRequestHandlerBase::allowedMethods()
{
    // PATCH is announced to preflights, but processRequestSync has no branch for it and answers it
    // with 405.
    static const std::vector<std::string> methods{
        Poco::Net::HTTPRequest::HTTP_GET,     Poco::Net::HTTPRequest::HTTP_HEAD,
        Poco::Net::HTTPRequest::HTTP_POST,    Poco::Net::HTTPRequest::HTTP_DELETE,
        Poco::Net::HTTPRequest::HTTP_OPTIONS, Poco::Net::HTTPRequest::HTTP_PATCH};
    return methods;
}

HttpRequestHandlerBase::HttpRequestHandlerBase(Util::MessageSync& messageSync) : m_messageSync(messageSync)
{
    m_corsHandler.setAllowedMethods(allowedMethods());
}

HttpRequestHandlerBase::~HttpRequestHandlerBase() = default;

// Returns only when the worker can no longer touch this object: a running request is waited for,
// and one still queued is marked so that begin() refuses it.
void HttpRequestHandlerBase::handleRequest(Poco::Net::HTTPServerRequest& request,
                                           Poco::Net::HTTPServerResponse& response)
{
    // Taken first: the time the body has counts from the end of its head.
    const auto bodyDeadline = std::chrono::steady_clock::now() + m_bodyTimeout;
    // Stands until an answer sets its own status, since Poco starts a response at 200. The
    // exchange copies version and headers, not this status.
    response.setStatus(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
    // Asked before the body is read, so a refused request costs no memory for it. Preflights and
    // calls from the worker itself are refused here too.
    if (m_messageSync.isCriticalQueueSizeReached()) {
        sendRequestError(request, response, HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "message data queue overflow");
        return;
    }
    // Already on the worker (a service calling its own handler): waiting for
    // the queue would wait for this very thread.
    if (Poco::Thread::currentTid() == m_messageSync.getWorkerTID()) {
        // Works on the caller's own request and response, so neither the body deadline nor the
        // request time-out applies.
        processRequestSync(request, response);
        return;
    }

    // The constructor reads the body here, so the worker never waits for the network. It takes at
    // most one byte over the limit: with a limit of 10 it stops at 11, enough to show that the
    // body is too large. The message shares ownership, so the exchange lasts until both sides are
    // done.
    Poco::SharedPtr<RequestExchange> exchange(
        new RequestExchange(request, response, Command::HttpRequest::defaultMaxBodyBytes, bodyDeadline));
    const HTTPStatus bodyStatus = exchange->request().bodyStatus();
    // OK does not mean acceptable: a body that is too large, or has neither length nor chunks,
    // passes here and is answered by processRequestSync.
    if (bodyStatus != HTTPResponse::HTTP_OK) {
        // What is left of the body stays unread: the connection ends here.
        SFW_DB_PACED(bodyPace, Poco::Message::PRIO_WARNING,
                     "handleRequest request body of " + request.clientAddress().toString() +
                         (bodyStatus == HTTPResponse::HTTP_REQUEST_TIMEOUT ? " not in within the time-out"
                                                                           : " ended before its length"));
        // Must precede sendRequestError, which copies the headers as they are at that moment.
        response.setKeepAlive(false);
        sendRequestError(request, response, bodyStatus,
                         bodyStatus == HTTPResponse::HTTP_REQUEST_TIMEOUT ? "request body not received in time"
                                                                           : "request body incomplete");
        return;
    }
    // Counted before queueing, because the worker may finish, and take the count back, before the
    // enqueue call returns. With a bound of 100 and 90 queued, a body of 10 passes and one of 11
    // is refused without being counted.
    if (!exchange->countQueuedBody(maxQueuedBodyBytes)) {
        SFW_DB_PACED(overloadPace, Poco::Message::PRIO_WARNING,
                     std::string("handleRequest request bodies queued over their bound"));
        sendRequestError(request, response, HTTPResponse::HTTP_SERVICE_UNAVAILABLE,
                         "request bodies queued over their bound");
        return;
    }
    // Once queued, the message belongs to the queue; from then on this thread uses only the
    // exchange.
    auto* message = new KRMDataMessage(this, exchange);
    const Util::MessageSync::Enqueued enqueued =
        m_messageSync.enqueueDataMessage(message, Util::MESSAGE_PRIO_NORMAL, maxQueuedMessages);
    if (enqueued != Util::MessageSync::Enqueued::queued) {
        // A refused message is still ours to release. The counted bytes are given back when the
        // exchange is destroyed, at the latest.
        message->release();
        SFW_DB_PACED(overloadPace, Poco::Message::PRIO_WARNING,
                     std::string("handleRequest Could not enqueue message!"));
        sendRequestError(request, response, HTTPResponse::HTTP_SERVICE_UNAVAILABLE,
                         enqueued == Util::MessageSync::Enqueued::full ? "message data queue overflow"
                                                                       : "service not running");
        return;
    }

    // On a time-out await() marks the exchange abandoned under its lock and returns the state it
    // found, so the worker cannot start a request that is about to be answered as timed out.
    switch (exchange->await(m_requestTimeout)) {
    case RequestExchange::State::Done:
        // Done says only that the worker has left the request; an exception while sending can end
        // it without an answer.
        if (exchange->response().sent()) {
            exchange->response().forward(response);
        } else {
            // The answer failed on the worker before it was sent.
            sendRequestError(request, response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "");
        }
        return;
    // The message was destroyed before its request began, as happens when the queue closes.
    case RequestExchange::State::Dropped:
        sendRequestError(request, response, HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "service not running");
        return;
    case RequestExchange::State::Running:
        // The client gets its answer now and the connection closes; this
        // handler object stays alive until the worker has left it.
        SFW_DB_PACED(timeoutPace, Poco::Message::PRIO_WARNING,
                     std::string("handleRequest no answer from the service within the time-out"));
        response.setKeepAlive(false);
        sendRequestError(request, response, HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "request timed out");
        // Lasts as long as the operation does. Its late answer stays in the exchange's buffer and
        // is not forwarded.
        exchange->awaitFinish();
        return;
    default:
        // Still queued: the worker will skip it without touching this handler.
        SFW_DB_PACED(timeoutPace, Poco::Message::PRIO_WARNING,
                     std::string("handleRequest no answer from the service within the time-out"));
        sendRequestError(request, response, HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "request timed out");
        return;
    }
}

// Runs on the calling thread. Exceptions from an operation become a 500, but those thrown while
// sending leave this method.
void HttpRequestHandlerBase::processRequestSync(Poco::Net::HTTPServerRequest& request,
                                                Poco::Net::HTTPServerResponse& response)
{
    if (!m_corsHandler.handleRequest(request, response)) {
        return;
    }
    SFW_DB_INFO("Request from " + request.clientAddress().toString());

    Net::HTTPEncoderDecoder coder(request, response);
    // A conditional write ends here before any operation runs: a POST with If-None-Match gets 412.
    if (Net::HTTPCacheHandler::checkRequestHeader(request) == Net::HTTPCacheHandler::PRECONDITION_FAILED) {
        SFW_DB_DEBUG("HTTP Cache Requests are only allowed for GET and HEAD requests.");
        response.setStatusAndReason(HTTPResponse::HTTP_PRECONDITION_FAILED);
        sendResponseHeaderOnly(response);
        return;
    }

    std::unique_ptr<Command::HttpRequest> decoded;
    Poco::URI uri;
    try {
        decoded.reset(new Command::HttpRequest(request, coder));
        // A path such as /svc/%zz/res throws here, as %zz is no valid escape, and is answered with
        // 400.
        uri = Poco::URI(request.getURI());
    } catch (const Poco::SyntaxException&) {
        Command::HttpResponse::createError(HTTPResponse::HTTP_BAD_REQUEST, "wrong URI syntax")
            .send(response, coder, false);
        SFW_DB_DEBUG("Failed to parse URI (" + request.getURI() + ")");
        return;
    } catch (...) {
        Command::HttpResponse::createError(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "")
            .send(response, coder, false);
        SFW_DB_DEBUG("Unknown exception while parsing URI (" + request.getURI() + ")");
        return;
    }

    const std::string& method = request.getMethod();
    Command::HttpResponse answer;
    // Stands when no branch below matches. Methods are compared exactly, so "get" and PUT both end
    // as 405.
    HTTPStatus status = HTTPResponse::HTTP_METHOD_NOT_ALLOWED;
    try {
        Segments segments;
        // /svc/res/x gives the segments svc, res and x.
        uri.getPathSegments(segments);
        if (method == Poco::Net::HTTPRequest::HTTP_HEAD) {
            status = processHeadRequest(Command::HttpRequest(request), answer, uri, segments);
        } else if (method == Poco::Net::HTTPRequest::HTTP_GET) {
            status = processGetRequest(Command::HttpRequest(request), answer, uri, segments);
        } else if (method == Poco::Net::HTTPRequest::HTTP_DELETE || method == Poco::Net::HTTPRequest::HTTP_POST) {
            // The body was taken from the connection once, into `decoded`: a
            // second request object would see none, and a DELETE that must
            // carry no body would pass. A body that could not be taken (too
            // large, no length, bad coding) is answered as such, never
            // handed on half read.
            if (decoded->getBodyStatus() != HTTPResponse::HTTP_OK) {
                status = decoded->getBodyStatus();
            } else if (method == Poco::Net::HTTPRequest::HTTP_DELETE) {
                status = processDeleteRequest(*decoded, answer, uri, segments);
            } else {
                status = processPostRequest(*decoded, answer, uri, segments);
            }
        }
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so it has to be caught first for
        // displayText() to be used.
        SFW_DB_ERROR("Error in processRequest. Message: " + e.displayText());
        status = HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    } catch (const std::exception& e) {
        SFW_DB_ERROR(std::string("Error in processRequest. Message: ") + e.what());
        status = HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    } catch (...) {
        SFW_DB_ERROR("Unknown Error in processRequest");
        status = HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    }
    answer.setStatus(status);

    // Success is 200, 201 or 202 alone: a 204 or 304 returned by an operation is treated as an
    // error. Content filled in before an exception is kept and goes out with the 500.
    if (!Command::HttpResponse::isSuccess(status)) {
        if (!answer.hasContent()) {
            answer = Command::HttpResponse::createError(status, "");
            answer.setStatus(status);
        }
        answer.send(response, coder, false);
        return;
    }
    const bool headOrGet =
        method == Poco::Net::HTTPRequest::HTTP_GET || method == Poco::Net::HTTPRequest::HTTP_HEAD;
    if (headOrGet) {
        // Runs after the operation, since the tag depends on the content: a match saves the
        // transfer, not the work. The cache handler has then set the 304 itself.
        if (Net::WexaHttpCacheHandler::handleRequest(request, response, answer) ==
            Net::HTTPCacheHandler::CONTENT_UNCHANGED) {
            sendResponseHeaderOnly(response);
            return;
        }
    } else if (!answer.hasContent()) {
        answer = Command::HttpResponse::createStatusOk(status);
        answer.setStatus(status);
    }
    answer.send(response, coder, method == Poco::Net::HTTPRequest::HTTP_HEAD);
}

}  // namespace Wexa
