#include "sfw/rest/Http/WexaHttpCacheHandler.h"

#include "RestLog.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Command/ResponseObject.h"

namespace Wexa {
namespace Net {

HTTPCacheHandler::CacheRequestResult WexaHttpCacheHandler::handleRequest(const Poco::Net::HTTPRequest& request,
                                                                         Poco::Net::HTTPResponse& response,
                                                                         Poco::JSON::Object::Ptr jsonObject)
{
    if (!jsonObject) {
        SFW_REST_LOG(Poco::Message::PRIO_WARNING, "Missing data for ETag creation.");
        return CONTENT_CHANGED;
    }
    if (!jsonObject->has(Command::ResponseObject::FIELD_TIMESTAMP)) {
        return HTTPCacheHandler::handleRequest(request, response, jsonObject);
    }
    // A copy without the time: the body may be shared with other holders.
    Poco::JSON::Object::Ptr untimed = new Poco::JSON::Object;
    for (const auto& member : *jsonObject) {
        if (member.first != Command::ResponseObject::FIELD_TIMESTAMP) {
            untimed->set(member.first, member.second);
        }
    }
    return HTTPCacheHandler::handleRequest(request, response, untimed);
}

HTTPCacheHandler::CacheRequestResult WexaHttpCacheHandler::handleRequest(const Poco::Net::HTTPRequest& request,
                                                                         Poco::Net::HTTPResponse& response,
                                                                         const std::string& data)
{
    return HTTPCacheHandler::handleRequest(request, response, data);
}

HTTPCacheHandler::CacheRequestResult WexaHttpCacheHandler::handleRequest(const Poco::Net::HTTPRequest& request,
                                                                         Poco::Net::HTTPResponse& response,
                                                                         const char* data, Poco::UInt32 length)
{
    return HTTPCacheHandler::handleRequest(request, response, data, length);
}

HTTPCacheHandler::CacheRequestResult WexaHttpCacheHandler::handleRequest(const Poco::Net::HTTPRequest& request,
                                                                         Poco::Net::HTTPResponse& response,
                                                                         const Command::HttpResponse& restResponse)
{
    if (restResponse.hasJsonContent()) {
        return handleRequest(request, response, restResponse.getJson());
    }
    if (restResponse.hasTextContent()) {
        return handleRequest(request, response, restResponse.getText());
    }
    SFW_REST_LOG(Poco::Message::PRIO_WARNING, "Missing data for ETag creation.");
    return CONTENT_CHANGED;
}

}  // namespace Net
}  // namespace Wexa
