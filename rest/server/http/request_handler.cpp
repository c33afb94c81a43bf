/*
 * Takes one parsed request to its answer. Handle first settles the serializer through
 * SetSerializer, answering 415 when there is none, and then sends a websocket upgrade to
 * HandleWebsocketRequest and anything else to HandleHttpRequest, which adds the default fields and
 * runs the application's handler. SendFixed makes the empty error replies and reports a code to
 * the error callback. m_fields_lock guards the default fields, their two check flags and the
 * websocket handler. The compression limit and the server id are read without it, so Configure has
 * to come before the requests.
 */
#include "request_handler.h"

#include <botan/hash.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>

#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/http_header.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/util/base64.h"
#include "ara/rest/util/string_util.h"
#include "event/event_channel_registry.h"
#include "media_type.h"
#include "request_body_error.h"
#include "websocket_upgrade.h"

namespace ara::rest::impl {
namespace {

const std::string kOctetStreamMedia = "application/octet-stream";
const std::string kContentTypeField = "Content-Type";
const std::string kWebsocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string_view trim_view(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The weight of an Accept item in thousandths: 1000 without a "q"
// parameter, -1 for a "q" that is no qvalue (RFC 7231 section 5.3.1).
int accept_weight(std::string_view item)
{
    // Walks the parameters behind the media type until the first named q, in either case, so that
    // "text/html;level=1;q=0.5" passes over level and gives 500. Parameters after q are not looked
    // at.
    std::size_t semicolon = item.find(';');
    while (semicolon != std::string_view::npos) {
        std::string_view rest = item.substr(semicolon + 1);
        const std::size_t next = rest.find(';');
        const std::string_view parameter = trim_view(rest.substr(0, next));
        if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=') {
            const std::string_view q = trim_view(parameter.substr(2));
            // A qvalue starts with 0 or 1, has a dot next if it goes on, and is at most five
            // characters long: "0.125" passes, while "0.1234", "2" and ".5" give -1.
            if (q.empty() || (q[0] != '0' && q[0] != '1') || (q.size() > 1 && q[1] != '.') || q.size() > 5) {
                return -1;
            }
            // Integer thousandths keep the comparison exact: "0.85" adds 800 and 50 to 0 and gives
            // 850. "1.001" passes the shape test but adds up to 1001, hence the bound at the end.
            int value = (q[0] - '0') * 1000;
            int scale = 100;
            for (std::size_t i = 2; i < q.size(); ++i, scale /= 10) {
                if (q[i] < '0' || q[i] > '9') {
                    return -1;
                }
                value += (q[i] - '0') * scale;
            }
            return value > 1000 ? -1 : value;
        }
        // next counts from the start of rest, one past the semicolon, so it is shifted back into
        // item: in "a;b;q=1", 1 + 1 + 1 leads to the semicolon at 3.
        semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
    }
    return 1000;
}

// What a reply's field write tests a name for (a name it does not refuse
// may still be reserved: the reply lets the content coding names through).
bool passes_reply_name_test(const std::string& name)
{
    try {
        net::CheckForbiddenHeader(name);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// What Header's field checks ask of a name and a value but the reserved
// name, made once when a default field is set.
bool passes_field_text_test(const std::string& name, const std::string& value)
{
    return !name.empty() && !net::HoldsLineBreakOrNul(name) && !net::HoldsLineBreakOrNul(value);
}

} // namespace

RequestHandler::RequestHandler(Handler handler, ErrorCallback error_callback)
    : m_logger("REQUEST_HANDLER"),
      m_handler(std::move(handler)),
      m_error_callback(std::move(error_callback)),
      m_default_fields(StdAllocator<std::pair<const std::string, std::string>>(GetDefaultAllocator())),
      m_registry(std::make_unique<event::EventChannelRegistry>(m_handler, m_error_callback))
{
    // In force until SetWebsocketHandler replaces it. It runs after the 101 has been sent, so a
    // failure can no longer become an HTTP status and is told to the client with close code 1011
    // instead.
    m_websocket_handler = [this](WebsocketSession session) {
        try {
            // session.websocket is passed as it is, not moved like the strings, because the catch
            // block still needs it.
            m_registry->Add(std::make_shared<event::EventChannel>(
                std::move(session.media_type), std::move(session.remote_address), std::move(session.server_id),
                std::move(session.error_callback), session.websocket, session.remote_port));
        } catch (const std::exception& e) {
            m_logger.LogError() << "Event channel refused, details:" << e.what();
            session.websocket->SendCloseFrame(1011, "Internal Error");
        }
    };
}

RequestHandler::~RequestHandler()
{
    // The registry's thread runs the handler: it ends first.
    m_registry->Close();
}

void RequestHandler::SetCallbacks(const std::function<void(ServerEvent)>& on_subscription,
                                  const std::function<void(ServerEvent&, SubscriptionState)>& on_state)
{
    m_registry->SetCallbacks(on_subscription, on_state);
}

// Adds the configured headers to the defaults already there; emplace keeps the first value of a
// name, so a field set earlier wins. A name or text that fails its test is stored all the same and
// lowers a flag, which makes HandleHttpRequest use a checking setter.
void RequestHandler::Configure(const config::Configuration& configuration)
{
    m_registry->Configure(configuration);
    m_compression_limit = configuration.GetCompressionLimit();
    m_server_id = configuration.GetId();
    std::lock_guard lock(m_fields_lock);
    for (const auto& [name, value] : configuration.GetDefaultHeaders()) {
        if (!m_default_fields.emplace(name, value).second) {
            continue;
        }
        if (!passes_reply_name_test(name)) {
            m_default_names_checked = false;
        }
        if (!passes_field_text_test(name, value)) {
            m_default_texts_checked = false;
        }
    }
}

// Refuses an empty or forbidden name at once, so unlike Configure it never has to lower
// m_default_names_checked. A name already present keeps its old value without an error; to change
// it, clear the defaults first.
void RequestHandler::SetDefaultResponseField(const std::string& name, const std::string& value)
{
    if (name.empty() || value.empty()) {
        throw InvalidArgumentException("Header is empty");
    }
    net::CheckForbiddenHeader(name);
    std::lock_guard lock(m_fields_lock);
    if (m_default_fields.emplace(name, value).second && !passes_field_text_test(name, value)) {
        m_default_texts_checked = false;
    }
}

void RequestHandler::ClearDefaultResponseFields()
{
    std::lock_guard lock(m_fields_lock);
    m_default_fields.clear();
    m_default_names_checked = true;
    m_default_texts_checked = true;
}

// An empty handler is accepted and switches websockets off: HandleWebsocketRequest then answers
// upgrades with 400.
void RequestHandler::SetWebsocketHandler(WebsocketHandler handler)
{
    std::lock_guard lock(m_fields_lock);
    m_websocket_handler = std::move(handler);
}

void RequestHandler::Report(const std::error_code& code) const
{
    if (m_error_callback) {
        m_error_callback(code);
    }
}

void RequestHandler::Handle(HttpServerRequest& request, HttpServerResponse& response)
{
    const bool upgrade = !request.Lacks(HttpServerRequest::Asked::kUpgrade) && IsWebsocketUpgrade(request);
    // The peer and the time only for the log lines: naming the peer costs
    // more than a request.
    const bool logs = m_logger.IsInfoEnabled();
    const auto start = logs ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    // Made only for the lines (a text costs its construction and end even
    // when empty).
    std::optional<std::string> peer;
    if (logs) {
        const auto connection = request.GetConnection().lock();
        peer = connection ? connection->ToString() : "(connection gone)";
        std::ostringstream line;
        line << "Server (" << m_server_id << ") received HTTP " << request.GetMethod()
             << (upgrade ? " (Websocket upgrade)" : "") << " request from:" << *peer << ", payload size "
             << request.GetReceivedPayloadSize() << " bytes, uri: " << request.GetUri().ToString(false);
        m_logger.LogInfo() << line.str();
    }
    if (m_logger.IsVerboseEnabled()) {
        m_logger.LogVerbose() << "Request details:\n\n" << request.ToString();
    }
    // This comes before the split, so an upgrade with a type that no serializer handles gets 415
    // as well. The early return also leaves out the closing log line.
    if (!SetSerializer(request)) {
        SendUnsupportedMediaType(response);
        return;
    }
    if (upgrade) {
        try {
            HandleWebsocketRequest(request, response);
        } catch (const NetworkException& error) {
            m_logger.LogError() << "HandleWebsocketRequest failed, details:" << error.what();
            Report(make_error_code(error.GetCode()));
        }
    } else {
        HandleHttpRequest(request, response);
    }
    // Tests the stored flag, not the log level again: peer is filled only under that flag, and a
    // level changed in between would have it dereferenced empty.
    if (logs) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::ostringstream line;
        line << "Server (" << m_server_id << ") processed HTTP " << request.GetMethod()
             << (upgrade ? " (Websocket upgrade)" : "") << " request from: " << *peer << " status code "
             << response.GetStatus() << ", processing took " << elapsed.count() << " microseconds";
        m_logger.LogInfo() << line.str();
    }
}

void RequestHandler::HandleHttpRequest(HttpServerRequest& request, HttpServerResponse& response) const
{
    {
        // The braces end the lock before the handler runs, so that a handler may itself change the
        // default fields without blocking on a lock its own thread holds, and a slow one does not
        // hold up other requests.
        std::lock_guard lock(m_fields_lock);
        for (const auto& [name, value] : m_default_fields) {
            // The flags speak for all fields together: checks made when the fields were stored are
            // not repeated for each request, but a single failing name sends the whole set through
            // SetField.
            if (m_default_names_checked && m_default_texts_checked) {
                response.SetCheckedTransportField(name, value);
            } else if (m_default_names_checked) {
                // The value is still checked for CR, LF and NUL.
                response.SetTransportField(name, value);
            } else {
                response.SetField(name, value);
            }
        }
    }
    if (request.GetMethod() == RequestMethod::kNone) {
        SendMethodNotAllowed(response);
    } else {
        OnRequest(request, response);
    }
}

void RequestHandler::OnRequest(HttpServerRequest& request, HttpServerResponse& response) const
{
    if (!m_handler) {
        return;
    }
    // The handles live outside the try: when the handler throws, the answer
    // below goes out before the reply handle ends, and the handle's implicit
    // reply then finds the response sent.
    ServerRequest server_request(request);
    ServerReply server_reply(response);
    try {
        m_handler(server_request, server_reply);
    } catch (const RequestBodyError& error) {
        m_logger.LogWarn() << "Request body refused, details:" << error.what();
        SendBodyFault(response, error.GetStatus(), error.what());
    } catch (const std::exception& error) {
        m_logger.LogError() << "Request handling failed, details:" << error.what();
        SendInternalServerError(response);
    } catch (...) {
        m_logger.LogError() << "Request handling failed, details: RequestHandler callback throws";
        SendInternalServerError(response);
    }
}

// Sends an empty body with the connection marked for closing. get waits for the sending, so the
// callback hears of the code after the reply went out, and not at all when Send or get throws.
void RequestHandler::SendFixed(HttpServerResponse& response, std::uint16_t status, const std::error_code& code) const
{
    response.SetStatus(status);
    response.SetTransportField(net::HttpHeader::sConnection, "Close");
    response.Send(std::string()).get();
    Report(code);
}

void RequestHandler::SendMethodNotAllowed(HttpServerResponse& response) const
{
    m_logger.LogWarn() << "Responding HTTP MethodNotAllowed (405)";
    SendFixed(response, 405, make_error_code(NetworkErrorCode::kMethodNotAllowed));
}

void RequestHandler::SendUnsupportedMediaType(HttpServerResponse& response) const
{
    m_logger.LogWarn() << "Responding HTTP UnsupportedMediaType (415)";
    SendFixed(response, 415, make_error_code(SerializationErrorCode::kSerializerNotFound));
}

void RequestHandler::SendInternalServerError(HttpServerResponse& response) const
{
    m_logger.LogError() << "Responding HTTP Internal Server Error (500)";
    SendFixed(response, 500, make_error_code(GenericErrorCode::kUnknownError));
}

// The reason goes to the log alone; the client learns the status and nothing more. Whatever the
// status, the callback gets kDeserializationFailed.
void RequestHandler::SendBodyFault(HttpServerResponse& response, std::uint16_t status, const std::string& reason) const
{
    m_logger.LogWarn() << "Responding HTTP" << status << "for the request body:" << reason;
    SendFixed(response, status, make_error_code(SerializationErrorCode::kDeserializationFailed));
}

// False makes Handle answer 415. That happens without a serializer, and also when the type's name
// is empty, although the serializer is then already set on the request.
bool RequestHandler::SetSerializer(HttpServerRequest& request) const
{
    // Most requests name no type at all: the registry's default, shared.
    if (request.Lacks(HttpServerRequest::Asked::kContentType) && request.Lacks(HttpServerRequest::Asked::kAccept)) {
        const auto fallback = serialize::SerializerRegistry::Instance().GetDefaultEntry();
        if (fallback.serializer == nullptr) {
            return false;
        }
        request.ShareMediaType(fallback.mime_type);
        request.SetSerializer(fallback.serializer);
        return !fallback.mime_type.empty();
    }
    Choice choice = Negotiate(request, !request.Lacks(HttpServerRequest::Asked::kContentType),
                              !request.Lacks(HttpServerRequest::Asked::kAccept));
    if (choice.serializer == nullptr) {
        return false;
    }
    // Asked before the move further down, since Type() may refer to the string that the move
    // empties.
    const bool known = !choice.Type().empty();
    if (choice.kept_type != nullptr) {
        request.ShareMediaType(*choice.kept_type);
    } else {
        request.SetMediaType(std::move(choice.media_type));
    }
    request.SetSerializer(choice.serializer);
    return known;
}

RequestHandler::Negotiated RequestHandler::Find(const RequestHeader& header) const
{
    const Choice choice = Negotiate(header, true, true);
    return {choice.Type(), choice.serializer};
}

// Content-Type decides first, then Accept, then the registry's default. A Content-Type with a
// serializer settles it and keeps its parameters in the value; an unknown one is refused, except
// application/octet-stream, which says nothing about the format and lets the later steps choose. A
// null serializer in the result means refusal.
RequestHandler::Choice RequestHandler::Negotiate(const RequestHeader& header, bool may_have_content_type,
                                                 bool may_have_accept) const
{
    auto& registry = serialize::SerializerRegistry::Instance();
    if (may_have_content_type && header.HasField(kContentTypeField)) {
        std::string value = header.GetField(kContentTypeField);
        const std::string bare = BareMediaType(value);
        if (serialize::Serializer* serializer = registry.Get(bare)) {
            return {std::move(value), nullptr, serializer};
        }
        if (bare != kOctetStreamMedia) {
            return {std::move(value), nullptr, nullptr};
        }
    }
    if (may_have_accept && header.HasField(net::HttpHeader::sAccept)) {
        std::string accept = header.GetField(net::HttpHeader::sAccept);
        Negotiated found = FindByAcceptHeader(accept);
        if (found.second != nullptr) {
            return {std::move(found.first), nullptr, found.second};
        }
        // Reached when no item led to a serializer. text/plain is then served by whatever GetAny
        // returns, and application/octet-stream falls through to the default; any other Accept,
        // "image/png" for instance, is refused here.
        if (accept.find("text/plain") != std::string::npos) {
            return {"text/plain", nullptr, registry.GetAny()};
        }
        if (accept.find(kOctetStreamMedia) == std::string::npos) {
            return {std::move(accept), nullptr, nullptr};
        }
    }
    const auto fallback = registry.GetDefaultEntry();
    return {std::string(), &fallback.mime_type, fallback.serializer};
}

std::vector<std::pair<std::string, int>> RequestHandler::RemoveUnsupportedFormats(const std::string& accept) const
{
    std::vector<std::pair<std::string, int>> items;
    for (const std::string& piece : util::StringUtil::Explode(accept, ",")) {
        const std::string_view item = trim_view(piece);
        if (item.empty()) {
            continue;
        }
        const int weight = accept_weight(item);
        if (weight <= 0) {
            m_logger.LogWarn() << "Unsupported quality factor value: " << std::string(item) << " removed";
            continue;
        }
        items.emplace_back(std::string(item), weight);
    }
    return items;
}

RequestHandler::Negotiated RequestHandler::FindByAcceptHeader(const std::string& accept) const
{
    auto items = RemoveUnsupportedFormats(accept);
    // Highest weight first; the stable sort keeps the client's order among equals, so "a/b;q=0.5,
    // c/d, e/f" is tried as c/d, e/f, a/b.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    auto& registry = serialize::SerializerRegistry::Instance();
    for (const auto& [item, weight] : items) {
        const std::string media_type = BareMediaType(item);
        // The full wildcard ends the search either way: with the registry's pick and its first
        // type name, or with null when there is none, even if items remain.
        if (media_type == "*/*") {
            serialize::Serializer* any = registry.GetAny();
            if (any == nullptr) {
                return {std::string(), nullptr};
            }
            const auto& types = any->GetMimeTypes();
            return {types.empty() ? std::string() : types.front(), any};
        }
        if (media_type.size() > 2 && media_type.ends_with("/*")) {
            const std::string prefix = media_type.substr(0, media_type.size() - 1);
            for (const std::string& known : registry.GetSupportedMimeTypes()) {
                if (known.starts_with(prefix)) {
                    if (serialize::Serializer* serializer = registry.Get(known)) {
                        return {known, serializer};
                    }
                }
            }
            continue;
        }
        if (serialize::Serializer* serializer = registry.Get(media_type)) {
            return {media_type, serializer};
        }
    }
    return {std::string(), nullptr};
}

bool RequestHandler::IsWebsocketUpgrade(const RequestHeader& header)
{
    // impl:: names the free function; without it the call would find this member again and recurse
    // without end.
    return impl::IsWebsocketUpgrade(header);
}

// Gives the Server value for the 101 reply, which does not get the default fields that
// HandleHttpRequest copies: the Server default if one is set, else a fixed text.
std::string RequestHandler::Banner() const
{
    std::lock_guard lock(m_fields_lock);
    const auto it = m_default_fields.find(net::HttpHeader::sServer);
    return it == m_default_fields.end() ? std::string("Veltrano ara::rest") : it->second;
}

void RequestHandler::RejectUpgrade(HttpServerResponse& response) const
{
    response.SetStatus(400);
    response.SetReason("Bad Request");
    // RFC 6455 section 4.4: the version this server speaks.
    response.SetTransportField(net::HttpHeader::sWebsocketVersion, "13");
    response.SetTransportField(net::HttpHeader::sConnection, "close");
    response.Send(std::string()).get();
    Report(make_error_code(NetworkErrorCode::kBadMessage));
}

// Checks the request, prepares the 101, settles compression, sends, and then hands the websocket
// over. Until Send nothing leaves, so the window check can still turn the prepared 101 into a 400.
void RequestHandler::HandleWebsocketRequest(const HttpServerRequest& request, HttpServerResponse& response)
{
    WebsocketHandler websocket_handler;
    {
        std::lock_guard lock(m_fields_lock);
        websocket_handler = m_websocket_handler;
    }
    if (!request.IsUpgradable() || !websocket_handler) {
        if (!websocket_handler) {
            m_logger.LogWarn() << "Websocket upgrade refused: no event channel registry";
        }
        RejectUpgrade(response);
        return;
    }
    const std::string key = request.GetField(net::HttpHeader::sWebsocketKey);
    response.SetStatus(101);
    response.SetReason("Switching Protocol");
    response.SetTransportField(net::HttpHeader::sUpgrade, "websocket");
    response.SetTransportField(net::HttpHeader::sConnection, "Upgrade");
    response.SetTransportField(net::HttpHeader::sWebsocketAccept, GetAcceptKey(key + kWebsocketGuid));
    response.SetField(net::HttpHeader::sServer, Banner());

    net::Websocket::Properties properties;
    properties.is_client = false;
    // Null when the connection is gone or is no BufferedConnection. The exception below ends in
    // Handle, which reports kConnectionClosed; no reply is tried.
    const auto connection = std::dynamic_pointer_cast<net::BufferedConnection>(request.GetConnection().lock());
    if (!connection) {
        throw NetworkException("Disconnected", NetworkErrorCode::kConnectionClosed);
    }
    NegotiateDeflate(properties, request.HasField(net::HttpHeader::sWebsocketExtensions)
                                     ? request.GetField(net::HttpHeader::sWebsocketExtensions)
                                     : std::string());
    // Window sizes are powers of two, from 9 for 512 bytes up to 15 for 32768. The 0 that
    // NegotiateDeflate stores for an overlong number fails here; with deflate off the defaults are
    // tested.
    const auto valid = [](std::int32_t bits) { return bits >= 9 && bits <= 15; };
    if (!valid(properties.server_max_window_bits) || !valid(properties.client_max_window_bits)) {
        response.SetStatus(400);
        response.SetReason("Bad Request");
        response.SetTransportField(net::HttpHeader::sConnection, "close");
        response.Send(std::string()).get();
        Report(make_error_code(NetworkErrorCode::kBadMessage));
        return;
    }
    properties.compression_threshold = m_compression_limit;
    if (properties.deflate) {
        // Tells the client what was agreed. A window of 15 is what a peer assumes when none is
        // named (RFC 7692), so it is left out, and a takeover flag is named only when off: server
        // bits of 10 with client takeover off give "permessage-deflate; server_max_window_bits=10;
        // client_no_context_takeover".
        std::string answer = "permessage-deflate";
        if (properties.server_max_window_bits != 15) {
            answer += "; server_max_window_bits=" + std::to_string(properties.server_max_window_bits);
        }
        if (properties.client_max_window_bits != 15) {
            answer += "; client_max_window_bits=" + std::to_string(properties.client_max_window_bits);
        }
        if (!properties.server_context_takeover) {
            answer += "; server_no_context_takeover";
        }
        if (!properties.client_context_takeover) {
            answer += "; client_no_context_takeover";
        }
        response.SetTransportField(net::HttpHeader::sWebsocketExtensions, answer);
    }
    WebsocketSession session;
    session.media_type = request.GetMediaType();
    session.remote_address = connection->GetRemoteEndpoint();
    session.remote_port = connection->GetRemoteEndpointPort();
    session.server_id = m_server_id;
    session.error_callback = m_error_callback;
    // The 101 leaves before the websocket reads or writes a frame.
    response.Send(std::string()).get();
    session.websocket = net::Websocket::Make(connection, properties);
    websocket_handler(std::move(session));
}

// Encodes the 20 raw digest bytes, not their hex form, so the key always has 28 characters.
// create_or_throw throws when Botan was built without SHA-1.
std::string RequestHandler::GetAcceptKey(const std::string& text)
{
    const auto sha1 = Botan::HashFunction::create_or_throw("SHA-160");
    sha1->update(text);
    const auto digest = sha1->final();
    return util::Base64::Encode(std::string(digest.begin(), digest.end()));
}

// Reads the offer by plain substring search, so all extensions and parameters in the header are
// taken as one text. What the offer does not mention keeps the value Properties came with: a bare
// "client_max_window_bits", which clients may send, has no digits and changes nothing.
void RequestHandler::NegotiateDeflate(net::Websocket::Properties& properties, const std::string& offer)
{
    if (offer.empty() || offer.find("permessage-deflate") == std::string::npos) {
        properties.deflate = false;
        return;
    }
    properties.deflate = true;
    // The first "<name>=<digits>" anywhere in the offer. A window size of
    // more digits than a window can have is left out of range, so the
    // handshake is refused instead of throwing.
    const auto read_bits = [&offer](const std::string& name, std::int32_t& bits) {
        const std::string pattern = name + "=";
        for (std::size_t at = offer.find(pattern); at != std::string::npos; at = offer.find(pattern, at + 1)) {
            std::size_t end = at + pattern.size();
            while (end < offer.size() && offer[end] >= '0' && offer[end] <= '9') {
                ++end;
            }
            const std::size_t digits = end - at - pattern.size();
            if (digits == 0) {
                continue;
            }
            // At most three digits reach stoi, so it cannot overflow. "10" gives 10, "999" gives
            // 999 and "1000" gives 0; the last two are out of range for HandleWebsocketRequest.
            bits = digits > 3 ? 0 : static_cast<std::int32_t>(std::stoi(offer.substr(at + pattern.size(), digits)));
            return;
        }
    };
    read_bits("server_max_window_bits", properties.server_max_window_bits);
    read_bits("client_max_window_bits", properties.client_max_window_bits);
    if (offer.find("server_no_context_takeover") != std::string::npos) {
        properties.server_context_takeover = false;
    }
    if (offer.find("client_no_context_takeover") != std::string::npos) {
        properties.client_context_takeover = false;
    }
}

} // namespace ara::rest::impl
