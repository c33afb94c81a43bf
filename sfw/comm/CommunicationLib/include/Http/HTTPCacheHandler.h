#pragma once

// Entity tags from a response body's content, and 304 for a client that
// already holds it. A tag is the Adler-32 of the body (initial value 1, as
// zlib computes it), written as its decimal text without quotes.

#include <string>

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Types.h>

#include "Http/HeaderFields.h"

namespace Wexa::Net {

class HTTPCacheHandler {
public:
    enum PreconditionResult { PRECONDITION_VALID = 0, PRECONDITION_FAILED = 1 };
    enum CacheRequestResult { CONTENT_CHANGED = 0, CONTENT_UNCHANGED = 1 };

    // GET and HEAD are always valid; another method with If-None-Match is not.
    static PreconditionResult checkRequestHeader(const Poco::Net::HTTPRequest& request);

    // Sets the ETag; on a matching If-None-Match sets 304 and answers
    // CONTENT_UNCHANGED: the caller then sends the response without a body.
    static CacheRequestResult handleRequest(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response,
                                            const Poco::JSON::Object::Ptr& jsonObject);
    static CacheRequestResult handleRequest(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response,
                                            const std::string& data);
    static CacheRequestResult handleRequest(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response,
                                            const char* data, unsigned int length);
    static CacheRequestResult handleRequest(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response,
                                            Poco::UInt32 eTagResponse);

    static Poco::UInt32 calculateETag(const char* data, unsigned int length);
    static Poco::UInt32 calculateETag(Poco::JSON::Object::Ptr jsonObject);
    static Poco::UInt32 calculateETag(const std::string& data);

    // The whole If-None-Match value as an unsigned decimal ("," skipped as a
    // thousands separator); false when absent, empty or not such a number.
    static bool extractIfNoneMatch(const Poco::Net::HTTPRequest& request, Poco::UInt32& eTag);
    static void insertETag(Poco::Net::HTTPResponse& response, Poco::UInt32 eTag);

private:
    HTTPCacheHandler() = delete;
};

} // namespace Wexa::Net
