#pragma once

// The server's view of one received HTTP request: the request line and
// fields as a RequestHeader, the body exactly as it came off the wire
// (still content-coded), decoded on first use and deserialized on demand.
// The server connection builds it and appends the body bytes; the request
// handler stores the negotiated media type and serializer; the application
// reaches it through ServerRequest. The body can be taken out once (object
// or bytes, one flag for both). Not locked: one thread uses a request at a
// time (the connection's event-loop thread, or the thread of a simulated
// request).
//
// Body faults are the client's: an unknown coding, a coding that does not
// decode, a body that inflates beyond kMaxRequestBodySize, a body that is no
// object (JSON null or malformed) throw RequestBodyError with 415, 400, 413
// or 400, which the request handler answers as such.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/header.h"
#include "ara/rest/net/connection.h"
#include "ara/rest/net/http_message.h"
#include "ara/rest/net/http_reader.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/serialize/serializer.h"
#include "ara/rest/util/logger.h"
#include "lazy_logger.h"

namespace ara::rest::impl {

class HttpServerRequest : public RequestHeader {
public:
    using ObjectPointer = Pointer<ogm::Object>;
    using BinaryPointer = Pointer<std::string>;

    // From a parsed head; the fields are copied in order (a later field of
    // a name replaces an earlier one), each checked as Set checks it. A
    // target that is no URI throws.
    HttpServerRequest(const net::HttpRequest& head, std::weak_ptr<net::Connection> connection);
    // The same from the parts of a head as the connection's request parser
    // took them: the fields are moved in (`fields` is left with empty
    // texts) without Set's checks, which the parser's are stricter than (a
    // name is a token, a value holds no control character).
    HttpServerRequest(const std::string& method, const std::string& target, net::HttpHeaders&& fields,
                      std::weak_ptr<net::Connection> connection);
    // The same from the connection's parsed head, its texts copied or taken
    // over (the reader's fields are left with empty texts) whichever way the
    // parser took them.
    HttpServerRequest(net::HttpRequestReader& head, std::weak_ptr<net::Connection> connection);
    // A request without connection and fields (the request simulator).
    HttpServerRequest(const Uri& uri, RequestMethod method);
    // The next request of the same connection in this object, as the
    // parts-of-a-head constructor makes it: everything of the previous one
    // is gone, the storage of its fields, URI and texts serves again (fields
    // named as the last ones keep their nodes; a value equal to the last one
    // is left in `fields`). When it throws (a target that is no URI) the
    // request is left unusable and must be dropped.
    void Reuse(const std::string& method, const std::string& target, net::HttpHeaders&& fields);
    void Reuse(net::HttpRequestReader& head);
    ~HttpServerRequest() override;
    HttpServerRequest(const HttpServerRequest&) = delete;
    HttpServerRequest& operator=(const HttpServerRequest&) = delete;

    // "<METHOD> <uri> HTTP/1.1\r\n", "name: value\r\n" per field, "\r\n".
    std::string ToString() const override;
    // The fields come from the wire or from the transport, so the names the
    // transport reserves (Host, Content-Length, ...) are kept, not refused;
    // CR, LF and NUL are still refused by Header. Applications only read a
    // request.
    void Validate(const std::string& name) const override;

    // The method named by the first word, without regard to case; kNone for
    // a word that names none.
    static RequestMethod Parse(std::string_view method);

    std::size_t GetReceivedPayloadSize();
    config::CompressionMode GetCompressionMode() const;
    void DecompressPayload();
    void CreateObject();

    std::future<const ogm::Object&> GetObject();
    std::future<const std::string&> GetBinary();
    std::future<ObjectPointer> ReleaseObject();
    std::future<BinaryPointer> ReleaseBinary();

    // True when `etag` is not empty and occurs in "If-None-Match".
    bool IsEtagMatch(std::string_view etag) const;

    // The connection's side: the body bytes are appended here.
    std::ostream& GetPayloadStream();
    std::weak_ptr<net::Connection> GetConnection() const { return m_connection; }

    // The request handler's side: the outcome of the media-type negotiation.
    void SetMediaType(std::string media_type)
    {
        m_own_media_type = std::move(media_type);
        m_media_type = &m_own_media_type;
    }
    // A type that outlives the request (the registry's default): not copied.
    void ShareMediaType(const std::string& kept) { m_media_type = &kept; }
    // The media type is the registry's default and the serializer the one
    // registered for it (negotiated without a Content-Type or an Accept).
    bool HasDefaultMediaType() const { return m_media_type != &m_own_media_type && m_serializer != nullptr; }
    const std::string& GetMediaType() const { return *m_media_type; }
    // Set by the connection when the request is a complete websocket
    // handshake without a body: only such a request may be upgraded.
    void SetUpgradable(bool upgradable) { m_upgradable = upgradable; }
    bool IsUpgradable() const { return m_upgradable; }
    void SetSerializer(serialize::Serializer* serializer) { m_serializer = serializer; }
    serialize::Serializer* GetSerializer() const { return m_serializer; }

    // The fields the server asks every request for, most of which a request
    // lacks. A request read from the wire knows which of them it was sent
    // without, so those questions need no search; any field written later
    // makes it forget (it asks again).
    enum class Asked : std::uint8_t {
        kUpgrade,
        kExpect,
        kConnection,
        kContentType,
        kAccept,
        kAcceptEncoding,
        kIfNoneMatch,
    };
    // True only when the field is surely absent.
    bool Lacks(Asked field) const
    {
        return (m_lacks.load(std::memory_order_relaxed) >> static_cast<unsigned>(field)) & 1U;
    }
    // HasField(name), where `name` is the name `field` stands for.
    bool HasAsked(Asked field, const std::string& name) const { return !Lacks(field) && HasField(name); }
    // The value of "Host", null without one. Asked of every request: found
    // once for as long as no field is added or removed (a keep-alive
    // request whose fields were refreshed keeps its nodes).
    const std::string* GetHostField() const;
    // The server's Host check passed for this request, and the request was
    // used again since with the very same fields and target (a keep-alive
    // client's next request): it passes again.
    bool IsHostChecked() const { return m_host_checked; }
    void SetHostChecked() { m_host_checked = true; }

private:
    void TakeFields(net::HttpHeaders& fields);
    void TakeFields(const std::vector<net::HttpFieldView, StdAllocator<net::HttpFieldView>>& fields);
    // Reuse's work, for fields parsed into strings or taken as views.
    template <typename Fields>
    void ReuseWith(std::string_view method, std::string_view target, Fields& fields);
    // What the fields just stored from the wire lack (`present`: the Asked
    // bits of their names).
    void NoteLacks(std::uint8_t present) { m_lacks.store(static_cast<std::uint8_t>(~present), std::memory_order_relaxed); }
    void inflate(int window_bits, const std::string& failure);

    LazyLogger m_logger;
    std::weak_ptr<net::Connection> m_connection;
    // Made when a body arrives: a stream costs more than a small request.
    std::optional<std::stringstream> m_payload;
    bool m_released = false;
    bool m_decoded = false;
    std::string m_body;
    ObjectPointer m_object;
    std::string m_own_media_type;
    const std::string* m_media_type = &m_own_media_type;
    serialize::Serializer* m_serializer = nullptr;
    bool m_upgradable = false;
    // The target the URI was parsed from: a keep-alive client asks for the
    // same one again and again, and the URI it gave serves as it is.
    std::string m_target;
    // One bit per Asked value: set while that field is known to be absent.
    // Atomic, as the fields are locked: an application may write a field
    // from its own thread while the server asks.
    mutable std::atomic<std::uint8_t> m_lacks{0};
    bool m_host_checked = false;
    // GetHostField's answer and the field layout it was found in.
    mutable const std::string* m_host = nullptr;
    mutable std::uint64_t m_host_layout = ~std::uint64_t{0};
};

} // namespace ara::rest::impl
