#pragma once

// The texts of one HTTP head as the parsers collect them. The owner reads
// them once its parser has answered 200, builds its request or response and
// calls the parser's Reset (which clears the reader) before the next head.

#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/net/http_message.h"

namespace ara::rest::net {

class HttpReader {
public:
    explicit HttpReader(Allocator* allocator = GetDefaultAllocator()) : headers(StdAllocator<HttpHeader>(allocator)) {}
    virtual ~HttpReader() = default;
    virtual void Clear();

    HttpHeaders headers;
    std::string version;
    std::string headerName;
    std::string headerValue;
};

class HttpRequestReader : public HttpReader {
public:
    using HttpReader::HttpReader;
    void Clear() override;

    std::string method;
    std::string uri;
};

class HttpResponseReader : public HttpReader {
public:
    using HttpReader::HttpReader;
    void Clear() override;

    std::string status;
    std::string reason;
};

} // namespace ara::rest::net
