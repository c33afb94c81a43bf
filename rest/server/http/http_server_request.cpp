/*
 * Builds a server-side request from a parsed HTTP head and turns its raw body into bytes or an
 * object when asked. Constructors and Reuse store target, method and fields, and record which
 * often-asked fields were not sent. Body bytes collect in m_payload; DecompressPayload decodes
 * them into m_body, and CreateObject deserializes m_body into m_object, so decoding has to come
 * first. The Get methods lend out what the request holds, the Release methods hand it over under
 * the shared m_released flag. Reuse resets all this state for the next request on a connection.
 */
#include "http_server_request.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "ara/rest/net/http_header.h"
#include "ara/rest/util/string_util.h"
#include "ara/rest/util/same_text.h"
#include "payload_coding.h"
#include "request_body_error.h"

namespace ara::rest::impl {
namespace {

// The promise is fulfilled before its future is returned, so get() never waits; the shared state
// outlives the local promise.
template <typename T>
std::future<T> ready_future(T value)
{
    std::promise<T> promise;
    promise.set_value(std::forward<T>(value));
    return promise.get_future();
}

// The future carries a reference, not a copy: the caller must keep the value alive for as long as
// the result is used.
template <typename T>
std::future<const T&> ready_reference_future(const T& value)
{
    std::promise<const T&> promise;
    promise.set_value(value);
    return promise.get_future();
}

// The Asked bit of a field name, or 0 for a name the server does not ask.
std::uint8_t asked_bit(std::string_view name)
{
    using Asked = HttpServerRequest::Asked;
    // The enum value is the bit's position: kConnection is the third value, 2, and gives 1 << 2 =
    // 4.
    const auto bit = [](Asked field) { return static_cast<std::uint8_t>(1U << static_cast<unsigned>(field)); };
    const auto is = [name](std::string_view known) { return util::StringUtil::CiCompare(name, known); };
    // By length first: most names are none of these and cost one switch.
    switch (name.size()) {
    case 6:
        return is("Expect") ? bit(Asked::kExpect) : is(net::HttpHeader::sAccept) ? bit(Asked::kAccept) : 0;
    case 7:
        return is(net::HttpHeader::sUpgrade) ? bit(Asked::kUpgrade) : 0;
    case 10:
        return is(net::HttpHeader::sConnection) ? bit(Asked::kConnection) : 0;
    case 12:
        return is(net::HttpHeader::sContentType) ? bit(Asked::kContentType) : 0;
    case 13:
        return is(net::HttpHeader::sIfNoneMatch) ? bit(Asked::kIfNoneMatch) : 0;
    case 15:
        return is(net::HttpHeader::sAcceptEncoding) ? bit(Asked::kAcceptEncoding) : 0;
    // A new Asked value needs its name under the right length above. Without its bit, NoteLacks
    // would record the field as absent even when it was sent.
    default:
        return 0;
    }
}

} // namespace

// m_target stays empty here, so a later Reuse with a non-empty target parses its URI anew.
HttpServerRequest::HttpServerRequest(const net::HttpRequest& head, std::weak_ptr<net::Connection> connection)
    : RequestHeader(UriText{head.GetUri()}, Parse(head.GetMethod())),
      m_logger("HTTP_SERVER_REQUEST"),
      m_connection(std::move(connection))
{
    std::uint8_t present = 0;
    for (const net::HttpHeader& field : head) {
        Set(field.GetName(), field.GetValue());
        present |= asked_bit(field.GetName());
    }
    // After the writes above, each of which made the request forget.
    NoteLacks(present);
}

HttpServerRequest::HttpServerRequest(const std::string& method, const std::string& target, net::HttpHeaders&& fields,
                                     std::weak_ptr<net::Connection> connection)
    // The target parsed in the header's own URI: neither the copy ToUri
    // makes nor a move.
    : RequestHeader(UriText{target}, Parse(method)),
      m_logger("HTTP_SERVER_REQUEST"),
      m_connection(std::move(connection)),
      m_target(target)
{
    TakeFields(fields);
}

HttpServerRequest::HttpServerRequest(net::HttpRequestReader& head, std::weak_ptr<net::Connection> connection)
    : RequestHeader(UriText{head.viewed ? std::string(head.uri_view) : head.uri}, Parse(head.Method())),
      m_logger("HTTP_SERVER_REQUEST"),
      m_connection(std::move(connection)),
      m_target(head.Target())
{
    // The reader holds the fields either as views or as strings; `viewed` tells which, and picks
    // the overload.
    if (head.viewed) {
        TakeFields(head.field_views);
    } else {
        TakeFields(head.headers);
    }
}

void HttpServerRequest::TakeFields(net::HttpHeaders& fields)
{
    std::uint8_t present = 0;
    for (net::HttpHeader& field : fields) {
        // The name is looked at before TakeName moves it out of the field.
        present |= asked_bit(field.GetName());
        StoreCheckedField(field.TakeName(), field.TakeValue());
    }
    // Bits are inverted on storing: with only Connection (4) and Accept (16) sent, present is 20
    // and m_lacks becomes 235. Its clear bits 2 and 4 mean "search for it", the set ones "surely
    // absent".
    NoteLacks(present);
}

void HttpServerRequest::TakeFields(const std::vector<net::HttpFieldView, StdAllocator<net::HttpFieldView>>& fields)
{
    std::uint8_t present = 0;
    for (const net::HttpFieldView& field : fields) {
        present |= asked_bit(field.name);
        // The views are copied into strings, so the stored fields do not depend on the text the
        // reader's views point to.
        StoreCheckedField(std::string(field.name), std::string(field.value));
    }
    NoteLacks(present);
}

void HttpServerRequest::Reuse(const std::string& method, const std::string& target, net::HttpHeaders&& fields)
{
    ReuseWith(method, target, fields);
}

void HttpServerRequest::Reuse(net::HttpRequestReader& head)
{
    if (head.viewed) {
        ReuseWith(head.method_view, head.uri_view, head.field_views);
    } else {
        ReuseWith(head.method, head.uri, head.headers);
    }
}

template <typename Fields>
void HttpServerRequest::ReuseWith(std::string_view method, std::string_view target, Fields& fields)
{
    // Zero claims nothing to be absent, so what the previous request lacked cannot answer for the
    // new fields while they are being replaced.
    m_lacks.store(0, std::memory_order_relaxed);
    // A keep-alive client sends the same fields request after request: the
    // nodes that hold them take the new values where they are.
    bool values_changed = true;
    const bool refreshed = RefreshFields(fields, &values_changed);
    if (!refreshed) {
        RecycleFields();
    }
    // Compared before m_target is overwritten; both the Host check and the URI parsing below
    // depend on the result.
    const bool same_target = util::SameText(target, m_target);
    // This can only keep an earlier pass, never grant one: a single changed value, another set of
    // fields or a new target makes the server check the Host again.
    m_host_checked = m_host_checked && refreshed && !values_changed && same_target;
    // Applications only read a request's URI: the one parsed from the same
    // text is the same.
    if (!same_target) {
        m_target.assign(target);
        try {
            SetUriText(m_target);
        } catch (...) {
            // No URI was parsed from it: not the target of this request.
            m_target.clear();
            throw;
        }
    }
    SetMethod(Parse(method));
    // The body state is reset as a whole. An m_object left behind, for instance, would make
    // CreateObject return early with the previous request's object.
    m_payload.reset();
    m_released = false;
    m_decoded = false;
    m_body.clear();
    m_object.reset();
    m_own_media_type.clear();
    // Pointing back at the own, now empty text also makes HasDefaultMediaType false until the next
    // negotiation.
    m_media_type = &m_own_media_type;
    m_serializer = nullptr;
    m_upgradable = false;
    // Fields that could not be refreshed in place were recycled above and are stored afresh;
    // TakeFields notes the lacks itself.
    if (!refreshed) {
        TakeFields(fields);
        return;
    }
    // The refreshed nodes already hold the new values, so only the names are read here, to rebuild
    // the bits cleared at the start.
    std::uint8_t present = 0;
    for (const auto& field : fields) {
        present |= asked_bit(field.GetName());
    }
    NoteLacks(present);
}

// Without wire fields m_lacks stays 0, so every HasAsked question is answered by a real search,
// also for fields set later.
HttpServerRequest::HttpServerRequest(const Uri& uri, RequestMethod method)
    : RequestHeader(uri, method), m_logger("HTTP_SERVER_REQUEST")
{
}

HttpServerRequest::~HttpServerRequest() = default;

// Every field write passes here (a request refuses no name): what the
// request knew it lacked may be there now.
void HttpServerRequest::Validate(const std::string&) const
{
    // Relaxed order is enough for the flag byte itself, but it publishes no other data to another
    // thread.
    m_lacks.store(0, std::memory_order_relaxed);
}

RequestMethod HttpServerRequest::Parse(std::string_view method)
{
    // Nearly every request's method as clients spell it, without the search.
    if (util::SameText(method, "GET")) {
        return RequestMethod::kGet;
    }
    if (util::SameText(method, "POST")) {
        return RequestMethod::kPost;
    }
    // The first word, as a stream would read it, without making a stream
    // for every request.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    // Leading blanks are skipped and the word ends at the next blank: " put x" gives "put", which
    // is then matched without regard to case.
    const auto first = std::find_if_not(method.begin(), method.end(), space);
    const std::string_view word(first, std::find_if(first, method.end(), space));
    RequestMethod parsed = RequestMethod::kNone;
    for (const auto& [value, name] : GetConversionMap()) {
        if (util::StringUtil::CiCompare(word, name)) {
            parsed = value;
            break;
        }
    }
    // The names of the internal values (ANY matches every route, WEBSOCKET
    // the upgrades) are no methods a client may send: unknown, like others.
    if (parsed == RequestMethod::kAny || parsed == RequestMethod::kWebsocket) {
        return RequestMethod::kNone;
    }
    return parsed;
}

// The stream is made on the first call; the reference is good until Reuse drops the stream.
std::ostream& HttpServerRequest::GetPayloadStream()
{
    if (!m_payload) {
        m_payload.emplace();
        m_payload->unsetf(std::ios::skipws);
    }
    return *m_payload;
}

std::size_t HttpServerRequest::GetReceivedPayloadSize()
{
    if (!m_payload) {
        return 0;
    }
    // Bytes are only ever appended, so the put position is the size.
    const auto position = m_payload->rdbuf()->pubseekoff(0, std::ios::cur, std::ios::out);
    // A failed seek reports -1, which counts as no body rather than wrapping to a huge size.
    return position < 0 ? 0 : static_cast<std::size_t>(position);
}

config::CompressionMode HttpServerRequest::GetCompressionMode() const
{
    if (!HasField(net::HttpHeader::sContentEncoding)) {
        return config::CompressionMode::kNone;
    }
    const std::string coding = GetField(net::HttpHeader::sContentEncoding);
    // The whole field value is compared, so a list such as "gzip, deflate" matches no name and
    // ends in the 415 below.
    if (util::StringUtil::CiCompare(coding, "deflate")) {
        return config::CompressionMode::kDeflate;
    }
    if (util::StringUtil::CiCompare(coding, "gzip") || util::StringUtil::CiCompare(coding, "x-gzip")) {
        return config::CompressionMode::kGzip;
    }
    throw RequestBodyError(415, "Unsupported compression algorithm");
}

// Reads m_payload without consuming it, so it can run again and rebuild m_body; the Release
// methods rely on that.
void HttpServerRequest::DecompressPayload()
{
    const std::size_t size = GetReceivedPayloadSize();
    switch (GetCompressionMode()) {
    case config::CompressionMode::kGzip:
        m_logger.LogVerbose() << "Decompressing gzip compressed payload" << size << "bytes";
        inflate(kGzipWindowBits, "Failed to decompress gzip compressed request payload");
        break;
    case config::CompressionMode::kDeflate:
        m_logger.LogVerbose() << "Decompressing deflate compressed payload" << size << "bytes";
        inflate(kDeflateWindowBits, "Failed to decompress deflate compressed request payload");
        break;
    default:
        m_body.assign(m_payload ? m_payload->view() : std::string_view());
        m_logger.LogVerbose() << "Request payload is not compressed, size" << m_body.size() << "bytes";
        break;
    }
    // Reached only when decoding succeeded: after a throw the next Get method tries again and
    // reports the same kind of error instead of serving a stale m_body.
    m_decoded = true;
}

void HttpServerRequest::inflate(int window_bits, const std::string& failure)
{
    // Decoded into a local text, so a failure leaves m_body as it was. The limit passed below
    // bounds the inflated size, which a small compressed body can far exceed.
    std::string decoded;
    switch (Inflate(m_payload ? m_payload->view() : std::string_view(), window_bits, kMaxRequestBodySize, decoded)) {
    case InflateResult::kComplete:
        m_body = std::move(decoded);
        m_logger.LogVerbose() << "Decompressed request payload size" << m_body.size();
        return;
    case InflateResult::kTooLarge:
        m_logger.LogError() << "Decompressed request payload exceeds" << kMaxRequestBodySize << "bytes";
        throw RequestBodyError(413, "Payload too large");
    case InflateResult::kCorrupt:
        break;
    }
    m_logger.LogError() << failure;
    throw RequestBodyError(400, failure);
}

// Expects m_body to be decoded already. The emptiness test looks at the raw bytes received, not at
// m_body.
void HttpServerRequest::CreateObject()
{
    if (GetReceivedPayloadSize() == 0) {
        throw SerializationException("No request body available");
    }
    // A second call keeps the object, so references given out by GetObject stay valid and nothing
    // is deserialized twice.
    if (m_object) {
        return;
    }
    if (m_serializer == nullptr) {
        throw SerializationException("No serializer for the request body");
    }
    ObjectPointer object;
    // Whatever standard exception the serializer throws becomes a 400; the two
    // SerializationExceptions above lie outside this block and pass unchanged.
    try {
        object = m_serializer->Deserialize(m_body);
    } catch (const std::exception& error) {
        throw RequestBodyError(400, error.what());
    }
    // JSON null stands for no object; a handler asking for one gets a
    // client error instead of a null reference.
    if (!object) {
        throw RequestBodyError(400, "Request body is not an object");
    }
    m_object = std::move(object);
}

std::future<const ogm::Object&> HttpServerRequest::GetObject()
{
    if (m_released) {
        throw LogicException("Object has already been released");
    }
    if (!m_decoded) {
        DecompressPayload();
    }
    CreateObject();
    // The reference points into the request: it ends with ReleaseObject's result or with Reuse.
    return ready_reference_future<ogm::Object>(*m_object);
}

std::future<const std::string&> HttpServerRequest::GetBinary()
{
    if (m_released) {
        throw LogicException("Binary has already been released");
    }
    if (!m_decoded) {
        DecompressPayload();
    }
    return ready_reference_future<std::string>(m_body);
}

std::future<HttpServerRequest::ObjectPointer> HttpServerRequest::ReleaseObject()
{
    if (m_released) {
        throw LogicException("Object has already been released");
    }
    // Set before decoding, so the body counts as taken even when a step below throws, and a second
    // attempt gets the LogicException.
    m_released = true;
    DecompressPayload();
    // After an earlier GetObject this finds m_object filled, and the same object is handed over.
    CreateObject();
    ObjectPointer object = std::move(m_object);
    m_body.clear();
    return ready_future(std::move(object));
}

std::future<HttpServerRequest::BinaryPointer> HttpServerRequest::ReleaseBinary()
{
    if (m_released) {
        throw LogicException("Binary has already been released");
    }
    m_released = true;
    DecompressPayload();
    // An uncompressed request without a body yields an empty string here, whereas ReleaseObject
    // throws for it.
    return ready_future(MakePointer<std::string>(GetDefaultAllocator(), std::move(m_body)));
}

const std::string* HttpServerRequest::GetHostField() const
{
    const std::uint64_t layout = FieldLayout();
    // The initial all-ones layout makes the first call search. A missing Host is remembered too,
    // as null, and a value refreshed in place is seen through the kept pointer.
    if (layout != m_host_layout) {
        const auto field = FindField(net::HttpHeader::sHost);
        m_host = field == GetFields().end() ? nullptr : &field->second;
        m_host_layout = layout;
    }
    return m_host;
}

bool HttpServerRequest::IsEtagMatch(std::string_view etag) const
{
    if (etag.empty() || !HasAsked(Asked::kIfNoneMatch, net::HttpHeader::sIfNoneMatch)) {
        return false;
    }
    // A plain substring search: the etag "v1", quotes included, is found in the list "v0", "v1"
    // and also in W/"v1". Without its quotes, v1 would match "v10" as well.
    return GetField(net::HttpHeader::sIfNoneMatch).find(etag) != std::string::npos;
}

std::string HttpServerRequest::ToString() const
{
    std::ostringstream out;
    out << GetMethod() << ' ' << GetUri() << " HTTP/1.1\r\n";
    for (const auto& [name, value] : GetFields()) {
        out << name << ": " << value << "\r\n";
    }
    // The empty line closes the head; the body is not part of the text.
    out << "\r\n";
    return out.str();
}

} // namespace ara::rest::impl
