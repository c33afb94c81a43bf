#include "http_server_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ara/rest/error_code.h"
#include "ara/rest/net/http_header.h"
#include "ara/rest/util/string_util.h"
#include "ara/rest/util/same_text.h"
#include "message_framing.h"
#include "request_body_error.h"
#include "stream_buffer.h"
#include "websocket_upgrade.h"

namespace ara::rest::impl {
namespace {

const std::string kExpectField = "Expect";

// "Host" in any case, counted in every request's fields: four letters, each
// with the case bit set in lower case, so setting that bit in every byte
// of a name turns exactly the spellings of "Host" into "host".
bool is_host_name(std::string_view name)
{
    if (name.size() != 4) {
        return false;
    }
    std::uint32_t word;
    std::uint32_t host;
    std::memcpy(&word, name.data(), sizeof word);
    std::memcpy(&host, "host", sizeof host);
    return (word | 0x20202020U) == host;
}

// The head of the error replies the connection sends itself.
const net::HttpRequest& dummy_head()
{
    static const net::HttpRequest head("GET", "/", "HTTP/1.1", GetDefaultAllocator());
    return head;
}

// One look-up, and the list read in place.
bool lists_connection_option(const Header& header, std::string_view option)
{
    // Most requests and replies have no Connection field: the test alone
    // costs less than a search that copies the name and hands back a range.
    if (!header.HasField(net::HttpHeader::sConnection)) {
        return false;
    }
    const auto field = header.FindField(net::HttpHeader::sConnection);
    if (field == header.GetFields().end()) {
        return false;
    }
    const std::string_view list = field->second;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        std::string_view token = list.substr(start, end - start);
        while (!token.empty() && blank(token.front())) {
            token.remove_prefix(1);
        }
        while (!token.empty() && blank(token.back())) {
            token.remove_suffix(1);
        }
        if (token.size() == option.size() &&
            std::equal(token.begin(), token.end(), option.begin(), [](char a, char b) {
                const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; };
                return upper(a) == upper(b);
            })) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The same for a request, which may know it has no Connection field.
bool lists_request_option(const HttpServerRequest& request, std::string_view option)
{
    return !request.Lacks(HttpServerRequest::Asked::kConnection) && lists_connection_option(request, option);
}

void set_tcp_option(int fd, int option, int value, const char* failure, const util::Logger& logger)
{
    if (::setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value) != 0) {
        logger.LogError() << failure;
    }
}

} // namespace

std::shared_ptr<HttpServerConnection> HttpServerConnection::Make(net::ConnectionManager& manager,
                                                                 ErrorHandler error_handler)
{
    return MakeSharedPointer<HttpServerConnection>(manager, std::move(error_handler));
}

HttpServerConnection::HttpServerConnection(net::ConnectionManager& manager, ErrorHandler error_handler)
    : CryptoConnection(manager),
      m_logger("HTTP_SERVER_CONNECTION"),
      m_reader(manager.GetAllocator()),
      m_parser(m_reader),
      m_error_handler(std::move(error_handler)),
      m_binding(""),
      m_drain_timer(manager.GetIoService()),
      m_body_timer(manager.GetIoService())
{
    m_reader.version.reserve(net::kVersionLength);
    // A head that lies whole in the bytes read is taken in place: its texts
    // are read from the input buffer before the next read reuses it.
    m_parser.TakeInPlace(true);
    m_logger.LogDebug() << "Constructed";
}

// Nothing to leave: the manager holds a strong reference until Close, so a
// connection that is being destroyed is no longer in it; the socket closes
// with the base.
HttpServerConnection::~HttpServerConnection()
{
    DropRequest();
    m_logger.LogDebug() << "Destructed";
}

void HttpServerConnection::NotifyErrorHandler(const std::error_code& error)
{
    if (m_error_handler) {
        m_error_handler(error);
    }
}

void HttpServerConnection::Configure(const config::Configuration& configuration)
{
    CryptoConnection::Configure(configuration);
    m_chunk_decoder.SetMaxChunkSize(configuration.GetMaxChunkSize());
    m_keep_alive = configuration.IsKeepAlive();
    m_keep_alive_max = configuration.GetKeepAliveMax();
    std::error_code error;
    GetSocket().non_blocking(true, error);
    if (error) {
        throw std::system_error(error, "non_blocking");
    }
    // The server's one run thread serves every connection; a client that
    // waits for each reply leaves the socket drained.
    SetReadWaitsWhenDrained(true);
    GetSocket().set_option(asio::socket_base::keep_alive(true), error);
    if (error) {
        throw std::system_error(error, "set_option");
    }
    const int fd = GetSocket().native_handle();
    set_tcp_option(fd, TCP_KEEPCNT, 5, "Failed to set TCP_KEEPCNT", m_logger);
    set_tcp_option(fd, TCP_KEEPIDLE, 9, "Failed to set TCP_KEEPIDLE", m_logger);
    set_tcp_option(fd, TCP_KEEPINTVL, 1, "Failed to set TCP_KEEPINTVL", m_logger);
    set_tcp_option(fd, TCP_USER_TIMEOUT, 15000, "Failed to set TCP_USER_TIMEOUT", m_logger);
}

crypto::ChannelPointer HttpServerConnection::MakeChannel(const crypto::ChannelFactory& factory)
{
    return factory.MakeServer(GetBinding(), GetRemoteBinding(), weak_from_this());
}

void HttpServerConnection::SetBinding(const config::Binding& binding)
{
    m_binding = binding;
}

void HttpServerConnection::Accept(const RequestHandler& handler)
{
    m_request_handler = handler;
    AwaitHead();
    AsyncReceive();
}

void HttpServerConnection::AwaitHead(bool restart_time_out)
{
    m_head_since = std::chrono::steady_clock::now();
    m_request_bytes = 0;
    // A cancel takes the event loop's timer lock: only for a timer set.
    if (m_body_timer_set) {
        m_body_timer.cancel();
        m_body_timer_set = false;
    }
    SetTimeOutRestartedByReads(false);
    if (restart_time_out) {
        RestartTimeOut();
    }
}

void HttpServerConnection::AwaitBody(std::uint64_t length)
{
    const std::chrono::seconds timeout = GetTimeOut().count() > 0 ? GetTimeOut() : net::kDefaultSendTimeout;
    const std::chrono::seconds transfer(static_cast<std::int64_t>((length + kMinimumBodyRate - 1) / kMinimumBodyRate));
    m_body_timer.expires_at(m_head_since + timeout + transfer);
    m_body_timer_set = true;
    m_body_timer.async_wait([weak = GetWeakPointer()](const std::error_code& error) {
        if (error) {
            return;
        }
        if (auto self = weak.lock()) {
            self->OnBodyDeadline();
        }
    });
}

void HttpServerConnection::OnBodyDeadline()
{
    if ((m_state != State::kBody && m_state != State::kChunked) || m_draining || !IsOpen()) {
        return;
    }
    m_logger.LogWarn() << "Request body not received in time on" << ToString() << ", closing";
    m_draining = true;
    m_state = State::kClosing;
    DropRequest();
    try {
        SendErrorResponse("Request Timeout", 408);
    } catch (const std::exception& error) {
        m_logger.LogWarn() << "Cannot send the error response 408, details:" << error.what();
    }
    NotifyErrorHandler(make_error_code(NetworkErrorCode::kBadMessage));
    // The read in progress is cancelled with the rest; the answer still
    // leaves within the outbox's bounds.
    Close();
    CloseSocketWhenSent();
}

bool HttpServerConnection::GetProgress(Progress& progress) const
{
    if (m_draining || GetQueuedBytes() > 0) {
        return false;
    }
    switch (m_state) {
    case State::kHead:
    case State::kBody:
    case State::kChunked:
        progress.since = m_head_since;
        progress.received = m_request_bytes;
        return true;
    case State::kUpgrade:
        progress.since = GetUnresponsiveSince();
        progress.received = 0;
        return progress.since != std::chrono::steady_clock::time_point{};
    case State::kClosing:
    case State::kDraining:
        break;
    }
    return false;
}

std::weak_ptr<HttpServerConnection> HttpServerConnection::GetWeakPointer()
{
    return std::static_pointer_cast<HttpServerConnection>(shared_from_this());
}

void HttpServerConnection::AsyncReceive()
{
    // Every read and request passes here: a line nobody takes is not made.
    if (m_logger.IsDebugEnabled()) {
        m_logger.LogDebug() << "Waiting for data";
    }
    // The connection's reads call this only while their completion holds
    // the connection, so it needs no reference of its own (and fits the
    // function without an allocation per read).
    ReadSome([this](std::size_t count) {
        if (count == 0) {
            AsyncReceive();
        } else {
            ProcessReceived(count);
        }
    });
}

void HttpServerConnection::ProcessReceived(std::size_t count)
{
    m_pending += count;
    m_request_bytes += count;
    if (m_logger.IsVerboseEnabled()) {
        m_logger.LogVerbose() << "Received" << static_cast<std::uint64_t>(count) << "bytes";
    }
    if (m_state == State::kDraining) {
        Drain();
        return;
    }
    if (ExecuteState()) {
        ReadOnceSent();
    }
}

// A client that does not read its replies gets no further request read or
// parsed: at most one reply per connection waits in the outbox.
void HttpServerConnection::ReadOnceSent()
{
    if (GetQueuedBytes() == 0) {
        AsyncReceive();
        return;
    }
    WhenSent([weak = GetWeakPointer()] {
        auto self = weak.lock();
        if (self && self->ExecuteState()) {
            self->ReadOnceSent();
        }
    });
}

bool HttpServerConnection::ExecuteState()
{
    try {
        for (;;) {
            bool go_on = false;
            switch (m_state) {
            case State::kHead:
                go_on = ParseHeader();
                break;
            case State::kBody:
                go_on = ParseRawBody();
                break;
            case State::kChunked:
                go_on = ParseChunkedBody();
                break;
            case State::kUpgrade:
                CallRequestHandler();
                // After a 101 the websocket reads the connection; an upgrade
                // the handler refused ends it.
                if (!(m_request && m_request->IsUpgradable() && !m_reply_closes)) {
                    BeginDrain();
                }
                return false;
            case State::kClosing:
            case State::kDraining:
                BeginDrain();
                return false;
            }
            if (!go_on) {
                return true;
            }
            if (m_state == State::kHead && GetQueuedBytes() > 0) {
                // A pipelined request waits until the reply before it left.
                return true;
            }
        }
    } catch (const std::exception& error) {
        m_logger.LogError() << "Request handling failed on" << ToString() << ", details:" << error.what();
        NotifyErrorHandler(make_error_code(GenericErrorCode::kUnknownError));
        if (!m_answered) {
            try {
                SendErrorResponse("Bad Request", 400);
            } catch (const std::exception& failure) {
                m_logger.LogWarn() << "Cannot send the error response, details:" << failure.what();
            }
        }
        BeginDrain();
        return false;
    }
}

bool HttpServerConnection::ParseHeader()
{
    std::streambuf* input = GetInputStream().rdbuf();
    std::uint16_t result = 0;
    if (auto* buffer = AsStreamBuffer(input)) {
        // The received bytes lie in one block: read them in place and take
        // what the parser used at once.
        const auto block = buffer->data();
        const char* bytes = static_cast<const char*>(block.data());
        std::size_t used = 0;
        result = m_parser.Accept(bytes, block.size(), used);
        buffer->consume(used);
        m_head_bytes += used;
    } else {
        while (input->in_avail() > 0) {
            const int c = input->sbumpc();
            ++m_head_bytes;
            result = m_parser.Accept(static_cast<char>(c));
            if (result != 0) {
                break;
            }
        }
    }
    m_pending -= std::min(m_pending, m_head_bytes);
    m_head_bytes = 0;
    if (result == 0) {
        return false;
    }
    if (result == 200) {
        return ChangeState();
    }
    if (result == 414) {
        Refuse("URI Too Long", 414);
    } else if (result == 431) {
        Refuse("Request Header Fields Too Large", 431);
    } else {
        Refuse("Bad Request", 400);
    }
    return true;
}

void HttpServerConnection::CreateRequestObject()
{
    // The head's fields are not read after this: the request takes them.
    if (m_request && HttpServerResponse::Reclaim(m_response, m_request)) {
        try {
            m_request->Reuse(m_reader);
        } catch (...) {
            DropRequest();
            throw;
        }
        if (m_response) {
            m_response->Reuse();
        }
    } else {
        m_response.reset();
        m_request.reset();
        m_request = MakePointer<HttpServerRequest>(GetConnectionManager().GetAllocator(), m_reader,
                                                   std::weak_ptr<net::Connection>(std::static_pointer_cast<net::Connection>(
                                                       shared_from_this())));
    }
    ++m_request_count;
}

HttpServerResponse& HttpServerConnection::MakeResponse()
{
    m_response = MakePointer<HttpServerResponse>(GetConnectionManager().GetAllocator(), *m_request);
    return *m_response;
}

void HttpServerConnection::DropRequest()
{
    if (HttpServerResponse::Reclaim(m_response, m_request)) {
        m_response.reset();
        m_request.reset();
    }
}

bool HttpServerConnection::ChangeState()
{
    // "HTTP/" and a digit: only major version 1 is spoken here.
    const std::string_view version = m_reader.Version();
    if (version.size() < 6 || version[5] != '1') {
        Refuse("HTTP Version Not Supported", 505);
        return true;
    }
    std::size_t hosts = 0;
    m_reader.ForEachField([&hosts](std::string_view name, std::string_view) { hosts += is_host_name(name) ? 1 : 0; });
    if (hosts > 1) {
        m_logger.LogWarn() << "Refusing a request with" << static_cast<std::uint64_t>(hosts) << "Host fields on"
                           << ToString();
        Refuse("Bad Request", 400);
        return true;
    }
    const Framing framing = ReadFraming(m_reader, kMaxRequestBodySize);
    m_http10 = util::SameText(version, "HTTP/1.0");
    CreateRequestObject();
    if (framing.refusal != 0) {
        m_logger.LogWarn() << "Refusing the framing of a request on" << ToString();
        Refuse(framing.refusal == 413 ? "Payload too large" : "Bad Request", framing.refusal);
        return true;
    }
    m_expects_continue = false;
    if (m_request->HasAsked(HttpServerRequest::Asked::kExpect, kExpectField)) {
        if (!util::StringUtil::CiCompare(m_request->GetField(kExpectField), "100-continue")) {
            Refuse("Expectation Failed", 417);
            return true;
        }
        m_expects_continue = !m_http10;
    }
    // A body (and a websocket) is read with the idle time-out again.
    SetTimeOutRestartedByReads(true);
    const bool upgrade = framing.kind == Framing::Kind::kNone &&
                         !m_request->Lacks(HttpServerRequest::Asked::kUpgrade) &&
                         IsCompleteWebsocketUpgrade(*m_request);
    // A request without a body is answered before the loop runs again, and
    // every send of that answer (the error reply of a failed step as well)
    // restarts the time-out itself.
    if (upgrade || framing.kind != Framing::Kind::kNone) {
        RestartTimeOut();
    }
    if (upgrade) {
        m_request->SetUpgradable(true);
        m_state = State::kUpgrade;
        return true;
    }
    switch (framing.kind) {
    case Framing::Kind::kChunked:
        m_state = State::kChunked;
        AwaitBody(kMaxRequestBodySize);
        m_logger.LogDebug() << "Found Transfer-Encoding header";
        if (m_expects_continue && m_pending == 0) {
            SendContinue();
        }
        return true;
    case Framing::Kind::kLength:
        m_state = State::kBody;
        m_content_length = framing.length;
        AwaitBody(m_content_length);
        m_logger.LogDebug() << "Found Content-Length header with size" << m_content_length;
        if (m_expects_continue && m_content_length > 0 && m_pending < m_content_length) {
            SendContinue();
        }
        return true;
    case Framing::Kind::kNone:
        break;
    }
    CallRequestHandler();
    return ResetStateForNextRequest();
}

void HttpServerConnection::SendContinue()
{
    GetOutputStream() << "HTTP/1.1 100 Continue\r\n\r\n";
    Send();
    m_expects_continue = false;
}

bool HttpServerConnection::ParseRawBody()
{
    if (m_pending < m_content_length) {
        return false;
    }
    m_logger.LogDebug() << "Payload fully received, payload size" << m_content_length;
    if (m_content_length != 0) {
        std::streambuf* input = GetInputStream().rdbuf();
        std::ostream& payload = m_request->GetPayloadStream();
        std::array<char, 16384> block;
        std::uint64_t left = m_content_length;
        while (left > 0) {
            const auto got = input->sgetn(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size())));
            if (got <= 0) {
                throw std::length_error("Request body shorter than received");
            }
            payload.write(block.data(), got);
            left -= static_cast<std::uint64_t>(got);
        }
        m_pending -= m_content_length;
    }
    CallRequestHandler();
    return ResetStateForNextRequest();
}

bool HttpServerConnection::ParseChunkedBody()
{
    std::istream& input = GetInputStream();
    input.clear();
    const std::size_t taken = m_chunk_decoder.Decode(input, m_request->GetPayloadStream());
    m_pending -= std::min<std::uint64_t>(m_pending, taken);
    if (m_chunk_decoder.Failed()) {
        Refuse("Cannot decode chunked request body", 400);
        return true;
    }
    const std::size_t size = m_request->GetReceivedPayloadSize();
    if (size > kMaxRequestBodySize) {
        Refuse("Payload too large", 413);
        return true;
    }
    if (!m_chunk_decoder.FinalChunkDecoded()) {
        return false;
    }
    m_content_length = size;
    m_logger.LogVerbose() << "Decoded chunked encoded HTTP request, body size is" << static_cast<std::uint64_t>(size);
    m_request->EraseField("Transfer-Encoding");
    m_request->Set(net::HttpHeader::sContentLength, std::to_string(size));
    CallRequestHandler();
    return ResetStateForNextRequest();
}

bool HttpServerConnection::IsMaxRequestReached() const
{
    return m_keep_alive_max != 0 && m_request_count >= m_keep_alive_max;
}

void HttpServerConnection::CallRequestHandler()
{
    HttpServerResponse& response = ResponseForRequest();
    const bool http10_keeps = m_http10 && lists_request_option(*m_request, "keep-alive");
    if (m_state != State::kUpgrade && (!m_keep_alive || IsMaxRequestReached() || (m_http10 && !http10_keeps))) {
        response.SetTransportField(net::HttpHeader::sConnection, "close");
    } else if (m_http10) {
        // An HTTP/1.0 client keeps the connection only when told so.
        response.SetTransportField(net::HttpHeader::sConnection, "keep-alive");
    }
    m_answered = false;
    m_reply_closes = false;
    try {
        m_request_handler(*m_request, response);
        // A handler that answered nothing still owes the client a reply.
        if (!response.IsSent() && m_state != State::kUpgrade) {
            response.Send(std::string()).get();
        }
    } catch (...) {
        m_answered = response.IsSent();
        throw;
    }
    m_reply_closes = response.HasConnectionField() && lists_connection_option(response, "close");
    if (m_state == State::kUpgrade && response.GetStatus() != 101) {
        m_reply_closes = true;
    }
}

bool HttpServerConnection::ResetStateForNextRequest()
{
    // Whether the connection ends here, told apart once; the reason and its
    // log line out of line.
    if (lists_request_option(*m_request, "close") || !m_keep_alive || IsMaxRequestReached() || m_reply_closes) {
        CloseAfterRequest();
        return true;
    }
    m_parser.Reset();
    m_head_bytes = 0;
    m_chunk_decoder.Reset();
    // A request without a body and its reply serve the next request; one
    // with a body lets it go now rather than hold it while the connection
    // waits.
    if (m_request->GetReceivedPayloadSize() > 0) {
        DropRequest();
    }
    m_state = State::kHead;
    m_content_length = 0;
    m_expects_continue = false;
    // The reply's send restarted the time-out as it left: the head's wait
    // runs from there.
    AwaitHead(!(m_response && m_response->IsSent()));
    return m_pending > 0;
}

void HttpServerConnection::CloseAfterRequest()
{
    if (lists_request_option(*m_request, "close")) {
        m_logger.LogDebug() << "Closing connection" << ToString() << "by client request";
    } else if (!m_keep_alive) {
        m_logger.LogDebug() << "Closing connection" << ToString() << "keep-alive not enabled";
    } else if (IsMaxRequestReached()) {
        m_logger.LogInfo() << "Closing connection" << ToString() << "max requests has been reached, value:"
                           << m_keep_alive_max;
    } else {
        m_logger.LogDebug() << "Closing connection" << ToString() << "after a reply that closes it";
    }
    m_state = State::kClosing;
}

void HttpServerConnection::Refuse(const std::string& reason, std::uint16_t status)
{
    try {
        SendErrorResponse(reason, status);
    } catch (const std::exception& error) {
        m_logger.LogWarn() << "Cannot send the error response" << status << ", details:" << error.what();
    }
    NotifyErrorHandler(make_error_code(NetworkErrorCode::kBadMessage));
    m_state = State::kDraining;
}

void HttpServerConnection::SendErrorResponse(const std::string& reason, std::uint16_t status)
{
    HttpServerRequest request(dummy_head(), std::static_pointer_cast<net::Connection>(shared_from_this()));
    HttpServerResponse response(request);
    response.SetStatus(status);
    response.SetReason(reason);
    response.SetTransportField(net::HttpHeader::sConnection, "close");
    response.Send(std::string()).get();
}

void HttpServerConnection::BeginDrain()
{
    if (m_draining) {
        return;
    }
    m_draining = true;
    m_state = State::kDraining;
    DropRequest();
    m_body_timer.cancel();
    if (HasChannel()) {
        InitiateClose();
        return;
    }
    // The sending side is shut only after the answer left the outbox.
    WhenSent([weak = GetWeakPointer()] {
        if (auto self = weak.lock()) {
            self->ShutdownAndDrain();
        }
    });
}

void HttpServerConnection::ShutdownAndDrain()
{
    std::error_code error;
    GetSocket().shutdown(asio::socket_base::shutdown_send, error);
    if (error) {
        FinishDrain();
        return;
    }
    m_drain_deadline = std::chrono::steady_clock::now() + kDrainTime;
    m_drain_timer.expires_after(kDrainTime);
    m_drain_timer.async_wait([weak = GetWeakPointer()](const std::error_code& error) {
        if (error) {
            return;
        }
        if (auto self = weak.lock()) {
            self->FinishDrain();
        }
    });
    Drain();
}

void HttpServerConnection::Drain()
{
    if (auto* input = AsStreamBuffer(GetInputStream().rdbuf())) {
        m_drained += input->size();
        input->consume(input->size());
    }
    m_pending = 0;
    if (m_drained > kDrainBytes || std::chrono::steady_clock::now() >= m_drain_deadline) {
        FinishDrain();
        return;
    }
    AsyncReceive();
}

void HttpServerConnection::FinishDrain()
{
    m_drain_timer.cancel();
    m_body_timer.cancel();
    Close();
    CloseSocket();
}

} // namespace ara::rest::impl
