/*
 * Runs the client end of a websocket: it opens an HTTP connection, sends the upgrade request,
 * checks the answer and passes the connection on to a net::Websocket. Send connects on demand, and
 * a websocket found closed is replaced by a new one. Each successful opening raises a generation
 * number to which the close callback is tied, so that a late close of a former connection is not
 * taken for the end of the current one. The object must be owned by a shared_ptr, since its
 * callbacks hold weak references to it.
 */
#include "http/client_websocket.h"

#include <botan/auto_rng.h>
#include <botan/hash.h>

#include <future>
#include <utility>

#include "ara/rest/exception.h"
#include "ara/rest/net/address_resolver.h"
#include "ara/rest/net/http_header.h"
#include "ara/rest/util/base64.h"
#include "ara/rest/util/string_util.h"
#include "http/deflate_offer.h"

#ifndef NX_PLATFORM_RELEASE
#define NX_PLATFORM_RELEASE "0"
#endif

namespace ara::rest::impl {
namespace {

// The fixed GUID of RFC 6455 that both ends append to the key; another value would make the accept
// check fail.
const std::string& websocket_guid()
{
    static const std::string guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    return guid;
}

bool is_secure(const Uri& uri)
{
    const std::string scheme = uri.GetScheme();
    return util::StringUtil::CiCompare(scheme, "wss") || util::StringUtil::CiCompare(scheme, "https");
}

// The request target in origin form: path and query, never the whole URI.
std::string origin_form(const Uri& uri)
{
    std::string target = uri.GetPath().ToString(true);
    // A path "chat" becomes "/chat" and an empty one becomes "/"; with the query "room=1" the
    // first target is "/chat?room=1".
    if (target.empty() || target.front() != '/') {
        target = "/" + target;
    }
    if (uri.HasQuery()) {
        target += "?" + uri.GetQuery().ToString(true);
    }
    return target;
}

[[noreturn]] void refuse(const std::string& message)
{
    throw NetworkException(message, NetworkErrorCode::kWebsocketConnectionError);
}

} // namespace

ClientWebsocket::ClientWebsocket(Uri uri, MessageHandler on_message, CloseHandler on_close, ErrorHandler on_error,
                                 net::ConnectionManager& manager)
    : m_logger("CLIENT_WEBSOCKET"),
      m_uri(std::move(uri)),
      m_on_message(std::move(on_message)),
      m_on_close(std::move(on_close)),
      m_on_error(std::move(on_error)),
      m_key(GenerateWebsocketKey()),
      m_websocket_maker([](std::shared_ptr<net::BufferedConnection> connection, net::Websocket::Properties properties) {
          return net::Websocket::Make(std::move(connection), properties);
      }),
      m_connection_maker([](net::ConnectionManager& connection_manager, std::function<void(std::error_code)> error,
                            bool single) { return HttpClientConnection::Make(connection_manager, std::move(error), single); }),
      m_manager(manager)
{
    m_properties.is_client = true;
    m_logger.LogDebug() << "Constructed";
}

// The weak references in the callbacks no longer lock at this point, but Close calls the close
// handler directly, so the user's handler may still run from here. An exception leaving a
// destructor would end the program, hence the log.
ClientWebsocket::~ClientWebsocket()
{
    try {
        if (!IsClosed()) {
            m_logger.LogDebug() << "Connection still open, closing";
            Close();
        }
    } catch (const std::exception& error) {
        m_logger.LogError() << "Error destroying Websocket. Reason:" << error.what();
    }
    m_logger.LogDebug() << "Destructed";
}

// The values are only stored here; they reach a websocket at the next Connect.
void ClientWebsocket::Configure(const config::Configuration& configuration)
{
    m_configuration_id = configuration.GetId();
    m_compression_mode = configuration.GetCompressionMode();
    m_properties.compression_threshold = configuration.GetCompressionLimit();
    m_ping_pong_timeout = configuration.GetPingPongTimeout();
    m_timeout = configuration.GetTimeout();
}

// Sixteen random bytes make a Base64 text of 24 characters, two of them padding.
std::string ClientWebsocket::GenerateWebsocketKey()
{
    Botan::AutoSeeded_RNG rng;
    const auto bytes = rng.random_vec(16);
    return util::Base64::Encode(std::string(bytes.begin(), bytes.end()));
}

// Base64 of the SHA-1 digest over the key text as sent, not its decoded bytes, followed by the
// GUID: 20 digest bytes give 28 characters.
std::string ClientWebsocket::MakeWebsocketAcceptValue(const std::string& key)
{
    auto sha1 = Botan::HashFunction::create_or_throw("SHA-160");
    const auto digest = sha1->process(key + websocket_guid());
    return util::Base64::Encode(std::string(digest.begin(), digest.end()));
}

std::string ClientWebsocket::GetWebsocketKey() const
{
    std::lock_guard lock(m_key_mutex);
    return m_key;
}

net::HttpRequest ClientWebsocket::CreateUpgradeRequest(const Uri& uri, const std::string& key,
                                                       config::CompressionMode mode) const
{
    net::HttpRequest request("GET", origin_form(uri), "1.1", m_manager.GetAllocator());
    std::string host = uri.GetHost();
    bool ipv6 = false;
    try {
        ipv6 = net::AddressResolver::IsIPv6Address(host);
    } catch (const std::system_error&) {
        // A name: written as the user gave it.
    }
    if (ipv6) {
        // An IPv6 literal needs brackets so that its colons are not taken for the port separator:
        // ::1 with port 80 is written [::1]:80.
        host = "[" + host + "]";
    }
    request.SetHeader(net::HttpHeader::sHost, host + ":" + std::to_string(uri.GetPort()));
    request.SetHeader(net::HttpHeader::sUpgrade, "websocket");
    request.SetHeader(net::HttpHeader::sConnection, "upgrade");
    request.SetHeader(net::HttpHeader::sWebsocketKey, key);
    request.SetHeader(net::HttpHeader::sWebsocketVersion, "13");
    request.SetHeader(net::HttpHeader::sUserAgent, std::string("Veltrano ara::rest v") + NX_PLATFORM_RELEASE);
    // Compared with the flag itself, so other bits in the mode do not matter.
    if ((mode & config::CompressionMode::kDeflate) == config::CompressionMode::kDeflate) {
        request.SetHeader(net::HttpHeader::sWebsocketExtensions, kDeflateOffer);
    }
    return request;
}

// Each failed check first tells the error handler and then throws, so the first failure ends the
// checks. When all pass, m_properties holds the compression settings for the websocket about to be
// made.
void ClientWebsocket::ThrowIfInvalidResponse(const net::HttpResponse& response, const std::string& key)
{
    const auto fail = [this](const std::string& message) {
        CallErrorHandler(NetworkErrorCode::kWebsocketConnectionError);
        refuse(message);
    };
    const std::string prefix = "Failed to upgrade to websocket connection, ";
    if (response.GetStatus() != 101) {
        fail(prefix + "response status code: " + std::to_string(response.GetStatus()) + ", " + response.GetReason());
    }
    if (!response.HasHeader(net::HttpHeader::sUpgrade)) {
        fail(prefix + "missing Upgrade header");
    }
    if (!util::StringUtil::CiCompare(response.GetHeader(net::HttpHeader::sUpgrade).GetValue(), "websocket")) {
        fail(prefix + "Invalid Upgrade header");
    }
    if (!response.HasHeader(net::HttpHeader::sConnection)) {
        fail(prefix + "missing Connection header");
    }
    if (!util::StringUtil::CiCompare(response.GetHeader(net::HttpHeader::sConnection).GetValue(), "Upgrade")) {
        fail(prefix + "invalid Connection header");
    }
    if (!response.HasHeader(net::HttpHeader::sWebsocketAccept)) {
        fail(prefix + "missing Sec-WebSocket-Accept header");
    }
    const std::string& accept = response.GetHeader(net::HttpHeader::sWebsocketAccept).GetValue();
    const std::string expected = MakeWebsocketAcceptValue(key);
    if (accept != expected) {
        m_logger.LogDebug() << accept << " -- " << expected;
        fail(prefix + "invalid Sec-WebSocket-Accept header");
    }
    if (response.HasHeader(net::HttpHeader::sWebsocketExtensions)) {
        NegotiateDeflate(m_properties, response.GetHeader(net::HttpHeader::sWebsocketExtensions).GetValue());
        // Checked after negotiation has written both values: 9 and 15 pass, 8 and 16 end the
        // handshake.
        const auto in_range = [](std::int32_t bits) { return bits >= 9 && bits <= 15; };
        if (!in_range(m_properties.server_max_window_bits) || !in_range(m_properties.client_max_window_bits)) {
            fail("Got invalid websocket compression properties from server");
        }
    } else {
        // m_properties outlives a single connection, so a setting negotiated earlier has to be
        // turned off when this server answers without extensions.
        m_properties.deflate = false;
    }
}

std::shared_ptr<net::Websocket> ClientWebsocket::OpenConnection(const Uri& uri)
{
    m_logger.LogDebug() << "Opening HTTP connection to " << uri.ToString(false);
    if (!uri.HasHost() || !uri.HasPort()) {
        refuse("Failed to create upgrade request, uri does not contain host/port");
    }
    // Every handshake has a key of its own (RFC 6455 section 4.1).
    const std::string key = GenerateWebsocketKey();
    {
        std::lock_guard lock(m_key_mutex);
        m_key = key;
    }
    // The connection may outlive this object (the websocket holds it).
    auto connection = m_connection_maker(
        m_manager,
        [weak = weak_from_this()](std::error_code error) {
            if (auto self = weak.lock()) {
                self->m_logger.LogWarn() << "Websocket connection error" << error.value() << ", " << error.message();
                if (self->m_on_error) {
                    self->m_on_error(error);
                }
            }
        },
        true);
    HttpClientConnection::Target target;
    target.server_name = uri.GetHost();
    target.port = uri.GetPort();
    target.tls_required = is_secure(uri);
    target.address = net::AddressResolver(m_manager.GetIoService())
                         .ResolveHostAndPort(target.tls_required ? "https" : "http", uri.GetHost(), uri.GetPort())
                         .first;
    connection->Open(m_configuration_id, target);

    const net::HttpRequest request = CreateUpgradeRequest(uri, key, m_compression_mode);
    m_logger.LogDebug() << "Sending Websocket Upgrade request to " << uri.ToString(false);
    // Shared with the response callback, which may run after the wait below has timed out and this
    // function has returned; plain locals would be gone by then.
    struct Outcome {
        std::mutex mutex;
        ResponsePointer response;
        std::exception_ptr error;
        std::promise<void> done;
    };
    auto outcome = std::make_shared<Outcome>();
    connection->SendRequest(request, "", [outcome](ResponseWithBody result, std::exception_ptr error) {
        std::lock_guard lock(outcome->mutex);
        outcome->response = std::move(result.first);
        outcome->error = std::move(error);
        outcome->done.set_value();
    });
    auto answered = outcome->done.get_future();
    // A timeout of zero or less falls back to the default number of seconds.
    const auto bound = m_timeout.count() > 0 ? m_timeout : std::chrono::seconds(config::Configuration::kTimeout);
    if (answered.wait_for(bound) != std::future_status::ready) {
        connection->Shut();
        CallErrorHandler(NetworkErrorCode::kTimeout);
        throw NetworkException("Websocket upgrade not answered in time", NetworkErrorCode::kTimeout);
    }
    // The callback sets the promise while holding the mutex, so this waits until it has let go
    // before the results are read.
    std::lock_guard lock(outcome->mutex);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    // A refused answer leaves the connection open, so it is shut before the exception goes on.
    try {
        ThrowIfInvalidResponse(*outcome->response, key);
    } catch (...) {
        connection->Shut();
        throw;
    }
    connection->HandOver();
    return m_websocket_maker(std::static_pointer_cast<net::BufferedConnection>(connection), m_properties);
}

// Reuses a websocket that is still open and merely sets its ping-pong timeout and handlers again.
// It takes no connection lock itself; Send already holds it when calling.
void ClientWebsocket::Connect()
{
    try {
        if (!m_websocket || m_websocket->IsClosed()) {
            m_websocket.reset();
            m_websocket = OpenConnection(m_uri);
            std::lock_guard lock(m_close_mutex);
            // Raised only after a successful opening and before the handlers are set, so that they
            // carry the new number.
            ++m_generation;
        }
        m_websocket->SetPingPongTimeOut(m_ping_pong_timeout);
        InitWebsocketHandlers(CurrentGeneration());
    } catch (const std::exception& error) {
        m_websocket.reset();
        m_logger.LogError() << "Could not connect to websocket. Details:" << error.what();
        // Whatever the cause, a timeout included, the caller gets this one error code; the details
        // go to the log.
        throw NetworkException("Could not connect, Websocket is closed", NetworkErrorCode::kWebsocketConnectionError);
    }
}

void ClientWebsocket::Send(const std::string& text)
{
    // Held from the check to the sending, so that Close cannot remove the websocket in between.
    std::lock_guard lock(m_connection_mutex);
    if (!m_websocket || m_websocket->IsClosed()) {
        Connect();
    }
    m_websocket->SendMessage(text);
    m_logger.LogVerbose() << "Send '" << text << "'";
}

std::uint64_t ClientWebsocket::CurrentGeneration() const
{
    std::lock_guard lock(m_close_mutex);
    return m_generation;
}

// The callbacks hold weak references, because a strong one would form a cycle through m_websocket
// and keep this object alive. The generation is fixed at this moment, not looked up when the close
// arrives.
void ClientWebsocket::InitWebsocketHandlers(std::uint64_t generation)
{
    std::weak_ptr<ClientWebsocket> weak = shared_from_this();
    m_websocket->SetMessageHandler([weak](std::string text) {
        if (auto self = weak.lock()) {
            self->CallMessageHandler(text);
        }
    });
    m_websocket->SetCloseHandler([weak, generation](unsigned short code, std::string reason) {
        if (auto self = weak.lock()) {
            self->m_logger.LogVerbose() << "Connection lost: " << code << " : " << reason;
            self->CallCloseHandler(generation);
        }
    });
}

void ClientWebsocket::CallMessageHandler(const std::string& text)
{
    m_logger.LogVerbose() << "Calling message handler for message:" << text;
    // The close handler runs under the same lock, so the two user handlers do not run at the same
    // time on different threads.
    std::lock_guard lock(m_handler_mutex);
    if (m_on_message) {
        m_on_message(text);
    }
}

// Reports at most one close for each generation. With generation 2 current, a late close of 1
// returns early, the first close of 2 is reported, and a second one, such as Close following the
// server's own close, is dropped.
void ClientWebsocket::CallCloseHandler(std::uint64_t generation)
{
    {
        std::lock_guard lock(m_close_mutex);
        if (generation != m_generation || m_closed_generation == generation) {
            return;
        }
        m_closed_generation = generation;
    }
    m_logger.LogDebug() << "Calling close handler";
    {
        std::lock_guard lock(m_handler_mutex);
        if (m_on_close) {
            m_on_close();
        }
    }
    m_logger.LogVerbose() << "Called close handler";
}

void ClientWebsocket::CallErrorHandler(NetworkErrorCode code) const
{
    if (m_on_error) {
        m_on_error(make_error_code(code));
    }
}

void ClientWebsocket::SendCloseFrame(net::Websocket::StatusCode code, const std::string& reason)
{
    if (m_close_frame_sent) {
        m_logger.LogVerbose() << "Close frame already sent";
        return;
    }
    m_logger.LogDebug() << "Sending close frame";
    std::lock_guard lock(m_connection_mutex);
    if (!m_websocket) {
        m_logger.LogVerbose() << "Cannot send close frame, connection doesn't exist";
        return;
    }
    m_websocket->SendCloseFrame(code, reason);
    m_close_frame_sent = true;
}

void ClientWebsocket::CloseConnection()
{
    m_logger.LogDebug() << "Closing Websocket connection";
    std::lock_guard lock(m_connection_mutex);
    if (!m_websocket) {
        m_logger.LogVerbose() << "Cannot close Websocket connection, connection doesn't exist";
        return;
    }
    m_websocket->Close();
}

void ClientWebsocket::DestroyConnection()
{
    std::lock_guard lock(m_connection_mutex);
    m_websocket.reset();
}

// The order matters: the close frame needs a connection that is still there, and the websocket
// pointer is dropped last. The handler is called directly, and the generation check stops a second
// report if the websocket's own close callback came first.
void ClientWebsocket::Close()
{
    m_logger.LogDebug() << "Closing connection";
    SendCloseFrame(1000, "");
    CloseConnection();
    CallCloseHandler(CurrentGeneration());
    DestroyConnection();
}

// Leaves out the close frame and the direct call of the close handler that Close makes.
void ClientWebsocket::Abort()
{
    m_logger.LogDebug() << "Aborting connection";
    CloseConnection();
    DestroyConnection();
}

bool ClientWebsocket::IsClosed() const
{
    std::lock_guard lock(m_connection_mutex);
    return !m_websocket || m_websocket->IsClosed();
}

} // namespace ara::rest::impl
