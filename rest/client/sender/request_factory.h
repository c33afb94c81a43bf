#pragma once

// Builds the HTTP request of one exchange and keeps the client's default
// header fields. The order in which fields are applied is fixed: the
// application's fields, Host, the defaults, Accept-Encoding, Accept,
// Connection, Content-Type, Content-Length, Content-Encoding, If-None-Match.
// Application fields win over defaults; the framing and coding fields are
// the factory's.
//
// The default fields may be changed while requests are built on other
// threads (every Send builds on a thread of its own): a change makes a new
// map and swaps it in under a short lock, and a request is built from the
// map it took, which lives as long as it is used. Changes are made one at a
// time, each on the one before, so none is lost.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/header.h"
#include "ara/rest/iterator_range.h"
#include "ara/rest/net/http_message.h"
#include "ara/rest/request_method.h"
#include "ara/rest/util/logger.h"

namespace ara::rest::impl {

class CacheManager;

class RequestFactory : public util::Logger {
public:
    using Fields = IteratorRange<Header::FieldMap::const_iterator>;
    using DefaultHeaders = std::map<std::string, std::string, std::less<std::string>,
                                    StdAllocator<std::pair<const std::string, std::string>>>;
    // The default fields at one moment; never changed.
    using DefaultsSnapshot = std::shared_ptr<const DefaultHeaders>;

    static const std::string sHttpVersion;
    static const std::string sApplicationOctedStream;

    // Adds the configuration's default headers; an empty or forbidden one
    // makes the construction throw.
    RequestFactory(const config::Configuration& configuration, CacheManager& cache, Allocator* allocator);

    // InvalidArgumentException "Header is empty" or the forbidden-name
    // refusal; a name already present keeps its first value.
    void AddHttpRequestDefaultHeader(const std::string& name, const std::string& value);
    void ClearHttpRequestDefaultHeaders();
    // What a request built now would take.
    DefaultsSnapshot GetDefaultHeaders() const;

    // `cache_key` names the resource in the ETag cache (the encoded
    // absolute URI); empty, no "If-None-Match" is offered. Without
    // `credentials` (a request that left the origin its application named)
    // no default field that carries credentials goes out. The defaults are
    // `defaults` (a send takes them once for all its attempts), or, without
    // them, those of the moment.
    net::HttpRequest CreateHttpRequest(RequestMethod method, const std::string& host, std::uint16_t port,
                                       std::string target, Fields fields, std::uint64_t payload_length,
                                       bool binary, config::CompressionMode compression,
                                       const std::string& cache_key, bool credentials = true) const;
    net::HttpRequest CreateHttpRequest(RequestMethod method, const std::string& host, std::uint16_t port,
                                       std::string target, Fields fields, std::uint64_t payload_length,
                                       bool binary, config::CompressionMode compression,
                                       const std::string& cache_key, bool credentials,
                                       const DefaultHeaders& defaults) const;

    static std::string ToString(RequestMethod method);
    static std::string CreateHostHeader(const std::string& host, std::uint16_t port);

private:
    void SetCustomerHeaders(net::HttpRequest& request, Fields fields) const;
    void SetHostHeader(net::HttpRequest& request, const std::string& host, std::uint16_t port) const;
    void SetDefaultHeaders(net::HttpRequest& request, bool credentials, const DefaultHeaders& defaults) const;
    void SetAcceptEncodingHeader(net::HttpRequest& request) const;
    void SetAcceptHeader(net::HttpRequest& request) const;
    void SetConnectionCloseHeader(net::HttpRequest& request) const;
    void SetContentTypeHeader(net::HttpRequest& request, bool binary, std::uint64_t payload_length) const;
    void SetContentLengthHeader(net::HttpRequest& request, std::uint64_t payload_length) const;
    void SetContentEncodingHeader(net::HttpRequest& request, config::CompressionMode compression) const;
    void SetIfNoneMatchHeader(net::HttpRequest& request, const std::string& cache_key) const;

    const config::Configuration& m_configuration;
    Allocator* m_allocator;
    CacheManager& m_cache;
    // Changes of the defaults one at a time (each copies the map before it
    // swaps), then the swap under the short lock that senders take too.
    std::mutex m_change_lock;
    mutable std::mutex m_defaults_lock;
    DefaultsSnapshot m_default_headers;
    // The Accept-Encoding text of the configuration's mode, made once.
    config::CompressionMode m_encoding_mode;
    std::string m_encoding_text;
};

} // namespace ara::rest::impl
