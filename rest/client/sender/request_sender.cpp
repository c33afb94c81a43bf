#include "sender/request_sender.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <typeinfo>

#include <asio/ip/address.hpp>

#include "ara/rest/exception.h"
#include "ara/rest/net/http_header.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "http/masked_fields.h"
#include "http/reply_header_impl.h"
#include "http/reply_impl.h"
#include "sender/body_coding.h"
#include "sender/configuration_reader.h"
#include "sender/targets.h"

namespace ara::rest::impl {

namespace {

// Serialises the stopped check and the lookup of reusable connections of
// every client in the process; never held while connecting or waiting.
std::mutex& send_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const Uri> shared_uri(Uri&& uri)
{
    return std::allocate_shared<Uri>(StdAllocator<Uri>(GetDefaultAllocator()), std::move(uri));
}

bool has_mandatory_binding(const config::Configuration& configuration, const std::string& host, std::uint16_t port)
{
    for (const auto& binding : configuration.GetBindings()) {
        if (binding.GetHost() == host && binding.GetPort() == port &&
            binding.GetCryptoPolicy() == config::CryptoPolicy::kMandatory) {
            return true;
        }
    }
    return false;
}

bool is_ipv4_literal(const std::string& host)
{
    std::error_code error;
    const auto address = asio::ip::make_address(host, error);
    return !error && address.is_v4();
}

} // namespace

const std::string RequestSender::sDefaultHttpScheme = "http";
const std::string RequestSender::sDefaultHttpsScheme = "https";

bool CannotHaveBody(RequestMethod method)
{
    return method == RequestMethod::kGet || method == RequestMethod::kHead || method == RequestMethod::kOptions ||
           method == RequestMethod::kConnect || method == RequestMethod::kTrace;
}

RequestSender::RequestSender(const config::Configuration& configuration, net::AddressResolver& resolver,
                             net::ConnectionManager& manager, ErrorHandler error_handler, Allocator* allocator,
                             bool follow_redirects)
    : util::Logger("REQUEST_SENDER"),
      m_configuration(configuration),
      m_follow_redirects(follow_redirects),
      m_manager(manager),
      m_error_handler(std::move(error_handler)),
      m_resolver(resolver),
      m_factory(configuration, m_cache, allocator),
      m_default_scheme(CryptoPolicyOfFirstBinding(configuration) != config::CryptoPolicy::kOff ? sDefaultHttpsScheme
                                                                                               : sDefaultHttpScheme),
      m_default_host(HostOfFirstBinding(configuration)),
      m_default_port(PortOfFirstBinding(configuration)),
      m_default_host_is_ipv4(is_ipv4_literal(m_default_host))
{
    m_cache.SetEnabled(configuration.IsCaching());
    if (configuration.IsCaching()) {
        m_cache.SetCacheSizeLimit(configuration.GetCacheSize());
    }
    LogVerbose() << "initialized";
}

void RequestSender::AddDefaultRequestHeader(const std::string& name, const std::string& value)
{
    m_factory.AddHttpRequestDefaultHeader(name, value);
}

void RequestSender::ClearDefaultRequestFields()
{
    m_factory.ClearHttpRequestDefaultHeaders();
}

std::optional<Uri> RequestSender::GetRequestUri(const Uri& named) const
{
    if (m_redirections.GetCount() == 0) {
        // Nothing stored yet: no need to spell out the key.
        return std::nullopt;
    }
    const std::string key = named.ToString(true);
    if (!m_redirections.IsRedirected(key)) {
        return std::nullopt;
    }
    Uri uri = m_redirections.GetRedirectedUri(key);
    LogDebug() << "Requested URI is permanently redirected from" << key << "to" << uri.ToString(false);
    return uri;
}

Uri RequestSender::AbsoluteUri(const Uri& uri) const
{
    Uri absolute(uri, GetDefaultAllocator());
    std::string host;
    std::uint16_t port = 0;
    if (uri.HasHost()) {
        host = uri.GetHost();
    } else if (!m_default_host.empty()) {
        host = m_default_host;
    } else {
        throw ConfigurationException("Cannot find service host for request and default host not defined");
    }
    if (uri.HasPort()) {
        port = uri.GetPort();
    } else if (uri.HasHost() && uri.HasScheme() && uri.GetDefaultPort() != 0) {
        // An absolute URI without port names its scheme's port, not the
        // port of some configured binding of another host.
        port = uri.GetDefaultPort();
    } else if (m_default_port != 0) {
        port = m_default_port;
    } else {
        throw ConfigurationException("Cannot find service port for request and default port not defined");
    }
    const std::string scheme =
        uri.HasScheme() ? uri.GetScheme() : FindSchemeFromBindings(m_configuration, host, port, m_default_scheme);
    if (scheme != sDefaultHttpScheme && scheme != sDefaultHttpsScheme) {
        throw InvalidArgumentException("Unsupported URI scheme '" + scheme + "'");
    }
    // The key of the cache and of stored redirections, and the base of
    // relative redirect locations.
    absolute.SetScheme(scheme);
    absolute.SetHost(host);
    absolute.SetPort(port);
    return absolute;
}

std::shared_ptr<const Uri> RequestSender::NamedAbsoluteUri(const Uri& uri) const
{
    // A URI whose texts could not be built has none: it is never kept.
    const std::string& text = uri.ToString(true);
    if (text.empty()) {
        return shared_uri(AbsoluteUri(uri));
    }
    std::shared_ptr<const Uri> kept;
    {
        std::lock_guard<std::mutex> lock(m_named_lock);
        if (m_named_absolute && m_named_text == text) {
            kept = m_named_absolute;
        }
    }
    if (kept) {
        return kept;
    }
    std::shared_ptr<const Uri> made = shared_uri(AbsoluteUri(uri));
    std::lock_guard<std::mutex> lock(m_named_lock);
    m_named_text = text;
    m_named_absolute = made;
    return made;
}

RequestSender::Destination RequestSender::GetDestination(const Uri& uri, bool use_proxy)
{
    Destination destination{uri, uri.GetScheme(), uri.GetHost(), uri.GetPort(), {}, false};
    destination.target.server_name = destination.host;
    destination.target.tls_required = destination.scheme == sDefaultHttpsScheme ||
                                      has_mandatory_binding(m_configuration, destination.host, destination.port);

    const Uri& proxy = config::ConfigurationReader::ProxyAddress(m_configuration);
    if (use_proxy && !proxy.IsEmpty()) {
        if (destination.target.tls_required) {
            // A proxy could only carry TLS through a CONNECT tunnel, which
            // this client does not make; sending in clear is no option.
            throw ConfigurationException("Request to " + destination.uri.ToString(false) +
                                         " requires TLS and cannot be sent through the proxy");
        }
        LogDebug() << "Request is sent using proxy address:" << proxy.ToString(false);
        const std::uint16_t proxy_port = proxy.HasPort() ? proxy.GetPort() : proxy.GetDefaultPort();
        auto resolved = m_resolver.ResolveHostAndPort(sDefaultHttpScheme, proxy.GetHost(), proxy_port);
        destination.target.server_name = proxy.GetHost();
        destination.target.address = resolved.first;
        destination.target.port = resolved.second;
        destination.via_proxy = true;
        return destination;
    }
    if (m_default_host_is_ipv4 && destination.host == m_default_host) {
        // The resolver hands a dotted quad back as it is; most requests go
        // to the first binding, so its parse is done once.
        destination.target.address = destination.host;
        destination.target.port = destination.port;
        return destination;
    }
    auto resolved = m_resolver.ResolveHostAndPort(destination.scheme, destination.host, destination.port);
    destination.target.address = resolved.first;
    destination.target.port = resolved.second;
    return destination;
}

RequestSender::Payload RequestSender::GetPayload(const Request& request) const
{
    Payload payload;
    const RequestHeader& header = request.GetHeader();
    if (CannotHaveBody(header.GetMethod())) {
        return payload;
    }
    if (request.GetBinaryPointer()) {
        payload.bytes = request.GetBinary();
    } else if (request.GetObjectPointer()) {
        std::string mime_type = serialize::SerializerRegistry::Instance().GetDefaultMimeType();
        if (header.HasField(net::HttpHeader::sContentType)) {
            mime_type = header.GetField(net::HttpHeader::sContentType);
        }
        LogDebug() << "Serializing request payload object as" << mime_type;
        payload.bytes = GetSerializer(mime_type, true)->Serialize(request.GetObject());
    }
    CheckedLength(payload.bytes.size());
    LogDebug() << "Uncompressed request payload size is" << payload.bytes.size();
    payload.compression = ChooseCompression(m_configuration, payload.bytes.size());
    if (payload.compression == config::CompressionMode::kNone) {
        LogDebug() << "Not compressing request payload";
        return payload;
    }
    LogDebug() << (payload.compression == config::CompressionMode::kGzip ? "Compressing request payload using gzip"
                                                                         : "Compressing request payload using deflate");
    payload.bytes = Compress(payload.bytes, payload.compression);
    LogDebug() << "Compressed request payload size is" << payload.bytes.size();
    return payload;
}

net::HttpRequest RequestSender::CreateHttpRequest(const Request& request, const Destination& destination,
                                                  RequestFactory::Fields fields, const Payload& payload,
                                                  bool conditional, bool credentials,
                                                  const RequestFactory::DefaultHeaders& defaults) const
{
    std::string target = destination.uri.GetPathAndQuery();
    if (target.empty() || target.front() != '/') {
        target.insert(target.begin(), '/');
    }
    if (destination.via_proxy) {
        // A proxy needs the absolute form to know where the request goes.
        target = destination.scheme + "://" + RequestFactory::CreateHostHeader(destination.host, destination.port) +
                 target;
    }
    // The cache key is read in place: a copy per request would be thrown
    // away whenever the cache is off.
    static const std::string no_key;
    const std::string& cache_key = conditional ? destination.uri.ToString(true) : no_key;
    return m_factory.CreateHttpRequest(request.GetHeader().GetMethod(), destination.host, destination.port,
                                       std::move(target), fields,
                                       payload.bytes.size(), static_cast<bool>(request.GetBinaryPointer()),
                                       payload.compression, cache_key, credentials, defaults);
}

std::shared_ptr<HttpClientConnection> RequestSender::ReusableConnection(const HttpClientConnection::Target& target)
{
    if (!m_configuration.IsKeepAlive()) {
        return {};
    }
    // Get found it open under its socket lock; one that closes after that
    // is refused by SendRequest's own check, and the request goes out on
    // a fresh connection. The manager also holds the client's websockets:
    // told apart by their exact type first, which is nearly always this one.
    // Found by origin, not by address: a connection to another name at the
    // same address was checked for that name, and a plain one cannot carry
    // a request that needs TLS.
    std::shared_ptr<net::Connection> found = m_manager.Get(HttpClientConnection::ReuseKey(target));
    if (!found) {
        return {};
    }
    auto connection = typeid(*found) == typeid(HttpClientConnection)
                          ? std::static_pointer_cast<HttpClientConnection>(std::move(found))
                          : std::dynamic_pointer_cast<HttpClientConnection>(std::move(found));
    if (connection && connection->SupportsMultipleRequests()) {
        if (Keeps(ara::log::LogLevel::kDebug)) {
            LogDebug() << "Use existing connection for request to " << target.address << ":" << target.port;
        }
        return connection;
    }
    return {};
}

std::shared_ptr<HttpClientConnection> RequestSender::NewConnection(const HttpClientConnection::Target& target)
{
    LogDebug() << "Creating a new connection for request to " << target.address << ":" << target.port;
    // The connection may outlive this sender (it lives in the manager until
    // it is closed), so it keeps a copy of the handler, not this sender.
    auto connection = HttpClientConnection::Make(
        m_manager,
        [handler = m_error_handler](std::error_code error) {
            if (handler) {
                handler(error);
            }
        },
        false);
    connection->Open(m_configuration.GetId(), target);
    return connection;
}

ResponseWithBody RequestSender::SendRequest(const Destination& destination, const net::HttpRequest& request,
                                            const std::string& payload)
{
    auto stopped_check = [this] {
        if (m_stopped) {
            throw LogicException("Request is aborted, client is stopped");
        }
    };
    std::shared_ptr<HttpClientConnection> connection;
    {
        std::lock_guard<std::mutex> lock(send_mutex());
        stopped_check();
        if (Keeps(ara::log::LogLevel::kDebug)) {
            LogDebug() << "Sending HTTP" << request.GetMethod() << "request to" << destination.target.address << ":"
                       << destination.target.port;
        }
        if (Keeps(ara::log::LogLevel::kVerbose)) {
            if (payload.empty()) {
                LogVerbose() << "Request has no payload";
            } else {
                LogVerbose() << "Request payload (size = " << payload.size() << "):" << payload;
            }
        }
        connection = ReusableConnection(destination.target);
    }

    // The one-shot hand-over from the I/O thread to this thread. A flag and
    // a condition variable rather than a std::promise: fulfilling a promise
    // always costs the I/O thread a futex call (its call_once), even when
    // nobody waits yet; a notify costs one only when this thread sleeps.
    struct Outcome {
        std::mutex lock;
        std::condition_variable answered;
        bool done = false;
        std::optional<ResponseWithBody> response;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    // One handler made per attempt and moved in: a handler copied for a
    // possible second attempt costs an allocation of its own every time.
    const auto handler = [&outcome]() -> ResponseHandler {
        return [outcome](ResponseWithBody&& response, std::exception_ptr error) {
            {
                std::lock_guard<std::mutex> lock(outcome->lock);
                if (error) {
                    outcome->error = std::move(error);
                } else {
                    outcome->response.emplace(std::move(response));
                }
                outcome->done = true;
            }
            // Outside the lock, so the woken sender does not block on it;
            // the handler's own reference keeps the outcome alive meanwhile.
            outcome->answered.notify_one();
        };
    };
    bool sent = false;
    if (connection) {
        // The peer may have closed a kept-alive connection just now; such a
        // request was never written and goes out on a fresh connection.
        try {
            connection->SendRequest(request, payload, handler());
            sent = true;
        } catch (const std::exception& e) {
            LogDebug() << "Existing connection refused the request:" << e.what();
        }
    }
    if (!sent) {
        connection = NewConnection(destination.target);
        // A forced stop that came while this connection was made has closed
        // every connection it knew of; this one must not carry a request.
        if (m_stopped) {
            connection->Shut();
            stopped_check();
        }
        connection->SendRequest(request, payload, handler());
    }
    connection.reset();
    std::unique_lock<std::mutex> lock(outcome->lock);
    // The connection calls the handler once, whatever ends the exchange: the
    // answer, its time-out (none with a time-out of 0), its loss or a stop.
    outcome->answered.wait(lock, [&outcome] { return outcome->done; });
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return std::move(*outcome->response);
}

Pointer<Reply> RequestSender::CreateReply(net::HttpResponse& response, std::string& body,
                                          const std::shared_ptr<const Uri>& shared)
{
    const Uri& uri = *shared;
    if (Keeps(ara::log::LogLevel::kDebug)) {
        LogDebug() << "Creating Reply object from HTTP response";
    }
    std::string content;
    if (response.GetStatus() == 304) {
        content = m_cache.GetData(uri.ToString(true), response.GetHeader(net::HttpHeader::sETag).GetValue());
        LogDebug() << "Reply content was found from ETag cache";
    } else {
        std::string raw = std::move(body);
        const auto coding = response.Find(net::HttpHeader::sContentEncoding);
        content = coding != response.end()
                      ? Decompress(coding->GetValue(), raw, m_configuration.GetMaxBufferSize())
                      : std::move(raw);
        if (m_cache.IsEnabled() && response.GetStatus() == 200 && response.HasHeader(net::HttpHeader::sETag) &&
            !content.empty()) {
            m_cache.StoreData(uri.ToString(true), response.GetHeader(net::HttpHeader::sETag).GetValue(), content);
        }
    }
    if (Keeps(ara::log::LogLevel::kVerbose)) {
        LogVerbose() << "Response content:" << content;
    }

    const auto type = response.Find(net::HttpHeader::sContentType);
    std::string content_type = type != response.end() ? type->GetValue()
                                                      : serialize::SerializerRegistry::Instance().GetDefaultMimeType();
    // The fields came through the response parser, which refuses every
    // field the header's checks would; the response is done with here.
    Pointer<ReplyHeader> header =
        MakeReplyHeader(GetDefaultAllocator(), response.GetStatus(), shared, ReplyHeaderImpl::Parsed{response});
    auto reply = MakePointer<ReplyImpl>(GetDefaultAllocator(), std::move(content_type), std::move(content),
                                        std::move(header));
    return MakePointer<Reply>(GetDefaultAllocator(), std::move(reply));
}

Pointer<Reply> RequestSender::Send(const Request& request)
{
    // The URI the application named, unless a stored redirection sends it
    // elsewhere (no copy of it otherwise).
    // Shared with the next send to the same URI: never changed, replaced.
    std::shared_ptr<const Uri> uri = NamedAbsoluteUri(request.GetHeader().GetUri());
    std::optional<Uri> redirected = GetRequestUri(*uri);
    const Payload payload = GetPayload(request);
    // The default fields as they are now, for every attempt of this send:
    // the application may change them meanwhile, on any thread.
    const RequestFactory::DefaultsSnapshot defaults = m_factory.GetDefaultHeaders();
    // The application's fields are read in place until a redirect leaves
    // the origin; only then are they copied, less the credentials.
    RequestFactory::Fields fields = request.GetHeader().GetFields();
    std::optional<Header::FieldMap> kept;
    // Credentials (the request's own and the defaults) were given for the
    // origin the application named, not for wherever a server, now or
    // through a stored permanent redirection, points the client; once
    // left, the origin does not get them back within this Send.
    bool credentials = true;
    const auto leave_origin = [&] {
        credentials = false;
        if (kept) {
            return;
        }
        kept.emplace(Header::KeyComparator(),
                     StdAllocator<std::pair<const std::string, std::string>>(GetDefaultAllocator()));
        for (const auto& field : fields) {
            if (!IsCredentialField(field.first)) {
                kept->emplace_hint(kept->end(), field.first, field.second);
            }
        }
        fields = RequestFactory::Fields(kept->cbegin(), kept->cend());
    };
    if (redirected) {
        if (LeavesOrigin(*uri, *redirected)) {
            leave_origin();
        }
        uri = shared_uri(std::move(*redirected));
    }
    bool conditional = true;
    int redirects = 0;
    bool use_proxy = true;
    for (;;) {
        const Destination destination = GetDestination(*uri, use_proxy);
        const net::HttpRequest http_request =
            CreateHttpRequest(request, destination, fields, payload, conditional, credentials, *defaults);
        ResponseWithBody response = SendRequest(destination, http_request, payload.bytes);
        const auto& head = *response.first;
        const bool redirect = IsRedirectStatus(head.GetStatus()) && head.HasHeader(net::HttpHeader::sLocation);
        if (redirect && m_follow_redirects) {
            Uri next = AbsoluteUri(
                NextRedirectUri(destination.uri, head.GetHeader(net::HttpHeader::sLocation).GetValue(), redirects));
            ++redirects;
            if (IsPermanentRedirectStatus(head.GetStatus())) {
                m_redirections.StorePermanentRedirection(destination.uri.ToString(true), next.ToString(true));
            }
            if (LeavesOrigin(destination.uri, next)) {
                leave_origin();
            }
            LogDebug() << "Sending request to redirected address" << next.ToString(false);
            uri = shared_uri(std::move(next));
            use_proxy = false;
            continue;
        }
        if (redirect) {
            LogDebug() << "Redirect response not implicitly handled";
        }
        if (head.GetStatus() == 304 && !CacheAnswers(destination.uri, head)) {
            // Only this is a cache miss; any other failure of the reply
            // (a bad status, a bad field) is this request's error, never a
            // reason to send it again.
            if (!conditional) {
                throw NetworkException("HTTP 304 response to a request that offered no ETag",
                                       NetworkErrorCode::kBadMessage);
            }
            LogWarn() << "ETag cache miss, resending the request";
            conditional = false;
            continue;
        }
        // `uri` is the URI of this attempt, the one the destination names.
        auto reply = CreateReply(*response.first, response.second, uri);
        if (IsDebugEnabled()) {
            LogDebug() << "Received reply:" << reply->ToString();
        }
        return reply;
    }
}

bool RequestSender::CacheAnswers(const Uri& uri, const net::HttpResponse& response) const
{
    if (!response.HasHeader(net::HttpHeader::sETag)) {
        return false;
    }
    try {
        m_cache.GetData(uri.ToString(true), response.GetHeader(net::HttpHeader::sETag).GetValue());
        return true;
    } catch (const InvalidArgumentException&) {
        return false;
    }
}

} // namespace ara::rest::impl
