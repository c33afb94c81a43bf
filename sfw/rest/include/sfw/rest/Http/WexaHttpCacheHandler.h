#ifndef SFW_REST_HTTP_WEXAHTTPCACHEHANDLER_H
#define SFW_REST_HTTP_WEXAHTTPCACHEHANDLER_H

// Entity tags of framework answers: the tag of a JSON body leaves out its
// top-level "timestamp", so two answers that differ only in their time get
// one tag. The tag is computed on a copy; the body is never changed.

#include "Http/HTTPCacheHandler.h"

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <string>

namespace Wexa {
namespace Command {
class HttpResponse;
}

namespace Net {

class WexaHttpCacheHandler : public HTTPCacheHandler {
public:
    static CacheRequestResult handleRequest(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response,
                                            Poco::JSON::Object::Ptr jsonObject);
    static CacheRequestResult handleRequest(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response,
                                            const std::string& data);
    static CacheRequestResult handleRequest(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response,
                                            const char* data, Poco::UInt32 length);
    static CacheRequestResult handleRequest(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response,
                                            const Command::HttpResponse& restResponse);
};

}  // namespace Net
}  // namespace Wexa

#endif
