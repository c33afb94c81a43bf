/*
 * Turns the facts of one exchange into an HTTP request and holds the default fields that go with
 * it. One request object passes through a chain of setters in CreateHttpRequest; some skip a name
 * that is already there and others overwrite or remove it, so the order of the calls decides whose
 * value is sent. The defaults live in a shared map that is replaced, not edited: a change copies
 * the map, adds to the copy and swaps it in, while a build reads the map it took at its start. Two
 * locks take part, and a change takes m_change_lock before m_defaults_lock.
 */
#include "sender/request_factory.h"

#include <array>
#include <iterator>
#include <sstream>
#include <utility>

#include "ara/rest/exception.h"
#include "ara/rest/net/address_resolver.h"
#include "ara/rest/net/http_header.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/util/string_util.h"
#include "cache/cache_manager.h"
#include "http/masked_fields.h"

namespace ara::rest::impl {

namespace {

// The result may point into `value`, so it is good only while that string lives unchanged; the
// callers stream it within the same statement.
const char* shown_value(const std::string& name, const std::string& value)
{
    return IsCredentialField(name) ? "***" : value.c_str();
}

// The text is whatever the type's stream operator prints. Both the method on the request line and
// the Accept-Encoding value come from here, so a change to such an operator changes what is sent.
template <typename T>
std::string text_of(T value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// The texts of the single methods, made once by the same operator as any
// other; a request is built per Send, and a string stream per request
// costs its locale set-up each time.
const std::string* single_method_text(RequestMethod method)
{
    // A local static is initialised once even when several senders arrive together, and it is
    // const, so the pointers handed out stay valid without a lock. The loop below runs to the
    // array's size, so that size and the list of methods have to change together.
    static const std::array<std::pair<RequestMethod, std::string>, 9> texts = [] {
        std::array<std::pair<RequestMethod, std::string>, 9> made;
        const RequestMethod methods[] = {RequestMethod::kGet,     RequestMethod::kPost,    RequestMethod::kPut,
                                         RequestMethod::kDelete,  RequestMethod::kOptions, RequestMethod::kHead,
                                         RequestMethod::kPatch,   RequestMethod::kConnect, RequestMethod::kTrace};
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i] = {methods[i], text_of(methods[i])};
        }
        return made;
    }();
    for (const auto& entry : texts) {
        if (entry.first == method) {
            return &entry.second;
        }
    }
    // Null means the value is not one single method, for example kGet | kPost; ToString then
    // streams it instead.
    return nullptr;
}

// Returned as a map that can still be changed, so that the caller can add to it before it is
// published as a const snapshot. A null `from` gives an empty map.
std::shared_ptr<RequestFactory::DefaultHeaders> new_defaults(const RequestFactory::DefaultHeaders* from)
{
    using Map = RequestFactory::DefaultHeaders;
    const StdAllocator<Map> allocator(GetDefaultAllocator());
    if (from != nullptr) {
        return std::allocate_shared<Map>(allocator, *from);
    }
    return std::allocate_shared<Map>(allocator, Map::allocator_type(GetDefaultAllocator()));
}

// Host, Accept-Encoding, Accept, Connection, Content-Type, Content-Length,
// Content-Encoding and If-None-Match.
constexpr std::size_t kFactoryFields = 8;

} // namespace

const std::string RequestFactory::sHttpVersion = "1.1";
const std::string RequestFactory::sApplicationOctedStream = "application/octet-stream";

// The configuration and the cache are held by reference and must outlive the factory.
// m_encoding_text is made from m_encoding_mode, so the mode has to stay declared before the text.
// The body needs m_default_headers set already, since each addition copies from it.
RequestFactory::RequestFactory(const config::Configuration& configuration, CacheManager& cache, Allocator* allocator)
    : util::Logger("REQUEST_FACTORY"),
      m_configuration(configuration),
      m_allocator(allocator),
      m_cache(cache),
      m_default_headers(new_defaults(nullptr)),
      m_encoding_mode(configuration.GetCompressionMode()),
      m_encoding_text(text_of(m_encoding_mode))
{
    for (const auto& field : configuration.GetDefaultHeaders()) {
        AddHttpRequestDefaultHeader(field.first, field.second);
    }
}

void RequestFactory::AddHttpRequestDefaultHeader(const std::string& name, const std::string& value)
{
    if (name.empty() || value.empty()) {
        throw InvalidArgumentException("Header is empty");
    }
    // Throws for names such as Host, Connection or Via, and ignores case: "host" is refused like
    // "Host".
    net::CheckForbiddenHeader(name);
    // A default field goes out on every request, so it must not be able to
    // split the head on the wire.
    if (name.find_first_of("\r\n:", 0) != std::string::npos || value.find_first_of("\r\n", 0) != std::string::npos ||
        name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
        // With the value "a\r\nInjected: 1" the part after the line break would go out as a field
        // of its own. The colon is refused in the name only, as a value may well hold one.
        throw InvalidArgumentException("Header: " + name + " is invalid");
    }
    // Held from the read to the swap. Otherwise two threads could both copy a map holding A, one
    // adding B and the other C, and the later swap would drop the other's field.
    std::lock_guard change(m_change_lock);
    // GetDefaultHeaders takes m_defaults_lock and gives it back before returning; the mutex is not
    // recursive, so it must be free again when the swap below locks it. `now` also keeps the old
    // map alive past the swap, so that map is not destroyed under the senders' lock.
    const DefaultsSnapshot now = GetDefaultHeaders();
    // The map compares names by exact letters, so "X-One" and "x-one" are two entries here;
    // SetDefaultHeaders then sends only the first in map order, as HasHeader ignores case.
    if (now->contains(name)) {
        return;
    }
    // Copied outside the senders' lock: they wait for a swap, not a copy.
    std::shared_ptr<DefaultHeaders> next = new_defaults(now.get());
    next->emplace(name, value);
    std::lock_guard lock(m_defaults_lock);
    m_default_headers = std::move(next);
}

void RequestFactory::ClearHttpRequestDefaultHeaders()
{
    DefaultsSnapshot empty = new_defaults(nullptr);
    // Without this lock an addition that had already copied the old map could swap its copy in
    // after the clear and bring the cleared fields back.
    std::lock_guard change(m_change_lock);
    {
        std::lock_guard lock(m_defaults_lock);
        m_default_headers.swap(empty);
    }
    // The old map goes here, outside the lock, unless a request being
    // built still holds it.
}

// Copying the pointer raises its count under the lock. Reading it while a change assigns it would
// be a data race, even though the map itself never changes.
RequestFactory::DefaultsSnapshot RequestFactory::GetDefaultHeaders() const
{
    std::lock_guard lock(m_defaults_lock);
    return m_default_headers;
}

net::HttpRequest RequestFactory::CreateHttpRequest(RequestMethod method, const std::string& host, std::uint16_t port,
                                                   std::string target, Fields fields,
                                                   std::uint64_t payload_length, bool binary,
                                                   config::CompressionMode compression,
                                                   const std::string& cache_key, bool credentials) const
{
    // The local keeps the map alive for the whole build, as the overload below gets only a
    // reference.
    const DefaultsSnapshot defaults = GetDefaultHeaders();
    return CreateHttpRequest(method, host, port, std::move(target), fields, payload_length, binary, compression,
                             cache_key, credentials, *defaults);
}

net::HttpRequest RequestFactory::CreateHttpRequest(RequestMethod method, const std::string& host, std::uint16_t port,
                                                   std::string target, Fields fields,
                                                   std::uint64_t payload_length, bool binary,
                                                   config::CompressionMode compression,
                                                   const std::string& cache_key, bool credentials,
                                                   const DefaultHeaders& defaults) const
{
    // Room for every field the steps below may add, so that the list is
    // not moved while it grows.
    net::HttpHeaders headers{StdAllocator<net::HttpHeader>(m_allocator)};
    // Two application fields and three defaults reserve 2 + 3 + 8 = 13 places. A new step that
    // adds a field of its own should raise kFactoryFields too.
    headers.reserve(static_cast<std::size_t>(std::distance(fields.begin(), fields.end())) + defaults.size() +
                    kFactoryFields);
    net::HttpRequest request(ToString(method), std::move(target), std::string(sHttpVersion), std::move(headers));
    // The application's fields go first so that the later presence checks find them. The defaults
    // come before Accept-Encoding, Accept and Content-Type, so a default of one of these names is
    // sent instead of the computed value.
    SetCustomerHeaders(request, fields);
    SetHostHeader(request, host, port);
    SetDefaultHeaders(request, credentials, defaults);
    SetAcceptEncodingHeader(request);
    SetAcceptHeader(request);
    SetConnectionCloseHeader(request);
    SetContentTypeHeader(request, binary, payload_length);
    SetContentLengthHeader(request, payload_length);
    SetContentEncodingHeader(request, compression);
    SetIfNoneMatchHeader(request, cache_key);
    return request;
}

// The `credentials` flag does not reach this step: it holds back defaults only, and every field in
// the range is set.
void RequestFactory::SetCustomerHeaders(net::HttpRequest& request, Fields fields) const
{
    for (const auto& field : fields) {
        if (IsDebugEnabled()) {
            LogDebug() << "Set header" << field.first << "as" << shown_value(field.first, field.second);
        }
        request.SetHeader(field.first, field.second);
    }
}

void RequestFactory::SetHostHeader(net::HttpRequest& request, const std::string& host, std::uint16_t port) const
{
    if (request.HasHeader(net::HttpHeader::sHost)) {
        LogVerbose() << "Using Host header defined by client: " << request.GetHeader(net::HttpHeader::sHost).GetValue();
        return;
    }
    const std::string value = CreateHostHeader(host, port);
    if (Keeps(ara::log::LogLevel::kDebug)) {
        LogDebug() << "Add Host header as:" << value;
    }
    request.SetHeader(net::HttpHeader::sHost, value);
}

// The port is written even when it is the usual one of its scheme, as in "example.org:443". An
// IPv6 literal needs brackets, since its own colons would otherwise run into the port's: "fe80::1"
// with 8080 gives "[fe80::1]:8080".
std::string RequestFactory::CreateHostHeader(const std::string& host, std::uint16_t port)
{
    // Only an IPv6 literal has a colon; names and IPv4 literals skip the
    // parse.
    bool ipv6 = false;
    if (host.find(':') != std::string::npos) {
        try {
            ipv6 = net::AddressResolver::IsIPv6Address(host);
        } catch (const std::exception&) {
            ipv6 = false; // a name, not an address literal
        }
    }
    if (ipv6) {
        return "[" + host + "]:" + std::to_string(port);
    }
    return host + ":" + std::to_string(port);
}

void RequestFactory::SetDefaultHeaders(net::HttpRequest& request, bool credentials,
                                       const DefaultHeaders& defaults) const
{
    // Defaults go out in the map's order, sorted by name, not in the order they were added.
    for (const auto& field : defaults) {
        if (request.HasHeader(field.first)) {
            continue;
        }
        if (!credentials && IsCredentialField(field.first)) {
            LogDebug() << "Default header" << field.first << "left out, the request has left its origin";
            continue;
        }
        if (IsDebugEnabled()) {
            LogDebug() << "Add default header:" << field.first << "as" << shown_value(field.first, field.second);
        }
        request.SetHeader(field.first, field.second);
    }
}

void RequestFactory::SetAcceptEncodingHeader(net::HttpRequest& request) const
{
    // Read anew for each request, so a mode changed later takes effect; the prepared text is used
    // only while the mode is still the one seen at construction. This concerns the replies the
    // client accepts, not the coding of the request's own body.
    const auto mode = m_configuration.GetCompressionMode();
    if (mode == config::CompressionMode::kNone || request.HasHeader(net::HttpHeader::sAcceptEncoding)) {
        return;
    }
    // The configuration the factory borrows is normally left as it was.
    const std::string value = mode == m_encoding_mode ? m_encoding_text : text_of(mode);
    if (Keeps(ara::log::LogLevel::kDebug)) {
        LogDebug() << "Set Accept-Encoding as:" << value;
    }
    request.SetHeader(net::HttpHeader::sAcceptEncoding, value);
}

void RequestFactory::SetAcceptHeader(net::HttpRequest& request) const
{
    if (request.HasHeader(net::HttpHeader::sAccept)) {
        return;
    }
    const std::string& value = serialize::SerializerRegistry::Instance().GetSupportedMimeTypesText();
    if (Keeps(ara::log::LogLevel::kDebug)) {
        LogDebug() << "Set Accept header as:" << value;
    }
    request.SetHeader(net::HttpHeader::sAccept, value);
}

// There is no presence check: without keep-alive, "close" replaces a Connection field set earlier.
// With keep-alive nothing is added, since HTTP/1.1 connections persist by default.
void RequestFactory::SetConnectionCloseHeader(net::HttpRequest& request) const
{
    if (m_configuration.IsKeepAlive()) {
        return;
    }
    LogVerbose() << "Set Connection header as: close";
    request.SetHeader(net::HttpHeader::sConnection, "close");
}

void RequestFactory::SetContentTypeHeader(net::HttpRequest& request, bool binary, std::uint64_t payload_length) const
{
    // Checked before the length, so a type set by the application or a default stays even on a
    // request without a body.
    if (request.HasHeader(net::HttpHeader::sContentType)) {
        LogVerbose() << "Content-Type set by application as:"
                     << request.GetHeader(net::HttpHeader::sContentType).GetValue();
        return;
    }
    if (payload_length == 0) {
        if (Keeps(ara::log::LogLevel::kVerbose)) {
            LogVerbose() << "Content-Type not set, no request body";
        }
        return;
    }
    const std::string value =
        binary ? sApplicationOctedStream : serialize::SerializerRegistry::Instance().GetDefaultMimeType();
    LogDebug() << "Set Content-Type header as:" << value;
    request.SetHeader(net::HttpHeader::sContentType, value);
}

// Set on every request, also as "0", and over any earlier value, because the length must agree
// with the payload that follows.
void RequestFactory::SetContentLengthHeader(net::HttpRequest& request, std::uint64_t payload_length) const
{
    const std::string value = std::to_string(payload_length);
    if (Keeps(ara::log::LogLevel::kDebug)) {
        LogDebug() << "Set Content-Length header as:" << value;
    }
    request.SetHeader(net::HttpHeader::sContentLength, value);
}

void RequestFactory::SetContentEncodingHeader(net::HttpRequest& request, config::CompressionMode compression) const
{
    if (compression == config::CompressionMode::kGzip || compression == config::CompressionMode::kDeflate) {
        const std::string value = compression == config::CompressionMode::kGzip ? "gzip" : "deflate";
        LogDebug() << "Set Content-Encoding header as:" << value;
        request.SetHeader(net::HttpHeader::sContentEncoding, value);
        return;
    }
    if (Keeps(ara::log::LogLevel::kDebug)) {
        LogDebug() << "Remove Content-Encoding header, no compression is used";
    }
    // Any mode other than plain gzip or deflate ends here. A coding named by the application or a
    // default would then describe a body that was not coded, so the loop runs until no such field
    // is left.
    while (request.HasHeader(net::HttpHeader::sContentEncoding)) {
        request.RemoveHeader(net::HttpHeader::sContentEncoding);
    }
}

void RequestFactory::SetIfNoneMatchHeader(net::HttpRequest& request, const std::string& cache_key) const
{
    // Returning here leaves an application's own If-None-Match as it is; from here on the cache
    // decides about the field.
    if (!m_cache.IsEnabled() || request.GetMethod() != "GET") {
        return;
    }
    const auto etags = cache_key.empty() ? CacheManager::ETags(StdAllocator<std::string>(GetDefaultAllocator()))
                                         : m_cache.GetETags(cache_key);
    // For a GET with the cache on but no stored tag, an If-None-Match set earlier is taken off, so
    // that the server is not asked about a copy the cache does not hold.
    if (etags.empty()) {
        while (request.HasHeader(net::HttpHeader::sIfNoneMatch)) {
            request.RemoveHeader(net::HttpHeader::sIfNoneMatch);
        }
        return;
    }
    // All tags go into one field, replacing an earlier one: the tags "b" and "a", each with its
    // quotes, are joined by a comma.
    request.SetHeader(net::HttpHeader::sIfNoneMatch,
                      util::StringUtil::Implode(etags, ","));
}

std::string RequestFactory::ToString(RequestMethod method)
{
    if (const std::string* text = single_method_text(method)) {
        return *text;
    }
    return text_of(method);
}

} // namespace ara::rest::impl
