#pragma once

// The head of an HTTP/1.1 message as text: version, method and request
// target or status and reason, and the header fields in the order received
// or added (a name may repeat). Nothing here parses numbers or URIs. Lookups
// match names without regard to ASCII case and take the first match.
// HttpMessage is the transport's own record: it does not refuse reserved
// names, because the transport writes Host, Content-Length and the like
// itself; applications reach headers through ara::rest::Header, which does.

#include <cstdint>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/net/http_header.h"

namespace ara::rest::net {

using HttpHeaders = std::vector<HttpHeader, StdAllocator<HttpHeader>>;

class HttpMessage {
public:
    using iterator = HttpHeaders::iterator;
    using const_iterator = HttpHeaders::const_iterator;

    HttpMessage(std::string&& version, HttpHeaders&& headers);
    HttpMessage(std::string version, Allocator* allocator);

    void SetVersion(std::string version) { m_version = std::move(version); }
    const std::string& GetVersion() const { return m_version; }

    iterator begin() { return m_headers.begin(); }
    iterator end() { return m_headers.end(); }
    const_iterator begin() const { return m_headers.begin(); }
    const_iterator end() const { return m_headers.end(); }
    void ClearHeaders() { m_headers.clear(); }

    iterator Find(const std::string& name);
    const_iterator Find(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // SerializationException "Header '<name>'doesn't exist" when absent.
    const HttpHeader& GetHeader(const std::string& name) const;
    // Replaces the value of the first match (its name stays as written) or
    // appends a new field.
    void SetHeader(const std::string& name, const std::string& value);
    // Removes the first match only.
    void RemoveHeader(const std::string& name);

private:
    std::string m_version;
    HttpHeaders m_headers;
};

class HttpRequest : public HttpMessage {
public:
    HttpRequest(std::string method, std::string uri, const std::string& version, Allocator* allocator);
    HttpRequest(std::string&& method, std::string&& uri, std::string&& version, HttpHeaders&& headers);

    void SetMethod(const std::string& method) { m_method = method; }
    const std::string& GetMethod() const { return m_method; }
    void SetUri(const std::string& uri) { m_uri = uri; }
    const std::string& GetUri() const { return m_uri; }

private:
    std::string m_method;
    std::string m_uri;
};

class HttpResponse : public HttpMessage {
public:
    HttpResponse(std::string version, std::uint16_t status, std::string reason, Allocator* allocator);
    HttpResponse(std::string&& version, std::uint16_t status, std::string&& reason, HttpHeaders&& headers);

    void SetStatus(std::uint16_t status) { m_status = status; }
    std::uint16_t GetStatus() const { return m_status; }
    void SetReason(const std::string& reason) { m_reason = reason; }
    const std::string& GetReason() const { return m_reason; }

private:
    std::uint16_t m_status;
    std::string m_reason;
};

} // namespace ara::rest::net
