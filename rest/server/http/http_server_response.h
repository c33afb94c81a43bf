#pragma once

// The reply to one HttpServerRequest. Sending serializes an object body with
// the negotiated serializer, picks the content type, compresses a body of at
// least the connection's compression limit with the coding the client
// accepts best, adds the length and an ETag, answers a matching
// If-None-Match with 304, writes the whole reply into the connection's
// output buffer and sends it (blocking, bounded by the connection's send
// time-out). A response is sent at most once: the sent flag is set after a
// send that completed, so a send that threw can be tried again and later
// sends do nothing. Two sends of one response must not overlap.
//
// The fields that frame the message (Content-Length, Connection, Upgrade,
// ...) are refused when an application sets them through ServerReply; the
// transport and the request handler write them with SetTransportField.
//
// TRACE: the reply echoes the request head, without the credentials
// (Authorization, Proxy-Authorization, Cookie), so that a script that can
// make a browser send TRACE cannot read them back (cross-site tracing).

#include <array>
#include <atomic>
#include <string_view>
#include <future>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/header.h"
#include "ara/rest/net/connection.h"
#include "ara/rest/net/http_header.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/serialize/serializer.h"
#include "ara/rest/util/logger.h"
#include "lazy_logger.h"
#include "http_server_request.h"

namespace ara::rest::impl {

class HttpServerResponse : public ReplyHeader {
public:
    using ObjectPointer = Pointer<ogm::Object>;
    using ArrayPointer = Pointer<ogm::Array>;

    explicit HttpServerResponse(HttpServerRequest& request);
    ~HttpServerResponse() override;

    // A server connection answers each of its requests with one response
    // object, made ready for the next request instead of made anew.
    // Reclaim is asked before the request and the response are used again:
    // true when no send is under way in them. A send still under way on
    // another thread (an application that handed the reply on) keeps them:
    // both are handed to that send, which frees them when it ends, both
    // pointers are left empty and the connection makes fresh ones.
    static bool Reclaim(Pointer<HttpServerResponse>& response, Pointer<HttpServerRequest>& request);
    // Status 200, no fields, not sent: as constructed for its request.
    void Reuse();
    HttpServerResponse(const HttpServerResponse&) = delete;
    HttpServerResponse& operator=(const HttpServerResponse&) = delete;

    // "HTTP/1.1 <status> <reason>\r\n", "name: value\r\n" per field, "\r\n".
    std::string ToString() const override;
    void Validate(const std::string& name) const override;

    virtual std::future<void> Send(const ObjectPointer& object);
    virtual std::future<void> Send(ObjectPointer&& object);
    // LogicException "not implemented".
    virtual std::future<void> Send(ArrayPointer&& array);
    virtual std::future<void> Send(const std::string& body);
    // LogicException "not implemented".
    virtual void SetRawMessage(bool raw);

    // 307 with "Location" and an empty body.
    std::future<void> Redirect(const Uri& uri);

    // A field the application may not set: framing, connection and upgrade
    // fields, written by the transport and the request handler.
    void SetTransportField(const std::string& name, const std::string& value);
    void SetTransportField(const std::string& name, std::string&& value);
    // The same for a field whose name and value passed the field checks
    // already (a default field, checked when it was set): not checked again.
    // Inline, as the default fields are stored on every request.
    void SetCheckedTransportField(const std::string& name, const std::string& value)
    {
        NoteWrite(name);
        StoreCheckedField(name, value);
    }

    // Sets "Content-Type" unless the reply has one; true when it did.
    // `lasting`: a text that never changes while the process runs (the
    // registry's default type, a constant), checked for line breaks only
    // the first time the reply sees it.
    bool SetupContentType(const std::string& media_type, bool lasting = false);
    // SerializationException "Unsupported content-type set" when the
    // registry knows no serializer for "Content-Type".
    serialize::Serializer* GetSerializer();
    config::CompressionMode GetAcceptedCompressionMode() const;
    // The body as it goes out: `body` itself, or the compressed bytes,
    // which it leaves in `compressed`.
    const std::string& EncodeBody(const net::Connection& connection, const std::string& body,
                                  std::string& compressed);
    std::string GenerateHash(const std::string& body) const;
    // True when the reply went out already (sent in pieces): otherwise it
    // waits in the connection's output stream for the connection's Send.
    bool Write(net::Connection& connection, const std::string& body);
    void WriteTrace(net::Connection& connection, const std::string& body);
    // NetworkException "Disconnected" (1002) when the connection is gone.
    void SendResponse(const std::string& body);
    std::future<void> MakeCompletedTask() const;

    bool IsSent() const { return m_sent.load(std::memory_order_acquire); }
    // HasField for "Connection" and "Content-Encoding", which the server asks
    // every reply for: without a search while no field of that name was
    // ever written.
    bool HasConnectionField() const
    {
        return m_may_have_connection.load(std::memory_order_acquire) && HasField(net::HttpHeader::sConnection);
    }
    bool HasContentEncodingField() const
    {
        return m_may_have_coding.load(std::memory_order_acquire) && HasField(net::HttpHeader::sContentEncoding);
    }
    HttpServerRequest& GetRequest() const { return m_request; }

protected:
    // For a derived response that replaces the sends.
    void MarkSent() { m_sent.store(true, std::memory_order_release); }

private:
    // Counts a send under way for as long as it lives; the last one to leave
    // an abandoned response frees it.
    class Sending {
    public:
        explicit Sending(HttpServerResponse& response);
        ~Sending();
        Sending(const Sending&) = delete;
        Sending& operator=(const Sending&) = delete;

    private:
        HttpServerResponse& m_response;
    };
    static constexpr unsigned kAbandoned = 1U << 31;

    // A field write's note of Connection and Content-Encoding; most names
    // are of neither length.
    void NoteWrite(const std::string& name) const
    {
        if (name.size() == net::HttpHeader::sConnection.size() ||
            name.size() == net::HttpHeader::sContentEncoding.size()) {
            NoteWriteOfLength(name);
        }
    }
    void NoteWriteOfLength(const std::string& name) const;
    // The serializer for a "Content-Type" value, as GetSerializer finds it.
    serialize::Serializer* SerializerFor(const std::string& content_type) const;
    // The text a TRACE reply echoes: the request head without credentials.
    std::string TraceEcho() const;
    // The head's fields in their order, the made ones merged in: `each`
    // gets every name and value once (std::string_view each).
    template <typename Each>
    void WalkFields(Each&& each) const;
    // "HTTP/1.1 <status> " into `line`, which has kStatusLineRoom; its length.
    static constexpr std::size_t kStatusLineRoom = 16;
    std::size_t StatusLine(char* line) const;
    // The head as it goes out, in pieces (the kept head's text around the
    // made values), `body` after it; their count.
    static constexpr std::size_t kHeadPieces = 6;
    std::size_t HeadPieces(std::string_view body, std::array<std::string_view, kHeadPieces>& pieces);
    // The pieces into the stream without a string made for them.
    void WriteHead(std::ostream& out, const std::array<std::string_view, kHeadPieces>& pieces, std::size_t count);
    // The kept head's storage let go when it grew large.
    void ReleaseLargeHead();
    // The head as it stands into m_head, the made fields' values left out.
    void KeepHead(std::uint64_t content);
    // A made field of the reply being written (see m_made).
    void Make(std::size_t slot, const std::string& name, std::string_view text);
    struct Made;
    // The ETag of `body` into `tag`'s text.
    void MakeTag(std::string_view body, Made& tag);
    // Runs `write` (a field write of the transport's) with the reserved-name
    // test off, and returns what it returns.
    template <typename Op>
    auto AsTransport(Op&& write);

    LazyLogger m_logger;
    HttpServerRequest& m_request;
    std::atomic<bool> m_sent{false};
    // Set while the transport writes its own fields (one send at a time).
    std::atomic<int> m_transport_writes{0};
    // "Content-Encoding" was set by EncodeBody, not by the application.
    bool m_own_coding = false;
    // A field of that name was written (every write names its field to
    // Validate before it stores it); false while the reply surely has none.
    // Atomic, as the fields themselves are locked.
    mutable std::atomic<bool> m_may_have_connection{false};
    mutable std::atomic<bool> m_may_have_coding{false};
    // Sends under way, and kAbandoned once the connection gave the response
    // up to them; then the response owns itself and its request.
    std::atomic<unsigned> m_users{0};
    // The transport's own fields of the reply being written, Content-Length
    // and ETag in this order (their order by name): made straight into the
    // head, each in its place by name and in place of a field of the same
    // name, without a field stored for them. ToString shows them too.
    struct Made {
        const std::string* name = nullptr;
        std::uint8_t size = 0;
        char text[24];
        std::string_view Text() const { return {text, size}; }
    };
    std::array<Made, 2> m_made{};
    // The head last written, but for the made fields' values: the status
    // line and the fields, with the places where the made values go. The
    // next reply of the connection mostly has the very same head (status,
    // default fields, content type) but for its length and ETag: while the
    // status is the same with the table's reason, the same made fields are
    // written and the fields' content count (FieldContent) is the same, the
    // head is written from it in a few pieces instead of field by field.
    struct KeptHead {
        std::string text;
        std::uint64_t content = 0;
        std::uint16_t status = 0;
        bool valid = false;
        // Bit i: m_made[i] is written.
        std::uint8_t made = 0;
        // Where in `text` each written made value goes, in the head's order,
        // and whose it is.
        std::uint8_t cuts = 0;
        std::array<std::size_t, 2> cut{};
        std::array<std::uint8_t, 2> cut_slot{};
    };
    KeptHead m_head;
    // The last small body tagged and its tag (size 0: none yet).
    std::string m_tagged_body;
    Made m_tag{};
    // The JSON text of the last reply made from an object graph, kept for
    // the next one on the connection (up to 4 KiB of storage).
    std::string m_json_text;
    // The last lasting text SetupContentType checked.
    const std::string* m_checked_type = nullptr;
    Pointer<HttpServerResponse> m_self;
    Pointer<HttpServerRequest> m_kept_request;
};

} // namespace ara::rest::impl
