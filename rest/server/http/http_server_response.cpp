#include "http_server_response.h"

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <sstream>
#include <string_view>
#include <typeinfo>

#include "accept_encoding.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/buffered_connection.h"
#include "ara/rest/net/http_header.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/serialize/json_serializer.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/util/string_util.h"
#include "etag.h"
#include "media_type.h"
#include "payload_coding.h"
#include "stream_buffer.h"

namespace ara::rest::impl {
namespace {

// The kept head's storage beyond which it is given back after the write.
constexpr std::size_t kKeptHeadSize = 1024;
// The bodies up to this size whose tag is kept for the next reply.
constexpr std::size_t kTaggedBodySize = 256;

const std::string kContentTypeField = "Content-Type";
const std::string kOctetStreamType = "application/octet-stream";

// "HTTP/1.1 <status> <reason>\r\n" of each status the table knows, with
// the table's reason, made once: nearly every reply starts with one. Never
// destroyed, as the table itself: replies are written until a server ends,
// which may come after exit() has begun to destroy statics.
const std::string& table_status_line(std::uint16_t status)
{
    static const std::array<std::string, 500>& lines = *new std::array<std::string, 500>([] {
        std::array<std::string, 500> made;
        for (const auto& [code, reason] : GetStatusMap()) {
            if (code >= 100 && code < 600) {
                made[code - 100] = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
            }
        }
        return made;
    }());
    static const std::string none;
    return status >= 100 && status < 600 ? lines[status - 100] : none;
}

bool is_credential_field(const std::string& name)
{
    return util::StringUtil::CiCompare(name, "Authorization") ||
           util::StringUtil::CiCompare(name, "Proxy-Authorization") ||
           util::StringUtil::CiCompare(name, "Cookie") || util::StringUtil::CiCompare(name, "Cookie2");
}

// Drops whatever a failed write left in the output buffer, so that the next
// reply on this connection starts clean.
void discard_output(std::ostream& out)
{
    out.clear();
    if (auto* buffer = AsStreamBuffer(out.rdbuf())) {
        buffer->consume(buffer->size());
    }
}

} // namespace

HttpServerResponse::HttpServerResponse(HttpServerRequest& request)
    : ReplyHeader(200, LastingUri{request.GetUri()}), m_logger("HTTP_SERVER_RESPONSE"), m_request(request)
{
}

HttpServerResponse::~HttpServerResponse() = default;

HttpServerResponse::Sending::Sending(HttpServerResponse& response) : m_response(response)
{
    m_response.m_users.fetch_add(1, std::memory_order_acquire);
}

HttpServerResponse::Sending::~Sending()
{
    if (m_response.m_users.fetch_sub(1, std::memory_order_acq_rel) == (kAbandoned | 1U)) {
        // The connection moved on: this was the last send in it. Frees the
        // response and, with it, the request it answers.
        Pointer<HttpServerResponse> self = std::move(m_response.m_self);
    }
}

bool HttpServerResponse::Reclaim(Pointer<HttpServerResponse>& response, Pointer<HttpServerRequest>& request)
{
    HttpServerResponse* kept = response.get();
    if (kept == nullptr || kept->m_users.load(std::memory_order_acquire) == 0) {
        return true;
    }
    // Handed over before the mark: the send that sees the mark finds them.
    kept->m_kept_request = std::move(request);
    kept->m_self = std::move(response);
    if (kept->m_users.fetch_or(kAbandoned, std::memory_order_acq_rel) != 0) {
        return false;
    }
    // The send left meanwhile: ours again.
    kept->m_users.store(0, std::memory_order_relaxed);
    response = std::move(kept->m_self);
    request = std::move(kept->m_kept_request);
    return true;
}

void HttpServerResponse::Reuse()
{
    ResetReply(200);
    m_made = {};
    m_sent.store(false, std::memory_order_relaxed);
    m_transport_writes.store(0, std::memory_order_relaxed);
    m_own_coding = false;
    m_may_have_connection.store(false, std::memory_order_relaxed);
    m_may_have_coding.store(false, std::memory_order_relaxed);
}

void HttpServerResponse::Validate(const std::string& name) const
{
    // Noted before any test: a write that is then refused leaves the reply
    // as it was, and asking it once more costs only a search.
    NoteWrite(name);
    if (m_transport_writes.load(std::memory_order_relaxed) > 0) {
        return;
    }
    ReplyHeader::Validate(name);
}

void HttpServerResponse::NoteWriteOfLength(const std::string& name) const
{
    if (name.size() == net::HttpHeader::sConnection.size() &&
        util::StringUtil::CiCompare(name, net::HttpHeader::sConnection)) {
        m_may_have_connection.store(true, std::memory_order_release);
    } else if (name.size() == net::HttpHeader::sContentEncoding.size() &&
               util::StringUtil::CiCompare(name, net::HttpHeader::sContentEncoding)) {
        m_may_have_coding.store(true, std::memory_order_release);
    }
}

template <typename Op>
auto HttpServerResponse::AsTransport(Op&& write)
{
    m_transport_writes.fetch_add(1, std::memory_order_relaxed);
    try {
        auto result = write();
        m_transport_writes.fetch_sub(1, std::memory_order_relaxed);
        return result;
    } catch (...) {
        m_transport_writes.fetch_sub(1, std::memory_order_relaxed);
        throw;
    }
}

void HttpServerResponse::SetTransportField(const std::string& name, const std::string& value)
{
    AsTransport([&] {
        Set(name, value);
        return true;
    });
}

void HttpServerResponse::SetTransportField(const std::string& name, std::string&& value)
{
    AsTransport([&] {
        SetOwnedValue(name, std::move(value));
        return true;
    });
}

void HttpServerResponse::MakeTag(std::string_view body, Made& tag)
{
    static_assert(sizeof tag.text >= kEtagMaxLength);
    // The body of the reply before again (a resource asked for again and
    // again, mostly): its tag again, without the hash.
    if (body.size() <= kTaggedBodySize) {
        if (m_tag.size != 0 && std::string_view(m_tagged_body) == body) {
            std::memcpy(tag.text, m_tag.text, sizeof tag.text);
            tag.size = m_tag.size;
            return;
        }
        tag.size = static_cast<std::uint8_t>(MakeEtag(body, tag.text));
        m_tagged_body.assign(body);
        std::memcpy(m_tag.text, tag.text, sizeof tag.text);
        m_tag.size = tag.size;
        return;
    }
    tag.size = static_cast<std::uint8_t>(MakeEtag(body, tag.text));
}

void HttpServerResponse::Make(std::size_t slot, const std::string& name, std::string_view text)
{
    Made& made = m_made[slot];
    made.name = &name;
    made.size = static_cast<std::uint8_t>(text.copy(made.text, sizeof made.text));
}

namespace {

constexpr std::size_t kKeptTextSize = 4096;

// A large text lets its storage go once its reply is written.
class KeptText {
public:
    explicit KeptText(std::string& text) : m_text(text) {}
    ~KeptText()
    {
        if (m_text.capacity() > kKeptTextSize) {
            std::string().swap(m_text);
        }
    }
    KeptText(const KeptText&) = delete;
    KeptText& operator=(const KeptText&) = delete;

private:
    std::string& m_text;
};

} // namespace

std::future<void> HttpServerResponse::Send(ObjectPointer&& object)
{
    const Sending sending(*this);
    if (!IsSent()) {
        const std::string& media_type = m_request.GetMediaType();
        // The registry keeps every default type it had, unchanged: the one
        // asked for here, and the one the negotiation shared.
        const bool registry_type = media_type.empty();
        const std::string& type =
            registry_type ? serialize::SerializerRegistry::Instance().GetDefaultEntry().mime_type : media_type;
        const bool lasting = registry_type || m_request.HasDefaultMediaType();
        // The type just set is the field's value: no search for it.
        serialize::Serializer* serializer =
            SetupContentType(type, lasting) ? SerializerFor(type) : GetSerializer();
        if (object && typeid(*serializer) == typeid(serialize::JSONSerializer)) {
            // The library's own JSON serializer writes into the text kept
            // from the reply before: no new text's storage per reply.
            serialize::impl::SerializeInto(m_json_text, *object);
            const KeptText kept(m_json_text);
            SendResponse(m_json_text);
        } else {
            const std::string text = serializer->Serialize(object);
            SendResponse(text);
        }
        MarkSent();
    }
    return MakeCompletedTask();
}

std::future<void> HttpServerResponse::Send(const ObjectPointer& object)
{
    const Sending sending(*this);
    if (!object) {
        return Send(std::string());
    }
    return Send(ogm::Copy(*object, GetDefaultAllocator()));
}

std::future<void> HttpServerResponse::Send(ArrayPointer&&)
{
    throw LogicException("not implemented");
}

std::future<void> HttpServerResponse::Send(const std::string& body)
{
    const Sending sending(*this);
    if (!IsSent()) {
        SetupContentType(kOctetStreamType, true);
        SendResponse(body);
        MarkSent();
    }
    return MakeCompletedTask();
}

void HttpServerResponse::SetRawMessage(bool)
{
    throw LogicException("not implemented");
}

std::future<void> HttpServerResponse::Redirect(const Uri& uri)
{
    const Sending sending(*this);
    SetStatus(307);
    SetField(net::HttpHeader::sLocation, uri.ToString(true));
    return Send(std::string());
}

bool HttpServerResponse::SetupContentType(const std::string& media_type, bool lasting)
{
    // The server's own field (the negotiated type or a fixed one): the
    // reserved-name test is for the application's fields, and the name is
    // a constant that passes the others. The test and the insert are one
    // search under one lock.
    if (!lasting || &media_type != m_checked_type) {
        if (net::HoldsLineBreakOrNul(media_type)) {
            throw InvalidArgumentException("Header: value of " + kContentTypeField + " holds CR, LF or NUL");
        }
        if (lasting) {
            m_checked_type = &media_type;
        }
    }
    return InsertCheckedField(kContentTypeField, media_type);
}

serialize::Serializer* HttpServerResponse::GetSerializer()
{
    // Read only: a changeable look-up would count as a change of the fields
    // and cost the kept head.
    const HttpServerResponse& self = *this;
    if (const auto field = self.FindField(kContentTypeField); field != self.GetFields().end()) {
        return SerializerFor(field->second);
    }
    throw SerializationException("Unsupported content-type set");
}

serialize::Serializer* HttpServerResponse::SerializerFor(const std::string& content_type) const
{
    // The registry's default type itself, with the serializer the registry
    // names for it: nothing to look up.
    if (&content_type == &m_request.GetMediaType() && m_request.HasDefaultMediaType()) {
        return m_request.GetSerializer();
    }
    // The type the response set itself is bare already: no copies.
    std::string bare;
    const std::string& media_type = IsBareMediaType(content_type) ? content_type : (bare = BareMediaType(content_type));
    // The negotiated type itself, with a serializer that takes it: the
    // negotiation had that answer from the registry for this very type (or
    // took the first serializer, which the registry names first for its
    // types too), and serializers change only at start-up and shut-down.
    if (serialize::Serializer* negotiated = m_request.GetSerializer();
        negotiated != nullptr && content_type == m_request.GetMediaType() && negotiated->Accept(media_type)) {
        return negotiated;
    }
    serialize::Serializer* serializer = serialize::SerializerRegistry::Instance().Get(media_type);
    // A type the negotiation answered with a serializer registered under
    // another name (text/plain served by the first serializer) keeps it.
    if (serializer == nullptr && m_request.GetSerializer() != nullptr &&
        media_type == BareMediaType(m_request.GetMediaType())) {
        serializer = m_request.GetSerializer();
    }
    if (serializer == nullptr) {
        throw SerializationException("Unsupported content-type set");
    }
    return serializer;
}

config::CompressionMode HttpServerResponse::GetAcceptedCompressionMode() const
{
    if (!m_request.HasAsked(HttpServerRequest::Asked::kAcceptEncoding, net::HttpHeader::sAcceptEncoding)) {
        return config::CompressionMode::kNone;
    }
    return ChooseContentCoding(m_request.GetField(net::HttpHeader::sAcceptEncoding));
}

const std::string& HttpServerResponse::EncodeBody(const net::Connection& connection, const std::string& body,
                                                  std::string& compressed)
{
    // A coding left by an earlier attempt of this send is ours to redo; one
    // the application set is its own: the body is already in it.
    if (m_own_coding) {
        EraseField(net::HttpHeader::sContentEncoding);
        m_own_coding = false;
    }
    if (HasContentEncodingField()) {
        return body;
    }
    const bool has_accept =
        m_request.HasAsked(HttpServerRequest::Asked::kAcceptEncoding, net::HttpHeader::sAcceptEncoding);
    // Without an Accept-Encoding nothing is compressed and nothing is said
    // about the coding.
    if (!has_accept || m_request.GetField(net::HttpHeader::sAcceptEncoding).empty()) {
        return body;
    }
    if (!body.empty() && body.size() >= connection.GetCompressionLimit() &&
        connection.GetCompressionMode() != config::CompressionMode::kNone) {
        switch (GetAcceptedCompressionMode()) {
        case config::CompressionMode::kGzip:
            m_logger.LogVerbose() << "Using gzip compression";
            SetField(net::HttpHeader::sContentEncoding, "gzip");
            m_own_coding = true;
            compressed = Compress(body, kGzipWindowBits);
            return compressed;
        case config::CompressionMode::kDeflate:
            m_logger.LogVerbose() << "Using Deflate compression";
            SetField(net::HttpHeader::sContentEncoding, "deflate");
            m_own_coding = true;
            compressed = Compress(body, kDeflateWindowBits);
            return compressed;
        default:
            break;
        }
    }
    SetField(net::HttpHeader::sContentEncoding, "identity");
    m_own_coding = true;
    return body;
}

std::string HttpServerResponse::GenerateHash(const std::string& body) const
{
    return MakeEtag(body);
}

bool HttpServerResponse::Write(net::Connection& connection, const std::string& body)
{
    // Made afresh by every attempt.
    m_made = {};
    // 1xx and 204 replies have no body and announce none (RFC 7230 section
    // 3.3.2): a client must not wait for one.
    const std::uint16_t status = GetStatus();
    if (status < 200 || status == 204) {
        EraseField(kContentTypeField);
        std::ostream& out = connection.GetOutputStream();
        out.clear();
        out << ToString();
        if (!out) {
            discard_output(out);
            throw NetworkException("Reply does not fit the output buffer", NetworkErrorCode::kBadMessage);
        }
        m_logger.LogVerbose() << "Response sent to" << connection.ToString() << ": status" << status;
        return false;
    }
    std::string compressed;
    const std::string& encoded = EncodeBody(connection, body, compressed);
    // The made fields' texts written in place.
    Made& length = m_made[0];
    length.name = &net::HttpHeader::sContentLength;
    length.size = static_cast<std::uint8_t>(
        std::to_chars(length.text, length.text + sizeof length.text, encoded.size()).ptr - length.text);
    bool with_body = !encoded.empty() && m_request.GetMethod() != RequestMethod::kHead;
    if (!body.empty() && connection.IsCaching()) {
        Made& etag = m_made[1];
        etag.name = &net::HttpHeader::sETag;
        MakeTag(body, etag);
        // Most requests name no tag: no call to look for one.
        const bool unchanged = !encoded.empty() && !m_request.Lacks(HttpServerRequest::Asked::kIfNoneMatch) &&
                               m_request.IsEtagMatch(etag.Text());
        if (unchanged) {
            Make(0, net::HttpHeader::sContentLength, "0");
            SetStatus(304);
            with_body = false;
        }
    }
    const bool verbose = m_logger.IsVerboseEnabled();
    std::ostream* stream = nullptr;
    std::string head;
    if (verbose) {
        stream = &connection.GetOutputStream();
        stream->clear();
        head = ToString();
        *stream << head;
        if (with_body) {
            stream->write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
        }
    } else {
        std::array<std::string_view, kHeadPieces> pieces;
        const std::size_t count = HeadPieces(with_body ? std::string_view(encoded) : std::string_view(), pieces);
        // Straight from the kept head, its made values and the body to the
        // socket: no copy of them all into the connection's buffer first.
        const bool sent = connection.SendPieces(pieces.data(), count);
        if (!sent) {
            stream = &connection.GetOutputStream();
            stream->clear();
            WriteHead(*stream, pieces, count);
        }
        ReleaseLargeHead();
        if (sent) {
            return true;
        }
    }
    std::ostream& out = *stream;
    if (!out) {
        discard_output(out);
        throw NetworkException("Reply does not fit the output buffer", NetworkErrorCode::kBadMessage);
    }
    if (verbose) {
        m_logger.LogVerbose() << "Response sent to" << connection.ToString() << ": status" << GetStatus()
                              << ", payload size" << static_cast<std::uint64_t>(encoded.size()) << "bytes";
        m_logger.LogVerbose() << "Response details:\n\n" << head;
        if (m_request.GetMethod() != RequestMethod::kHead) {
            m_logger.LogVerbose() << encoded << "\n";
        }
    }
    return false;
}

std::string HttpServerResponse::TraceEcho() const
{
    std::ostringstream out;
    out << m_request.GetMethod() << ' ' << m_request.GetUri() << " HTTP/1.1\r\n";
    for (const auto& [name, value] : m_request.GetFields()) {
        if (!is_credential_field(name)) {
            out << name << ": " << value << "\r\n";
        }
    }
    out << "\r\n";
    return out.str();
}

void HttpServerResponse::WriteTrace(net::Connection& connection, const std::string& body)
{
    const std::string text = body.empty() ? TraceEcho() : body;
    SetField(kContentTypeField, "message/http");
    SetTransportField(net::HttpHeader::sContentLength, std::to_string(text.size()));
    std::ostream& out = connection.GetOutputStream();
    out.clear();
    const std::string head = ToString();
    out << head << text;
    if (!out) {
        discard_output(out);
        throw NetworkException("Reply does not fit the output buffer", NetworkErrorCode::kBadMessage);
    }
    if (m_logger.IsVerboseEnabled()) {
        m_logger.LogVerbose() << "Response:\n\n" << head << text << "\n";
    }
}

void HttpServerResponse::SendResponse(const std::string& body)
{
    const std::shared_ptr<net::Connection> connection = m_request.GetConnection().lock();
    if (!connection) {
        throw NetworkException("Disconnected", NetworkErrorCode::kConnectionClosed);
    }
    if (m_request.GetMethod() == RequestMethod::kTrace) {
        WriteTrace(*connection, body);
    } else if (Write(*connection, body)) {
        return;
    }
    connection->Send();
}

std::future<void> HttpServerResponse::MakeCompletedTask() const
{
    // Its shared state and result from the REST allocator, whose blocks a
    // thread takes again for the next reply, instead of two heap blocks per
    // send.
    std::promise<void> promise(std::allocator_arg, StdAllocator<char>(NewDeleteAllocator()));
    promise.set_value();
    return promise.get_future();
}

template <typename Each>
void HttpServerResponse::WalkFields(Each&& each) const
{
    const auto fields = GetFields();
    const Header::KeyComparator before;
    std::size_t made = 0;
    // The made fields up to `name` (all with null); true when one of them
    // takes the place of the stored field of that name.
    const auto made_up_to = [&](const std::string* name) {
        for (; made < m_made.size(); ++made) {
            const Made& field = m_made[made];
            if (field.name == nullptr) {
                continue;
            }
            if (name != nullptr && before(*name, *field.name)) {
                return false;
            }
            each(std::string_view(*field.name), field.Text());
            if (name != nullptr && !before(*field.name, *name)) {
                ++made;
                return true;
            }
        }
        return false;
    };
    for (const auto& [name, value] : fields) {
        if (!made_up_to(&name)) {
            each(std::string_view(name), std::string_view(value));
        }
    }
    made_up_to(nullptr);
}

std::size_t HttpServerResponse::StatusLine(char* line) const
{
    char* at = line;
    const auto put = [&at](std::string_view piece) {
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    };
    put("HTTP/1.1 ");
    at = std::to_chars(at, at + 5, GetStatus()).ptr;
    put(" ");
    return static_cast<std::size_t>(at - line);
}

std::string HttpServerResponse::ToString() const
{
    // Built as one string of its final size: a stream, or a string that
    // grows field by field, costs more than the reply.
    std::size_t total = kStatusLineRoom + GetReason().size() + 2 + 2;
    WalkFields([&total](std::string_view name, std::string_view value) { total += name.size() + 2 + value.size() + 2; });
    std::string out;
    out.reserve(total);
    char line[kStatusLineRoom];
    out.append(line, StatusLine(line));
    out += GetReason();
    out += "\r\n";
    WalkFields([&out](std::string_view name, std::string_view value) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    });
    out += "\r\n";
    return out;
}

void HttpServerResponse::KeepHead(std::uint64_t content)
{
    KeptHead& head = m_head;
    head.valid = false;
    head.cuts = 0;
    head.made = 0;
    std::string& text = head.text;
    text.clear();
    std::size_t total = kStatusLineRoom + GetReason().size() + 2 + 2;
    WalkFields([&total](std::string_view name, std::string_view value) { total += name.size() + 2 + value.size() + 2; });
    text.reserve(total);
    if (HasTableReason()) {
        text += table_status_line(GetStatus());
    } else {
        char line[kStatusLineRoom];
        text.append(line, StatusLine(line));
        text += GetReason();
        text += "\r\n";
    }
    WalkFields([&](std::string_view name, std::string_view value) {
        text += name;
        text += ": ";
        for (std::uint8_t slot = 0; slot < m_made.size(); ++slot) {
            if (value.data() == m_made[slot].text) {
                head.made = static_cast<std::uint8_t>(head.made | (1U << slot));
                head.cut[head.cuts] = text.size();
                head.cut_slot[head.cuts] = slot;
                ++head.cuts;
                text += "\r\n";
                return;
            }
        }
        text += value;
        text += "\r\n";
    });
    text += "\r\n";
    head.content = content;
    head.status = GetStatus();
    // A reason set by the application is not part of the key.
    head.valid = HasTableReason();
}

std::size_t HttpServerResponse::HeadPieces(std::string_view body, std::array<std::string_view, kHeadPieces>& pieces)
{
    static_assert(kHeadPieces >= 2 * std::tuple_size_v<decltype(KeptHead::cut)> + 2);
    static_assert(kHeadPieces <= net::Connection::kMaxSendPieces);
    KeptHead& head = m_head;
    const std::uint64_t content = FieldContent();
    std::uint8_t made = 0;
    for (std::uint8_t slot = 0; slot < m_made.size(); ++slot) {
        if (m_made[slot].name != nullptr) {
            made = static_cast<std::uint8_t>(made | (1U << slot));
        }
    }
    if (!head.valid || head.content != content || head.status != GetStatus() || !HasTableReason() ||
        head.made != made) {
        KeepHead(content);
    }
    const std::string_view text(head.text);
    std::size_t count = 0;
    std::size_t from = 0;
    for (std::uint8_t i = 0; i < head.cuts; ++i) {
        pieces[count++] = text.substr(from, head.cut[i] - from);
        pieces[count++] = m_made[head.cut_slot[i]].Text();
        from = head.cut[i];
    }
    pieces[count++] = text.substr(from);
    if (!body.empty()) {
        pieces[count++] = body;
    }
    return count;
}

void HttpServerResponse::WriteHead(std::ostream& out, const std::array<std::string_view, kHeadPieces>& pieces,
                                   std::size_t count)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        total += pieces[i].size();
    }
    // The connection's buffer takes the whole head at once; piece by piece
    // it would grow a little at a time.
    auto* buffer = AsStreamBuffer(out.rdbuf());
    if (buffer == nullptr) {
        for (std::size_t i = 0; i < count; ++i) {
            out.write(pieces[i].data(), static_cast<std::streamsize>(pieces[i].size()));
        }
        return;
    }
    char* at = nullptr;
    try {
        at = static_cast<char*>(buffer->prepare(total).data());
    } catch (const std::length_error&) {
        out.setstate(std::ios::badbit);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(at, pieces[i].data(), pieces[i].size());
        at += pieces[i].size();
    }
    buffer->commit(total);
}

void HttpServerResponse::ReleaseLargeHead()
{
    if (m_head.text.capacity() > kKeptHeadSize) {
        // A large head lets its storage go once it is written.
        m_head.valid = false;
        std::string().swap(m_head.text);
    }
}

} // namespace ara::rest::impl
